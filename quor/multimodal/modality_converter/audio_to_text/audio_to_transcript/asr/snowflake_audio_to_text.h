// Transcription with Snowflake AI_TRANSCRIBE. The audio is uploaded to a
// temporary, server-side encrypted stage of a Snowflake session (or read from
// a stage path the caller gives), transcribed in one query, and the uploaded
// file removed again.
//
// Two modes, fixed at construction: with a session configuration the
// converter opens its own session and closes it in close() (or its
// destructor); without one it takes the process's active session at first
// use and never closes it. A mutex guards the session and the stage marker,
// so concurrent conversions on one instance are safe; their Snowflake calls
// run one at a time.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/clients/snowflake/session.h"
#include "quor/core/bytes.h"
#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/converter_descriptor.h"
#include "quor/multimodal/utils/safe_logger.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr {

// The largest accepted audio in bytes (700 MiB); exactly this size passes.
inline constexpr std::size_t MAX_AUDIO_SIZE_BYTES = 734003200;
// Sorted, as messages list them.
inline constexpr std::array<std::string_view, 5> SUPPORTED_AUDIO_FORMATS = {"flac", "mp3", "ogg", "wav", "webm"};
inline constexpr std::array<std::string_view, 2> VALID_TIMESTAMP_GRANULARITIES = {"speaker", "word"};

// Connection parameters of the converter's own session. Built only by
// model_validate, which takes the field names, "schema" for schema_, and
// extra names (kept in the order given and passed on). Holds credentials:
// its only printable form is the redacted repr()/str().
class SnowflakeSessionConfig {
 public:
  std::optional<std::string> connection_name{};
  core::Value connection{};  // a SnowflakeSession object to reuse; hidden
  std::optional<std::string> account{};
  std::optional<std::string> user{};
  std::optional<std::string> password{};  // hidden
  std::optional<std::string> role{};
  std::optional<std::string> warehouse{};
  std::optional<std::string> database{};
  std::optional<std::string> schema_{};
  std::optional<std::string> authenticator{};
  std::optional<std::string> private_key{};           // hidden
  std::optional<std::string> private_key_file{};      // hidden
  std::optional<std::string> private_key_file_pwd{};  // hidden
  std::optional<std::string> token{};                 // hidden
  std::optional<std::string> host{};
  std::optional<std::int64_t> port{};
  std::optional<std::string> protocol{};
  core::Mapping extras{};

  virtual ~SnowflakeSessionConfig() = default;

  static constexpr std::string_view record_name = "SnowflakeSessionConfig";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("connection_name", self.connection_name);
    v("connection", self.connection);
    v("account", self.account);
    v("user", self.user);
    v("password", self.password);
    v("role", self.role);
    v("warehouse", self.warehouse);
    v("database", self.database);
    v("schema_", self.schema_);
    v("authenticator", self.authenticator);
    v("private_key", self.private_key);
    v("private_key_file", self.private_key_file);
    v("private_key_file_pwd", self.private_key_file_pwd);
    v("token", self.token);
    v("host", self.host);
    v("port", self.port);
    v("protocol", self.protocol);
  }
  // "schema" fills schema_ (and wins when both are given).
  static void before_validate(core::Mapping& input);

  // ValidationError for a value of the wrong type or input that is no
  // mapping; ValueError when no connection bootstrap is present.
  static SnowflakeSessionConfig model_validate(const core::Value& input);
  const SnowflakeSessionConfig& validate_connection_params() const;

  // Declared fields in order, then extras, none values left out, "schema"
  // for schema_, and "connection" (the very object) last. Credentials
  // included: only session creation may use it.
  core::Mapping to_session_config() const;
  // The same with every key outside SNOWFLAKE_SESSION_SAFE_KEYS "REDACTED".
  core::Mapping to_loggable_dict() const;
  // "<class name>({...})" over to_loggable_dict(); str() is the same.
  std::string repr() const;
  std::string str() const { return repr(); }

 protected:
  // The name repr() shows; a subclass returns its own.
  virtual std::string class_name() const { return std::string(record_name); }
};

// None gives null; a SnowflakeSessionConfig object (Value::object of a
// shared_ptr<SnowflakeSessionConfig>, a subclass included) the same object;
// anything else is validated as a mapping into a new record.
std::shared_ptr<const SnowflakeSessionConfig> _normalize_session_config(const core::Value& session_config);

struct SnowflakeAudioToTextOptions {
  core::Value session_config{};  // see _normalize_session_config; None: active-session mode
  std::optional<std::string> timestamp_granularity{};  // none, "word" or "speaker"
  std::optional<std::string> proxy{};                  // YouTube downloads only
  bool auto_cleanup_stage_file = true;
};

class ASRBasedSnowflakeAudioToText : public ASRBasedAudioToTranscript {
 public:
  // What the converter builder knows of this class: its name, class path,
  // constructor options and factories from named options.
  static const ConverterDescriptor& descriptor();

  // ImportError when the Snowflake client is unavailable; ValueError for a
  // granularity other than "word" or "speaker"; the configuration's errors;
  // with a configuration, the errors of opening the session.
  explicit ASRBasedSnowflakeAudioToText(SnowflakeAudioToTextOptions options = {});
  // Closes an own session still open; a failure is logged, never thrown.
  ~ASRBasedSnowflakeAudioToText() override;

  // Closes the own session (nothing in active-session mode or once closed).
  // The session's error propagates and leaves it open. A closed converter
  // refuses further conversions with RuntimeError.
  void close();

  const std::shared_ptr<const SnowflakeSessionConfig> session_config;
  const std::optional<std::string> timestamp_granularity;
  const std::optional<std::string> proxy;
  const bool auto_cleanup_stage_file;
  // "quor_audio_stage_" and 8 hexadecimal digits, fixed per converter.
  const std::string& stage_name() const noexcept { return stage_name_; }
  // The redacting logger named after the most-derived class.
  utils::SafeLogger& logger() const;

  // The blocking steps of one conversion, in the order _convert runs them.
  // (stage file path, uploaded file name or none for a given stage path).
  std::pair<std::string, std::optional<std::string>> _prepare_stage_file_path(const core::Value& audio_source);
  void _validate_audio_bytes(const core::Bytes& audio_bytes) const;
  std::string _resolve_upload_format(const core::Bytes& audio_bytes, const core::Value& audio_source) const;
  std::vector<core::AudioTranscript> _transcribe_stage_file(const std::string& stage_file_path);
  void _remove_stage_file(const std::string& file_name);

  std::shared_ptr<clients::snowflake::SnowflakeSession> _get_session();
  void _ensure_stage(const std::shared_ptr<clients::snowflake::SnowflakeSession>& session);

  static bool _is_stage_path(std::string_view audio_source);
  // ValueError for JSON text that does not parse; ValueError or TypeError
  // for a time that is neither a number nor numeric text.
  static std::vector<core::AudioTranscript> _parse_transcription_result(const core::Value& result);

 protected:
  core::Task<std::vector<core::AudioTranscript>> _convert(core::Value audio_source, core::Options options) override;

  // The size limit; tests lower it to spare 700 MB buffers (the message
  // names it in whole MiB).
  std::size_t _max_audio_size_bytes = MAX_AUDIO_SIZE_BYTES;

 private:
  const std::string stage_name_;
  mutable std::once_flag logger_once_;
  mutable std::shared_ptr<utils::SafeLogger> logger_;
  std::mutex state_mutex_;
  std::shared_ptr<clients::snowflake::SnowflakeSession> _session;
  std::shared_ptr<clients::snowflake::SnowflakeSession> _stage_initialized_for_session;
  bool closed_ = false;
};

using SnowflakeAudioToText = ASRBasedSnowflakeAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr
