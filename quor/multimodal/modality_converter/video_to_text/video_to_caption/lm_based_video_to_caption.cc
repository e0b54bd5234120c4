#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/lenient_json.h"
#include "quor/core/text.h"
#include "quor/inference/schema/lm_output.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/exceptions/configuration.h"
#include "quor/multimodal/exceptions/diagnostics.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/_caption_error_handling.h"
#include "quor/multimodal/utils/time_utils.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption {
namespace {

namespace errors = _caption_error_handling;

constexpr std::string_view kClassName = "LMBasedVideoToCaption";
constexpr std::int64_t kDefaultMaxRetries = 2;

[[noreturn]] void fail(std::string next_step, std::exception_ptr cause = nullptr) {
  exceptions::MediaResultOperationError error(
      {.task = "video caption", .next_step = std::move(next_step), .debug_info = _RESULT_DEBUG_INFO});
  if (cause) error.set_cause(std::move(cause));
  throw error;
}

std::string format_sentence(std::string_view text) { return std::string(text) + " " + std::string(errors::CHECK_FORMAT); }

std::string time_text(const std::optional<double>& value) {
  return value ? core::py_float_repr(*value) : std::string("None");
}

std::int64_t max_retries_option(const core::Options& options) {
  const core::Value value = options.get("max_retries", core::Value(kDefaultMaxRetries));
  if (!value.is_int()) throw core::TypeError("max_retries must be an integer, got " + value.type_name());
  return value.as_int();
}

exceptions::ComponentConfigError max_retries_error() {
  return exceptions::ComponentConfigError({.component = "LM-based video captioner",
                                           .parameter = "max_retries",
                                           .next_step = "Set max_retries to at least 1.",
                                           .debug_info = core::Mapping{{"stage", "configure"}, {"modality", "video"}}});
}

}  // namespace

const core::Mapping _RESULT_DEBUG_INFO{{"operation", "modality_converter.convert"},
                                       {"stage", "result"},
                                       {"modality", "video"},
                                       {"source_kind", "attachment"}};

LMBasedVideoToCaption::LMBasedVideoToCaption(inference::LMRequestProcessorPtr lm_request_processor,
                                             core::Options options)
    : LMBasedVideoToCaption(kClassName, std::move(lm_request_processor), std::move(options)) {}

LMBasedVideoToCaption::LMBasedVideoToCaption(std::string_view class_name,
                                             inference::LMRequestProcessorPtr lm_request_processor,
                                             core::Options options)
    // base_options checks max_retries before the base exists, so a refused
    // value leaves no warning behind.
    : BaseVideoToCaption(class_name, base_options(options)),
      lm_request_processor_(std::move(lm_request_processor)),
      max_retries_(static_cast<int>(max_retries_option(options))) {
  if (!lm_request_processor_) throw core::TypeError("LMBasedVideoToCaption needs an lm_request_processor");
}

core::Options LMBasedVideoToCaption::base_options(const core::Options& options) {
  if (max_retries_option(options) < 1) throw max_retries_error();
  core::Options rest = options;
  rest.erase("max_retries");
  return rest;
}

core::Options LMBasedVideoToCaption::merge_preset_options(const VideoCaptionPreset& preset,
                                                          const core::Options& options) {
  core::Options merged{{"transform", transform_value(preset.transform)}};
  merged.update(options);
  return merged;
}

void LMBasedVideoToCaption::rethrow_preset_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (core::BaseError& e) {
    exceptions::add_multimodal_debug_context(e, errors::PRESET_DEBUG_CONTEXT);
    throw;
  } catch (const core::CancelledError&) {
    throw;
  } catch (const core::ValueError&) {
    std::rethrow_exception(errors::preset_error(error));
  } catch (const core::TypeError&) {
    std::rethrow_exception(errors::preset_error(error));
  }
}

core::Mapping LMBasedVideoToCaption::_build_prompt_params(const inference::Attachment& video_attachment,
                                                          const schema::Caption& caption_data) const {
  const std::set<std::string>& prompt_key_set = lm_request_processor_->prompt_builder()->prompt_key_set();
  core::Mapping candidates;
  candidates.set(std::string(ImageToTextConstants::FILENAME),
                 video_attachment.filename.empty() ? core::uuid4() + ".mp4" : video_attachment.filename);
  for (auto& [name, value] : caption_data.model_dump()) candidates.set(name, std::move(value));
  core::Mapping params;
  for (auto& [name, value] : candidates) {
    if (prompt_key_set.contains(name)) params.set(name, std::move(value));
  }
  return params;
}

void LMBasedVideoToCaption::_check_prompt_variables(const core::Mapping& prompt_params) const {
  const auto& builder = lm_request_processor_->prompt_builder();
  std::vector<std::string> missing;
  for (const std::string& name : builder->prompt_key_set()) {  // a std::set: ascending already
    if (!prompt_params.contains(name) && !builder->key_defaults().contains(name)) missing.push_back(name);
  }
  if (missing.empty()) return;
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  throw exceptions::MediaOperationConfigError(
      {.component = "Video captioning",
       .parameter = "a prompt template that uses only supported variables",
       .next_step = fmt::format("The prompt template uses variables the captioner does not supply: {}. Remove them "
                                "from the template or set them in the prompt builder's key_defaults.",
                                names),
       .debug_info = detail::video_debug_info("validate", "attachment")});
}

core::Mapping LMBasedVideoToCaption::_validate_response(const core::Value& response) const {
  core::Value value = response;
  // Each unwrapping step applies once: an LMOutput's first element is always
  // an item, so it is unwrapped with it, and an item inside an item stays.
  if (auto output = value.as<inference::LMOutput>()) {
    if (output->outputs.empty()) fail("The model returned no output. " + std::string(errors::RETRY));
    value = output->outputs.front().output;
  } else if (auto item = value.as<inference::LMOutputItem>()) {
    value = item->output;
  }
  if (value.is_str()) {
    core::Value parsed;
    try {
      parsed = core::parse_lenient_json(value.as_str());
    } catch (const std::exception&) {
      fail(format_sentence("The model response is not valid JSON."), std::current_exception());
    }
    // The reader answers "" for text that holds no JSON value at all.
    if (parsed.is_str() && parsed.as_str().empty()) {
      fail(format_sentence("The model response is not valid JSON."),
           std::make_exception_ptr(core::ValueError("no JSON value in the model response")));
    }
    value = std::move(parsed);
  }
  if (!value.is_mapping()) fail(format_sentence("The model response is not a JSON object."));
  const core::Mapping& answer = value.as_mapping();
  if (const core::Value* summary = answer.find("video_summary"); summary && !summary->is_none() && !summary->is_str())
    fail(format_sentence("The model response has a video_summary that is not text."));
  if (const core::Value* segments = answer.find("segments"); segments && !segments->is_none()) {
    const bool list_of_objects =
        segments->is_list() && std::all_of(segments->as_list().begin(), segments->as_list().end(),
                                           [](const core::Value& item) { return item.is_mapping(); });
    if (!list_of_objects) fail(format_sentence("The model response has segments that are not a list of objects."));
  }
  return answer;
}

core::VideoCaptionMetadata LMBasedVideoToCaption::_to_video_caption_metadata(const core::Mapping& response_dict,
                                                                             std::optional<double> video_duration) const {
  std::vector<core::VideoSegment> segments;
  const core::Value segments_data = response_dict.get("segments", core::Value());
  if (segments_data.is_list()) {
    std::size_t idx = 0;
    for (const core::Value& item : segments_data.as_list()) {
      try {
        std::vector<core::VideoSegment> built = _build_segments(core::List{item});
        segments.push_back(std::move(built.front()));
      } catch (const core::ValidationError& e) {
        const std::string field = e.errors().empty() || e.errors().front().loc.empty() ? "value" : e.errors().front().loc.front();
        fail(format_sentence(fmt::format("Segment {} has a missing or invalid {}.", idx, field)), std::current_exception());
      }
      ++idx;
    }
  }
  _validate_segment_times(segments, video_duration);

  const core::Value summary = response_dict.get("video_summary", core::Value());
  std::string video_summary = summary.is_str() ? summary.as_str() : std::string();
  if (video_summary.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      std::string piece;
      for (std::size_t j = 0; j < segments[i].segment_caption.size(); ++j)
        piece += (j == 0 ? "" : " ") + segments[i].segment_caption[j];
      joined += (i == 0 ? "" : " ") + piece;
    }
    video_summary = core::py_strip(joined);
    if (video_summary.empty()) fail("The model response contains no caption text. " + std::string(errors::RETRY));
  }
  return core::VideoCaptionMetadata{.video_summary = std::move(video_summary), .segments = std::move(segments)};
}

void LMBasedVideoToCaption::_validate_segment_times(const std::vector<core::VideoSegment>& segments,
                                                    std::optional<double> video_duration) const {
  const bool mmss = denormalizes_time();
  for (std::size_t idx = 0; idx < segments.size(); ++idx) {
    std::optional<double> start = segments[idx].start_time;
    std::optional<double> end = segments[idx].end_time;
    const std::string times = fmt::format("(start_time={}, end_time={})", time_text(start), time_text(end));
    if ((start && *start < 0) || (end && *end < 0))
      fail(format_sentence(fmt::format("Segment {} has a negative time {}.", idx, times)));
    if (mmss) {
      if ((start && !utils::is_valid_mmss(*start)) || (end && !utils::is_valid_mmss(*end)))
        fail(format_sentence(fmt::format("Segment {} has a time that is not in MM.SS format {}.", idx, times)));
      start = utils::convert_mmss_to_seconds(start);
      end = utils::convert_mmss_to_seconds(end);
    }
    if (start && end && !(*end > *start))
      fail(format_sentence(fmt::format("Segment {} has invalid times {}.", idx, times)));
    if (video_duration && end && *end > *video_duration + _DURATION_TOLERANCE_SECONDS) {
      fail(format_sentence(
          fmt::format("Segment {} ends at {:.3f}s, after the video ends at {:.3f}s.", idx, *end, *video_duration)));
    }
  }
}

core::Task<core::Value> LMBasedVideoToCaption::_process_request(core::Mapping prompt_params, core::List extra_contents,
                                                                inference::EventEmitterPtr event_emitter) {
  std::exception_ptr failure;
  try {
    co_return co_await lm_request_processor_->process(std::move(prompt_params), std::move(extra_contents),
                                                      std::move(event_emitter));
  } catch (core::BaseError& e) {
    exceptions::add_multimodal_debug_context(e, errors::REQUEST_DEBUG_CONTEXT);
    throw;
  } catch (const core::CancelledError&) {
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  std::rethrow_exception(errors::request_error(failure));
}

core::Task<std::optional<core::VideoCaptionMetadata>> LMBasedVideoToCaption::_get_captions(
    inference::AttachmentPtr video_attachment, schema::Caption caption_data, core::Options options) {
  const core::Value duration_value = options.get("video_duration", core::Value());
  const std::optional<double> video_duration =
      duration_value.is_number() ? std::optional<double>(duration_value.as_float()) : std::nullopt;

  core::List extra_contents{inference::attachment_value(video_attachment)};
  for (const schema::ContextItem& item : caption_data.multimodal_context) extra_contents.push_back(item.to_value());

  const core::Mapping prompt_params = _build_prompt_params(*video_attachment, caption_data);
  _check_prompt_variables(prompt_params);
  const inference::EventEmitterPtr event_emitter = inference::as_event_emitter(options.get("event_emitter", core::Value()));

  const int max_retries = this->max_retries();
  // With no attempt there would be no error to raise.
  if (max_retries < 1) throw max_retries_error();
  core::Logger& logger = _logger();
  logger.debug("Starting caption generation. max_retries=%s, filename=%r mime_type=%r", max_retries,
               video_attachment->filename, video_attachment->mime_type);
  std::exception_ptr last_error;
  for (int attempt = 1; attempt <= max_retries; ++attempt) {
    logger.debug("Attempt %s/%s: invoking LM.", attempt, max_retries);
    try {
      core::Mapping params = prompt_params;
      core::List contents = extra_contents;
      inference::EventEmitterPtr emitter = event_emitter;
      core::Value response = co_await _process_request(std::move(params), std::move(contents), std::move(emitter));
      std::optional<core::VideoCaptionMetadata> metadata = _to_video_caption_metadata(_validate_response(response), video_duration);
      co_return metadata;
    } catch (const exceptions::MediaResultOperationError& e) {
      logger.warning("Retry %s/%s failed: %s", attempt, max_retries, e.what());
      last_error = std::current_exception();
    }
  }
  logger.error("All %s attempts returned an invalid result for caption generation", max_retries);
  std::rethrow_exception(last_error);
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption
