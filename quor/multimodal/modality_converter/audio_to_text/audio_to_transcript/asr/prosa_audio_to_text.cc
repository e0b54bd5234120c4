#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/inline_data_body.h"
#include "quor/core/parse_json.h"
#include "quor/core/redact.h"
#include "quor/core/text.h"
#include "quor/core/url_parts.h"
#include "quor/core/warnings.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/multimodal/utils/source_utils.h"
#include "quor/multimodal/utils/url_parts.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr {
namespace {

using core::AudioTranscript;
using core::Json;

constexpr const char* kMissingInput = "Either audio_base64 or audio_url must be provided";
constexpr const char* kNoJobId = "Failed to get job ID from transcription request. API response: ";
constexpr const char* kUnsupportedSource = "Unsupported audio source";

std::string interval_message() {
  return fmt::format("Polling interval must be an int with minimum value of {}", MIN_POLLING_INTERVAL);
}

std::string too_long(std::string_view what, std::string_view advice) {
  return fmt::format("Audio duration exceeds {0} seconds. {1} is too long for Prosa STT (max duration is {0} seconds). "
                     "Please provide a shorter {2}.",
                     MAX_BASE64_AUDIO_DURATION, what, advice);
}

bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

// Inline audio is megabytes of payload: logs show its kind and size only.
std::string inline_audio_label(const std::string& audio_base64) {
  return fmt::format("<base64 audio of {} characters>", audio_base64.size());
}

// The key travels on every request, so none follows a redirect.
core::HttpRequest job_request(std::string method, std::string url, const std::string& api_key, double seconds) {
  detail::check_key_transport(url);
  core::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {{"x-api-key", api_key}};
  request.timeout_seconds = seconds;
  request.max_body_bytes = core::MAX_JSON_ANSWER_BYTES;
  request.follow_redirects = false;
  return request;
}

std::string not_json_message(const core::HttpResponse& response) {
  return fmt::format("Prosa STT answered with a body that is not JSON (HTTP status {})", response.status);
}

Json json_body(const core::HttpResponse& response) {
  Json body;
  try {
    body = core::parse_json(response.body.view());
  } catch (const core::ValueError& e) {
    throw core::RuntimeError(e.message());
  }
  if (body.is_discarded()) throw core::RuntimeError(not_json_message(response));
  return body;
}

// A member of a non-object counts as absent.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// JSON null, false, 0, "" and empty containers.
bool is_falsy(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  return value.empty();  // true for empty arrays and objects only
}

std::string job_id_text(const Json& job_id) {
  return job_id.is_string() ? job_id.get<std::string>() : job_id.dump();
}

// A member of a non-mapping counts as absent.
const core::Value* value_member(const core::Value& object, std::string_view key) {
  return object.is_mapping() ? object.as_mapping().find(key) : nullptr;
}

double number_member(const core::Value& segment, const char* key, double absent) {
  const core::Value* value = value_member(segment, key);
  if (value == nullptr) return absent;
  if (!value->is_number())
    throw core::RuntimeError(fmt::format("Prosa STT returned a segment whose \"{}\" is not a number", key));
  return value->as_float();
}

std::string text_member(const core::Value& segment, const char* key) {
  const core::Value* value = value_member(segment, key);
  if (value == nullptr) return {};
  if (!value->is_str())
    throw core::RuntimeError(fmt::format("Prosa STT returned a segment whose \"{}\" is not text", key));
  return value->as_str();
}

struct Segment {
  double channel;
  double time_start;
  double time_end;
  std::string transcript;
};

constexpr const char* kDataNotAList = "Prosa STT returned result data that is not a list";

// The segments of a job, each read as it comes (a deque grows without
// copying what it holds); the first malformed one is kept, to be raised only
// once the job is known to be complete.
class SegmentReader {
 public:
  void add(const core::Value& segment) {
    if (failure_) return;
    try {
      if (!segment.is_mapping()) throw core::RuntimeError("Prosa STT returned a segment that is not an object");
      segments_.push_back(Segment{number_member(segment, "channel", -1), number_member(segment, "time_start", 0),
                                  number_member(segment, "time_end", 0), text_member(segment, "transcript")});
    } catch (const core::RuntimeError&) {
      failure_ = std::current_exception();
    }
  }

  // Ordered by channel, then start time (stable), without channels whose
  // whole text repeats a lower channel's.
  std::vector<AudioTranscript> transcripts() {
    if (failure_) std::rethrow_exception(failure_);
    auto before = [](const Segment& a, const Segment& b) {
      return a.channel < b.channel || (a.channel == b.channel && a.time_start < b.time_start);
    };
    // A sort's buffer would be as large again; answers usually come in order.
    if (!std::is_sorted(segments_.begin(), segments_.end(), before))
      std::stable_sort(segments_.begin(), segments_.end(), before);

    // Sorted by channel, so each channel's entry is one run and entries stand in channel order.
    std::vector<std::pair<double, std::string>> combined_text_by_channel;
    for (const Segment& segment : segments_) {
      if (combined_text_by_channel.empty() || combined_text_by_channel.back().first != segment.channel) {
        combined_text_by_channel.emplace_back(segment.channel, segment.transcript);
      } else {
        combined_text_by_channel.back().second += ' ';
        combined_text_by_channel.back().second += segment.transcript;
      }
    }
    std::vector<double> unique_channels;
    std::vector<const std::string*> current_unique_combined_texts;
    for (const auto& [channel, text] : combined_text_by_channel) {
      auto same = [&text = text](const std::string* kept) { return *kept == text; };
      if (std::none_of(current_unique_combined_texts.begin(), current_unique_combined_texts.end(), same)) {
        current_unique_combined_texts.push_back(&text);
        unique_channels.push_back(channel);
      }
    }

    std::vector<AudioTranscript> transcripts;
    transcripts.reserve(segments_.size());
    for (Segment& segment : segments_)
      if (std::find(unique_channels.begin(), unique_channels.end(), segment.channel) != unique_channels.end())
        transcripts.push_back(
            AudioTranscript{std::move(segment.transcript), segment.time_start, segment.time_end, std::nullopt});
    return transcripts;
  }

 private:
  std::deque<Segment> segments_;
  std::exception_ptr failure_;
};

// What a poll keeps of the job: its status, and of its result's data the
// segments' own fields, each handed to `segments` as it is read.
core::JsonSelection job_selection(SegmentReader& segments) {
  core::JsonSelection segment;
  segment.member("channel").member("time_start").member("time_end").member("transcript");
  segment.each([&segments](core::Value entry) { segments.add(entry); });
  core::JsonSelection result, job;
  result.member("data", std::move(segment));
  job.member("status").member("result", std::move(result));
  return job;
}

// The data of a job as the poll kept it: null when there is none.
// RuntimeError when it is not a list.
const core::Value* job_data(const core::Value& job) {
  const core::Value* inner = value_member(job, "result");
  const core::Value* data = inner == nullptr ? nullptr : value_member(*inner, "data");
  if (data != nullptr && !data->is_list()) throw core::RuntimeError(kDataNotAList);
  return data;
}

std::mutex timing_mutex;
detail::PollTiming current_timing;

detail::PollTiming poll_timing() {
  std::lock_guard lock(timing_mutex);
  detail::PollTiming timing = current_timing;
  if (!timing.now) timing.now = [] { return std::chrono::steady_clock::now(); };
  if (!timing.pause) timing.pause = [](std::chrono::duration<double> seconds) { return core::sleep(seconds); };
  return timing;
}

}  // namespace

void _warn_deprecated_url_parameter() {
  static const auto notice = core::deprecated(
      core::DeprecationInfo{"0.3.36", "0.4.0", "0.3.36", "Parameter 'url' is deprecated. Use 'base_url' instead."},
      "_warn_deprecated_url_parameter", [] {});
  notice();
}

ASRBasedProsaAudioToText::ASRBasedProsaAudioToText(ProsaOptions options) : timeout(options.timeout) {
  if (options.url) _warn_deprecated_url_parameter();
  api_key = std::move(options.api_key);
  if (given(options.base_url))
    url = std::move(*options.base_url);
  else if (given(options.url))
    url = std::move(*options.url);
  else
    url = std::string(DEFAULT_PROSA_STT_BASE_URL);
  model = std::move(options.model);
  // A shorter interval would hammer the service; the setter's rule holds here too.
  if (options.polling_interval < MIN_POLLING_INTERVAL) throw core::ValueError(interval_message());
  polling_interval_.store(options.polling_interval);
  if (!(options.timeout > 0)) throw core::ValueError("Timeout must be a positive number of seconds");
}

void ASRBasedProsaAudioToText::set_polling_interval(const core::Value& value) {
  if (!value.is_int() || value.as_int() < MIN_POLLING_INTERVAL) throw core::ValueError(interval_message());
  polling_interval_.store(value.as_int());
}

core::Task<std::vector<AudioTranscript>> ASRBasedProsaAudioToText::_convert(core::Value audio_source, core::Options) {
  if (!audio_source.is_bytes() && !audio_source.is_str())
    throw core::TypeError("audio_source must be text or bytes, not " + audio_source.type_name());
  _logger().debug("Converting audio source: %s",
                  audio_source.is_bytes() ? std::string("<bytes>") : utils::loggable_source(audio_source.as_str()));
  auto checks = [this, source = std::move(audio_source)] { return _job_input(source); };
  JobInput input = co_await core::asyncify(std::move(checks));
  co_return co_await _process_audio_transcription(std::move(input.audio_base64), std::move(input.audio_url));
}

ASRBasedProsaAudioToText::JobInput ASRBasedProsaAudioToText::_job_input(const core::Value& audio_source) const {
  constexpr auto limit = static_cast<double>(MAX_BASE64_AUDIO_DURATION);
  if (audio_source.is_bytes()) {
    _logger().debug("Audio source is bytes data.");
    const core::Bytes& audio = audio_source.as_bytes();
    if (utils::get_audio_duration(audio) > limit) throw core::ValueError(too_long("The bytes audio data", "audio"));
    return {core::base64_encode(audio.view()), std::nullopt};
  }
  const std::string& source = audio_source.as_str();
  if (std::optional<core::Bytes> audio = utils::get_audio_from_file_path(source)) {
    _logger().debug("Audio source is a valid audio file path: %s", utils::loggable_source(source));
    if (utils::get_audio_duration(*audio) > limit)
      throw core::ValueError(too_long(fmt::format("The audio file at '{}'", source), "audio file"));
    return {core::base64_encode(audio->view()), std::nullopt};
  }
  if (std::optional<core::Bytes> audio = utils::get_audio_from_base64(source)) {
    _logger().debug("Audio source is a valid base64 encoded audio string: %s", inline_audio_label(source));
    if (utils::get_audio_duration(*audio) > limit)
      throw core::ValueError(too_long("The base64-encoded audio", "audio"));
    return {source, std::nullopt};
  }
  if (_is_valid_url(source)) {
    _logger().debug("Audio source is a URL: %s", core::redact_url(source));
    return {std::nullopt, source};
  }
  throw core::ValueError(kUnsupportedSource);
}

core::Task<std::vector<AudioTranscript>> ASRBasedProsaAudioToText::_process_audio_transcription(
    std::optional<std::string> audio_base64, std::optional<std::string> audio_url) const {
  if (!given(audio_base64) && !given(audio_url)) throw core::ValueError(kMissingInput);
  _logger().debug("Submitting transcription request: %s",
                  given(audio_base64) ? inline_audio_label(*audio_base64) : core::redact_url(*audio_url));
  detail::PollTiming timing = poll_timing();
  const auto deadline = timing.now() + std::chrono::duration<double>(timeout);
  // Every exchange ends by the deadline too, so a peer that never answers
  // cannot hold the job past it; the poll made at the deadline itself still
  // gets a few seconds (at most the job's own time-out) to be answered.
  auto seconds_left = [&] {
    const std::chrono::duration<double> left = deadline - timing.now();
    return left.count();
  };
  const double last_poll_seconds = std::min(5.0, timeout);
  auto exchange_seconds = [&] { return std::clamp(seconds_left(), last_poll_seconds, PROSA_REQUEST_TIMEOUT); };
  Json job = co_await submit(std::move(audio_base64), std::move(audio_url), exchange_seconds());
  _logger().debug("Received transcription request response: %s", shown(job.dump()));
  const Json* id = member(job, "job_id");
  if (id == nullptr || is_falsy(*id)) throw core::ValueError(kNoJobId + shown(job.dump()));
  const std::string job_id = job_id_text(*id);
  const std::string shown_id = core::mask_secrets(job_id, {api_key});
  auto timed_out = [&] {
    return core::TimeoutError(
        fmt::format("Prosa STT job {} was not complete after {} seconds", shown_id, core::py_float_repr(timeout)));
  };

  while (true) {
    _logger().debug("Polling transcription result for job ID: %s", shown_id);
    // A complete job may be megabytes: its segments are read as they come,
    // never held as a tree.
    SegmentReader segments;
    const core::JsonSelection keep = job_selection(segments);
    std::optional<core::Value> result;
    const double seconds = exchange_seconds();
    try {
      result = co_await query(job_id, seconds, keep);
    } catch (const core::TimeoutError&) {
      // An exchange cut short by the deadline ends the job.
      if (seconds >= PROSA_REQUEST_TIMEOUT) throw;
      throw timed_out();
    }
    if (result) {
      if (job_data(*result) == nullptr) co_return std::vector<AudioTranscript>{};
      co_return segments.transcripts();
    }
    const double remaining = seconds_left();
    if (remaining <= 0) throw timed_out();
    // The interval is read afresh for every pause; the last one ends at the deadline.
    std::chrono::duration<double> pause(std::min(static_cast<double>(polling_interval()), remaining));
    co_await timing.pause(pause);
  }
}

core::Task<Json> ASRBasedProsaAudioToText::_submit_stt_request(std::optional<std::string> audio_base64,
                                                               std::optional<std::string> audio_url) const {
  return submit(std::move(audio_base64), std::move(audio_url), PROSA_REQUEST_TIMEOUT);
}

core::Task<Json> ASRBasedProsaAudioToText::submit(std::optional<std::string> audio_base64,
                                                  std::optional<std::string> audio_url, double seconds) const {
  if (!given(audio_base64) && !given(audio_url)) throw core::ValueError(kMissingInput);
  Json request_member = given(audio_base64) ? Json{{"data", std::move(*audio_base64)}} : Json{{"uri", std::move(*audio_url)}};
  Json body = Json::object();
  body["config"] = Json{{"model", model}, {"wait", false}, {"auto_punctuation", true}};
  body["request"] = std::move(request_member);
  core::HttpRequest request = job_request("POST", url, api_key, seconds);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = core::dump_request_json(body);
  core::HttpResponse response = co_await core::http_send_async(std::move(request));
  co_return json_body(response);
}

core::Task<std::optional<Json>> ASRBasedProsaAudioToText::_query_stt_result(std::string job_id) const {
  const core::JsonSelection everything;
  std::optional<core::Value> job = co_await query(std::move(job_id), PROSA_REQUEST_TIMEOUT, everything);
  if (!job) co_return std::nullopt;
  co_return job->to_json();
}

core::Task<std::optional<core::Value>> ASRBasedProsaAudioToText::query(std::string job_id, double seconds,
                                                                      const core::JsonSelection& keep) const {
  core::HttpRequest request = job_request("GET", url + "/" + core::url_path_segment(job_id), api_key, seconds);
  core::HttpResponse response = co_await core::http_send_async(std::move(request));
  // These answers cannot turn into a complete job: the key is refused or the job is unknown.
  if (response.status == 401 || response.status == 403 || response.status == 404)
    throw core::RuntimeError(
        fmt::format("Prosa STT job {} failed: HTTP status {}", core::mask_secrets(job_id, {api_key}), response.status));
  if (response.status != 200) co_return std::nullopt;
  std::optional<core::Value> body;
  try {
    body = core::parse_json_value(response.body.view(), keep);
  } catch (const core::ValueError& e) {
    throw core::RuntimeError(e.message());
  }
  if (!body) throw core::RuntimeError(not_json_message(response));
  const core::Value* status = value_member(*body, "status");
  if (status == nullptr) throw core::KeyError("'status'");
  if (status->is_str() && status->as_str() == "complete") {
    // Written out whole only for a debug line.
    if (_logger().is_enabled_for(core::DEBUG))
      _logger().debug("Received transcription result: %s",
                      shown(core::parse_json_or_discarded(response.body.view()).dump()));
    co_return body;
  }
  if (status->is_str() && (status->as_str() == "failed" || status->as_str() == "error"))
    throw core::RuntimeError(fmt::format("Prosa STT job {} failed: status {}", core::mask_secrets(job_id, {api_key}),
                                         shown(status->to_json().dump())));
  co_return std::nullopt;
}

std::string ASRBasedProsaAudioToText::shown(std::string_view text) const { return core::shown_answer(text, {api_key}); }

std::vector<AudioTranscript> ASRBasedProsaAudioToText::_result_to_audio_transcript(const Json& result) {
  const Json* data = nullptr;
  if (const Json* inner = member(result, "result")) data = member(*inner, "data");
  if (data == nullptr) return {};
  if (!data->is_array()) throw core::RuntimeError(kDataNotAList);
  SegmentReader segments;
  for (const Json& segment : *data) segments.add(core::Value::from_json(segment));
  return segments.transcripts();
}

bool ASRBasedProsaAudioToText::_is_valid_url(std::string_view audio_source) {
  try {
    utils::UrlParts parts = utils::split_url(audio_source);
    return parts.scheme == "https" && !parts.netloc.empty();
  } catch (const core::ValueError&) {
    return false;  // not a URL at all
  }
}

namespace detail {

PollTiming set_poll_timing(PollTiming timing) {
  std::lock_guard lock(timing_mutex);
  return std::exchange(current_timing, std::move(timing));
}

void check_key_transport(const std::string& url) {
  if (!core::is_https_or_loopback_url(url))
    throw core::ValueError(fmt::format(
        "The Prosa STT endpoint must be an https URL (plain http only to a loopback host), got {}", core::redact_url(url)));
}

}  // namespace detail

const ConverterDescriptor& ASRBasedProsaAudioToText::descriptor() {
  static const ConverterDescriptor d{
      .name = "ASRBasedProsaAudioToText",
      .path = "quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.prosa_audio_to_text.ASRBasedProsaAudioToText",
      .init_args = {"self", "api_key", "base_url", "url", "model", "polling_interval", "timeout"},
      .factory = [](core::Options options) -> ConverterPtr {
        const ConstructorArgs args(descriptor(), std::move(options));
        ProsaOptions o{.api_key = args.convert<std::string>("api_key", args.required("api_key"))};
        args.read("base_url", o.base_url);
        args.read("url", o.url);
        args.read("model", o.model);
        args.read("polling_interval", o.polling_interval);
        args.read("timeout", o.timeout);
        return std::make_shared<ASRBasedProsaAudioToText>(std::move(o));
      }};
  return d;
}

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr
