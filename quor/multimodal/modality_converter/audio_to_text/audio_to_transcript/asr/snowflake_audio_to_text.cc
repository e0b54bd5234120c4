#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/snowflake_audio_to_text.h"

#include <algorithm>
#include <exception>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "quor/clients/snowflake/stage_path.h"
#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/parse_json.h"
#include "quor/core/record.h"
#include "quor/core/regex.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/core/type_name.h"
#include "quor/core/url_parts.h"
#include "quor/multimodal/utils/api_utils.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/multimodal/utils/source_utils.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr {
namespace {

using clients::snowflake::SnowflakeSession;
using core::AudioTranscript;

constexpr const char* kSnowparkPackage = "snowflake.snowpark";
constexpr const char* kBootstrapMessage =
    "SnowflakeSessionConfig must specify either 'connection_name', both 'account' and 'user' (with authentication "
    "parameters), or a 'connection' object for an existing connector connection.";
constexpr const char* kFormatList = "['flac', 'mp3', 'ogg', 'wav', 'webm']";
// The six fields that carry credentials or a live connection.
constexpr std::array<std::string_view, 6> kHiddenFields = {"connection",       "password",
                                                           "private_key",      "private_key_file",
                                                           "private_key_file_pwd", "token"};

bool non_empty(const std::optional<std::string>& text) { return text.has_value() && !text->empty(); }

std::string eight_hex_digits() { return core::uuid4().substr(0, 8); }

// Nothing but these shapes is ever written into statement text.
void assert_names(const std::string& stage_name, const std::optional<std::string>& file_name) {
  static const core::Regex stage_shape("quor_audio_stage_[0-9a-f]{8}");
  static const core::Regex file_shape(R"(audio_[0-9a-f]{8}\.(wav|webm|mp3|flac|ogg))");
  if (!stage_shape.full_match(stage_name) || (file_name && !file_shape.full_match(*file_name)))
    throw core::RuntimeError("refusing a stage or file name of an unexpected shape");
}

double seconds(const core::Mapping& item, std::string_view key) {
  const core::Value* value = item.find(key);
  return value == nullptr ? 0.0 : core::py_float(*value);
}

std::string text_of(const core::Mapping& item) {
  const core::Value* value = item.find("text");
  if (value == nullptr) return {};
  return value->is_str() ? value->as_str() : core::py_str(*value);
}

// One element of the answer's segments as a transcript.
AudioTranscript segment_transcript(const core::Value& element) {
  const core::Mapping& segment = element.as_mapping();
  std::string text = text_of(segment);
  if (const core::Value* label = segment.find("speaker_label"); label != nullptr && core::is_truthy(*label))
    text = "[" + core::py_str(*label) + "] " + text;
  const double start = seconds(segment, "start");
  const double end = seconds(segment, "end");
  return AudioTranscript{std::move(text), start, end, std::nullopt};
}

}  // namespace

// ---- SnowflakeSessionConfig

namespace {

// Declared fields under their external keys; the connection is added last.
struct SessionMappingWriter {
  core::Mapping& out;
  void operator()(std::string_view, const core::Value&) {}
  template <class T>
  void operator()(std::string_view name, const std::optional<T>& field) {
    if (field) out.set(name == "schema_" ? "schema" : std::string(name), core::Value(*field));
  }
};

}  // namespace

void SnowflakeSessionConfig::before_validate(core::Mapping& input) {
  core::Mapping out;
  const bool has_alias = input.find("schema") != nullptr;
  for (auto& [key, value] : input) {
    if (key == "schema") out.set("schema_", value);
    else if (key != "schema_" || !has_alias) out.set(key, value);
  }
  input = std::move(out);
}

SnowflakeSessionConfig SnowflakeSessionConfig::model_validate(const core::Value& input) {
  SnowflakeSessionConfig out = core::record::validate<SnowflakeSessionConfig>(input);
  if (!input.as<SnowflakeSessionConfig>()) {
    core::Mapping values = input.as_mapping();
    before_validate(values);
    const auto names = core::record::field_names<SnowflakeSessionConfig>();
    for (const auto& [key, value] : values)
      if (std::find(names.begin(), names.end(), key) == names.end()) out.extras.set(key, value);
  }
  out.validate_connection_params();
  return out;
}

const SnowflakeSessionConfig& SnowflakeSessionConfig::validate_connection_params() const {
  if (non_empty(connection_name)) return *this;
  if (non_empty(account) && non_empty(user)) return *this;
  if (!connection.is_none()) return *this;
  throw core::ValueError(kBootstrapMessage);
}

core::Mapping SnowflakeSessionConfig::to_session_config() const {
  core::Mapping out;
  SessionMappingWriter writer{out};
  visit_fields(*this, writer);
  for (const auto& [key, value] : extras)
    if (!value.is_none()) out.set(key, value);
  if (!connection.is_none()) out.set("connection", connection);
  return out;
}

core::Mapping SnowflakeSessionConfig::to_loggable_dict() const {
  return utils::redact_sensitive_data(core::Value(to_session_config()), utils::SNOWFLAKE_SESSION_SAFE_KEYS)
      .as_mapping();
}

std::string SnowflakeSessionConfig::repr() const {
  return class_name() + "(" + core::py_repr(core::Value(to_loggable_dict())) + ")";
}

std::shared_ptr<const SnowflakeSessionConfig> _normalize_session_config(const core::Value& session_config) {
  if (session_config.is_none()) return nullptr;
  if (auto same = session_config.as<SnowflakeSessionConfig>()) return same;
  return std::make_shared<SnowflakeSessionConfig>(SnowflakeSessionConfig::model_validate(session_config));
}

// ---- converter lifecycle

namespace {

// Constructor steps 1 and 2, before any member is set.
const SnowflakeAudioToTextOptions& checked(const SnowflakeAudioToTextOptions& options) {
  core::check_optional_packages(kSnowparkPackage, "audio");
  if (const auto& g = options.timestamp_granularity;
      g && std::find(VALID_TIMESTAMP_GRANULARITIES.begin(), VALID_TIMESTAMP_GRANULARITIES.end(), *g) ==
               VALID_TIMESTAMP_GRANULARITIES.end())
    throw core::ValueError(
        fmt::format("Unsupported timestamp_granularity: '{}'. Supported values: ['speaker', 'word'].", *g));
  return options;
}

}  // namespace

ASRBasedSnowflakeAudioToText::ASRBasedSnowflakeAudioToText(SnowflakeAudioToTextOptions options)
    : session_config(_normalize_session_config(checked(options).session_config)),
      timestamp_granularity(std::move(options.timestamp_granularity)),
      proxy(std::move(options.proxy)),
      auto_cleanup_stage_file(options.auto_cleanup_stage_file),
      stage_name_("quor_audio_stage_" + eight_hex_digits()) {
  if (session_config) _session = clients::snowflake::create_snowflake_session(session_config->to_session_config());
}

ASRBasedSnowflakeAudioToText::~ASRBasedSnowflakeAudioToText() {
  try {
    close();
  } catch (const std::exception& e) {
    logger().warning("Closing the Snowflake session failed: %s", e.what());
  }
}

void ASRBasedSnowflakeAudioToText::close() {
  std::lock_guard lock(state_mutex_);
  if (!session_config || !_session) return;
  _session->close();
  _session.reset();
  _stage_initialized_for_session.reset();
  closed_ = true;
}

utils::SafeLogger& ASRBasedSnowflakeAudioToText::logger() const {
  std::call_once(logger_once_, [this] {
    logger_ = utils::get_safe_logger(core::unqualified_type_name(typeid(*this)), utils::SNOWFLAKE_SESSION_SAFE_KEYS);
  });
  return *logger_;
}

std::shared_ptr<SnowflakeSession> ASRBasedSnowflakeAudioToText::_get_session() {
  std::lock_guard lock(state_mutex_);
  if (_session) return _session;
  // The own session is gone; the environment's is not ours to take.
  if (closed_) throw core::RuntimeError("The Snowflake converter is closed; create a new one to transcribe again.");
  _session = clients::snowflake::get_active_session();
  return _session;
}

void ASRBasedSnowflakeAudioToText::_ensure_stage(const std::shared_ptr<SnowflakeSession>& session) {
  std::lock_guard lock(state_mutex_);
  if (_stage_initialized_for_session.get() == session.get()) return;
  assert_names(stage_name_, std::nullopt);
  session->sql("CREATE OR REPLACE TEMP STAGE " + stage_name_ + " ENCRYPTION = (TYPE = 'SNOWFLAKE_SSE')");
  _stage_initialized_for_session = session;
}

// ---- transcription path

bool ASRBasedSnowflakeAudioToText::_is_stage_path(std::string_view audio_source) {
  const std::string trimmed = core::py_strip(audio_source);
  return trimmed.size() > 1 && trimmed.front() == '@';
}

void ASRBasedSnowflakeAudioToText::_validate_audio_bytes(const core::Bytes& audio_bytes) const {
  if (audio_bytes.size() > _max_audio_size_bytes)
    throw core::ValueError(fmt::format("Audio file exceeds Snowflake AI_TRANSCRIBE size limit of {} MB.",
                                       _max_audio_size_bytes / 1048576));
}

std::string ASRBasedSnowflakeAudioToText::_resolve_upload_format(const core::Bytes& audio_bytes,
                                                                 const core::Value& audio_source) const {
  std::optional<std::string> normalized;
  if (auto detected = utils::detect_audio_format(audio_bytes); detected && !detected->empty()) {
    normalized = utils::normalize_audio_format(*detected);
  } else if (audio_source.is_str()) {
    // A link's extension is in its path, not in a query or fragment.
    const std::string& text = audio_source.as_str();
    normalized = utils::infer_audio_format_from_path(text.find("://") != std::string::npos
                                                         ? core::split_url(core::py_strip(text)).path
                                                         : text);
  }
  if (!normalized)
    throw core::ValueError(fmt::format(
        "Could not detect audio format. Provide a supported file extension ({}) or audio bytes in a recognizable format.",
        kFormatList));
  if (std::find(SUPPORTED_AUDIO_FORMATS.begin(), SUPPORTED_AUDIO_FORMATS.end(), *normalized) ==
      SUPPORTED_AUDIO_FORMATS.end())
    throw core::ValueError(
        fmt::format("Unsupported audio format '{}'. Supported formats: {}.", *normalized, kFormatList));
  return *normalized;
}

std::pair<std::string, std::optional<std::string>> ASRBasedSnowflakeAudioToText::_prepare_stage_file_path(
    const core::Value& audio_source) {
  if (audio_source.is_str() && _is_stage_path(audio_source.as_str())) {
    const std::string& source = audio_source.as_str();
    logger().debug("Audio source is an existing Snowflake stage path: %s", utils::loggable_source(source));
    std::string trimmed = core::py_strip(source);
    if (!clients::snowflake::is_valid_stage_file_path(trimmed))
      throw core::ValueError(fmt::format("Invalid Snowflake stage path: {}", core::py_repr(trimmed)));
    return {std::move(trimmed), std::nullopt};
  }
  const core::Bytes audio_bytes = utils::resolve_audio_source(audio_source, proxy);
  _validate_audio_bytes(audio_bytes);
  const auto session = _get_session();
  _ensure_stage(session);
  const std::string format = _resolve_upload_format(audio_bytes, audio_source);
  const std::string file_name = "audio_" + eight_hex_digits() + "." + format;
  assert_names(stage_name_, file_name);
  {
    const core::TempDir dir("quor_snowflake_");
    const std::string local_path = dir.path() + "/" + file_name;
    core::write_file(local_path, audio_bytes, 0600);
    session->put(local_path, "@" + stage_name_);
  }
  return {"@" + stage_name_ + "/" + file_name, file_name};
}

std::vector<AudioTranscript> ASRBasedSnowflakeAudioToText::_transcribe_stage_file(const std::string& stage_file_path) {
  const auto session = _get_session();
  // The path is bound; the option is one of two fixed literals.
  std::string sql = "SELECT AI_TRANSCRIBE(TO_FILE(?)) AS \"transcript\"";
  if (timestamp_granularity == "word" || timestamp_granularity == "speaker")
    sql = fmt::format("SELECT AI_TRANSCRIBE(TO_FILE(?), {{'timestamp_granularity': '{}'}}) AS \"transcript\"",
                      *timestamp_granularity);
  // Only the first cell is read, so no row past the first is fetched.
  auto rows = session->sql(sql, {core::Value(stage_file_path)}, 1);
  // The answer may be most of the result: it is moved out, never copied.
  core::Value raw = rows.empty() || rows.front().empty() ? core::Value() : std::move(rows.front().front());
  std::vector<clients::snowflake::Row>().swap(rows);
  if (raw.is_none())
    throw core::ValueError(fmt::format(
        "Snowflake AI_TRANSCRIBE returned no result for stage file '{}'. The file may be empty, unreadable, or in an "
        "unsupported codec.",
        stage_file_path));
  if (raw.is_mapping()) return _parse_transcription_result(raw);
  // Only the fields read below are kept, and each segment becomes a
  // transcript as it is read; the first that fails is raised in its turn.
  std::vector<AudioTranscript> streamed;
  std::size_t read = 0;
  std::exception_ptr failure;
  core::JsonSelection segment, keep;
  segment.member("text").member("speaker_label").member("start").member("end");
  segment.each([&](core::Value element) {
    ++read;
    if (failure) return;
    try {
      streamed.push_back(segment_transcript(element));
    } catch (const core::CancelledError&) {
      throw;
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
  });
  keep.member("segments", std::move(segment)).member("text").member("audio_duration");
  std::optional<core::Value> parsed = core::parse_json_value(raw.as_str(), keep);
  raw = core::Value();
  if (!parsed) throw core::ValueError("The AI_TRANSCRIBE answer is not valid JSON");
  if (read == 0 || !parsed->is_mapping()) return _parse_transcription_result(*parsed);
  if (failure) std::rethrow_exception(failure);
  return streamed;
}

std::vector<AudioTranscript> ASRBasedSnowflakeAudioToText::_parse_transcription_result(const core::Value& result) {
  const core::Mapping& answer = result.as_mapping();
  const core::Value* segments = answer.find("segments");
  std::vector<AudioTranscript> out;
  if (segments != nullptr && core::is_truthy(*segments)) {
    for (const auto& element : segments->as_list()) out.push_back(segment_transcript(element));
    return out;
  }
  out.push_back(AudioTranscript{text_of(answer), 0.0, seconds(answer, "audio_duration"), std::nullopt});
  return out;
}

void ASRBasedSnowflakeAudioToText::_remove_stage_file(const std::string& file_name) {
  const auto session = _get_session();
  assert_names(stage_name_, file_name);
  session->sql("REMOVE @" + stage_name_ + "/" + file_name);
}

core::Task<std::vector<AudioTranscript>> ASRBasedSnowflakeAudioToText::_convert(core::Value audio_source,
                                                                               core::Options) {
  const std::string shown = audio_source.is_bytes()   ? std::string("<bytes>")
                            : audio_source.is_str() ? utils::loggable_source(audio_source.as_str())
                                                    : core::py_repr(audio_source);
  logger().debug("Converting audio source via Snowflake AI_TRANSCRIBE: %s", shown);

  auto prepare = [this, source = std::move(audio_source)] { return _prepare_stage_file_path(source); };
  const auto prepared = co_await core::asyncify(std::move(prepare));

  std::vector<AudioTranscript> transcripts;
  std::exception_ptr error;
  try {
    auto transcribe = [this, path = prepared.first] { return _transcribe_stage_file(path); };
    transcripts = co_await core::asyncify(std::move(transcribe));
  } catch (...) {
    error = std::current_exception();
  }

  if (prepared.second && auto_cleanup_stage_file) {
    // A failed removal must not cost the caller the transcript or the error
    // that matters; the file ends with the temporary stage anyway. It runs
    // after a cancellation too, to its end.
    std::optional<std::string> failure;
    auto remove = [this, name = *prepared.second] { _remove_stage_file(name); };
    // Asio refuses every await of a cancelled coroutine: this one is allowed.
    bool refuse_awaits = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    auto removal = core::run_uncancelled(core::asyncify(std::move(remove)));
    try {
      co_await std::move(removal);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    co_await asio::this_coro::throw_if_cancelled(refuse_awaits);
    if (failure) logger().warning("Could not remove the staged audio file %s: %s", *prepared.second, *failure);
  }
  if (error) std::rethrow_exception(error);
  co_return transcripts;
}

const ConverterDescriptor& ASRBasedSnowflakeAudioToText::descriptor() {
  static const ConverterDescriptor d{
      .name = "ASRBasedSnowflakeAudioToText",
      .path = "quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.snowflake_audio_to_text.ASRBasedSnowflakeAudioToText",
      .init_args = {"self", "session_config", "timestamp_granularity", "proxy", "auto_cleanup_stage_file"},
      .factory = [](core::Options options) -> ConverterPtr {
        const ConstructorArgs args(descriptor(), std::move(options));
        SnowflakeAudioToTextOptions o;
        args.read("session_config", o.session_config);
        args.read("timestamp_granularity", o.timestamp_granularity);
        args.read("proxy", o.proxy);
        args.read("auto_cleanup_stage_file", o.auto_cleanup_stage_file);
        return std::make_shared<ASRBasedSnowflakeAudioToText>(std::move(o));
      }};
  return d;
}

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr
