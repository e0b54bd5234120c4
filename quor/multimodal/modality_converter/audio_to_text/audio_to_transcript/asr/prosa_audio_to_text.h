// Transcription through the Prosa STT job service: a job carrying the audio
// (inline as base64 text for at most MAX_BASE64_AUDIO_DURATION seconds, else
// as an https URL the service fetches) is submitted, then polled every
// polling_interval seconds until it is complete or `timeout` runs out; the
// complete job's segments become the transcript.
//
// The source checks run on the library's worker pool; every HTTP exchange and
// pause is awaited on the caller's executor. Conversions may run
// concurrently; polling_interval may change at any time (it takes effect at
// the next pause), the other settings must not change while one is in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/parse_json.h"
#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/converter_descriptor.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr {

// Longest audio in seconds that is sent inline; equal still counts.
inline constexpr std::int64_t MAX_BASE64_AUDIO_DURATION = 55;
// Default and lowest accepted polling interval, in seconds.
inline constexpr std::int64_t MIN_POLLING_INTERVAL = 5;
// Jobs are submitted here and polled at "<url>/<job id>".
inline constexpr std::string_view DEFAULT_PROSA_STT_BASE_URL = "https://api.prosa.ai/v2/speech/stt";
// Seconds one job may stay incomplete before the conversion gives up.
inline constexpr double DEFAULT_PROSA_JOB_TIMEOUT = 1800.0;
// Seconds each submit or poll exchange may take.
inline constexpr double PROSA_REQUEST_TIMEOUT = 60.0;

struct ProsaOptions {
  std::string api_key;                    // required; sent as "x-api-key"
  std::optional<std::string> base_url{};  // the job endpoint; empty or absent: see url
  std::optional<std::string> url{};       // deprecated (warns whenever given): use base_url
  std::string model = "stt-general";
  std::int64_t polling_interval = MIN_POLLING_INTERVAL;  // seconds
  double timeout = DEFAULT_PROSA_JOB_TIMEOUT;             // seconds until a pending job fails
};

class ASRBasedProsaAudioToText : public ASRBasedAudioToTranscript {
 public:
  // What the converter builder knows of this class: its name, class path,
  // constructor options and factories from named options.
  static const ConverterDescriptor& descriptor();

  // The endpoint is base_url when non-empty, else url when non-empty, else
  // DEFAULT_PROSA_STT_BASE_URL, kept as written; the key's transport is
  // checked at each request. ValueError for a polling_interval below
  // MIN_POLLING_INTERVAL (the setter's message) or a timeout that is not
  // positive. Sends nothing.
  explicit ASRBasedProsaAudioToText(ProsaOptions options);

  std::string api_key;
  std::string url;
  std::string model;
  double timeout;

  std::int64_t polling_interval() const noexcept { return polling_interval_.load(); }
  // ValueError "Polling interval must be an int with minimum value of 5" for
  // anything but an int of at least MIN_POLLING_INTERVAL (bool, float, text
  // and None included); the interval is then unchanged.
  void set_polling_interval(const core::Value& value);

  // The whole job for exactly one non-empty input (audio_base64 wins when
  // both are). ValueError "Either audio_base64 or audio_url must be
  // provided" for none; ValueError "Failed to get job ID from transcription
  // request. API response: <answer>" when the submit answer has no usable
  // "job_id" (the answer shown cut to 1,000 characters, the key masked);
  // TimeoutError naming the job when it is still incomplete `timeout`
  // seconds after the submit began, which bounds every exchange too; errors
  // of the polls pass unchanged.
  core::Task<std::vector<core::AudioTranscript>> _process_audio_transcription(
      std::optional<std::string> audio_base64 = std::nullopt, std::optional<std::string> audio_url = std::nullopt) const;
  // One submit; its decoded answer whatever the status. ValueError when the
  // endpoint may not carry the key (https, or http to a loopback host only)
  // and for missing inputs as above; RuntimeError for a body that is not JSON.
  core::Task<core::Json> _submit_stt_request(std::optional<std::string> audio_base64 = std::nullopt,
                                             std::optional<std::string> audio_url = std::nullopt) const;
  // One poll: the complete job, or absent while it is pending (any status
  // but 200, 401, 403 and 404; or another "status"). RuntimeError naming
  // the job for 401, 403, 404 and a "status" of "failed" or "error", and for
  // a 200 body that is not JSON; KeyError 'status' for one without it.
  core::Task<std::optional<core::Json>> _query_stt_result(std::string job_id) const;
  // The segments of a complete job ordered by channel, then start time
  // (stable), without channels whose whole text repeats a lower channel's.
  // RuntimeError for data that is not a list of segment objects or members
  // of the wrong type.
  static std::vector<core::AudioTranscript> _result_to_audio_transcript(const core::Json& result);
  // True for a URL with scheme https (any letter case) and a network location.
  static bool _is_valid_url(std::string_view audio_source);

 protected:
  // Bytes, an audio file path, base64 text (sent as written) or an https
  // URL, in that order; ValueError "Unsupported audio source" for anything
  // else that is text, TypeError for other values. Options are ignored.
  core::Task<std::vector<core::AudioTranscript>> _convert(core::Value audio_source, core::Options options) override;

 private:
  struct JobInput {
    std::optional<std::string> audio_base64;
    std::optional<std::string> audio_url;
  };
  // The blocking source checks of _convert.
  JobInput _job_input(const core::Value& audio_source) const;
  // The exchanges of _submit_stt_request and _query_stt_result, each given
  // at most `seconds`.
  core::Task<core::Json> submit(std::optional<std::string> audio_base64, std::optional<std::string> audio_url,
                                double seconds) const;
  // A poll's answer is read with `keep`, which must keep "status".
  core::Task<std::optional<core::Value>> query(std::string job_id, double seconds,
                                               const core::JsonSelection& keep) const;
  // A peer's text fit for a message or a log line: the key masked, cut.
  std::string shown(std::string_view text) const;

  std::atomic<std::int64_t> polling_interval_;
};

// The converter's second name.
using ProsaAudioToText = ASRBasedProsaAudioToText;

// Emits the deprecation warning of the constructor's `url` option.
void _warn_deprecated_url_parameter();

namespace detail {

// How the poll loop tells time and pauses; each job takes the one current
// when it starts. Tests replace it so that no test waits for a pause.
struct PollTiming {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<core::Task<void>(std::chrono::duration<double>)> pause;
};
// Installs `timing` (empty members: the steady clock and core::sleep) and
// returns the previous one. Thread-safe.
PollTiming set_poll_timing(PollTiming timing);

// ValueError unless `url` is https, or http to a loopback host.
void check_key_transport(const std::string& url);

}  // namespace detail

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr
