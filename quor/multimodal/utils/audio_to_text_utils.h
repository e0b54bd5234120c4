// Audio sources for the transcription converters: resolving a source into
// audio bytes, downloading YouTube audio, detecting formats, measuring
// duration and converting to mono FLAC. Everything here is synchronous.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quor/core/bytes.h"
#include "quor/core/exceptions.h"
#include "quor/core/value.h"

namespace quor::multimodal::utils {

// Component names of the optional "audio" extra.
inline constexpr std::string_view SOUNDFILE_MODULE = "soundfile";
inline constexpr std::string_view YOUTUBE_DOWNLOAD_MODULE = "yt_dlp";
// Environment variable naming the YouTube download program (default: yt-dlp on PATH).
inline constexpr std::string_view YOUTUBE_DOWNLOAD_TOOL_ENV = "QUOR_YT_DLP";
// Environment variable bounding one run of the download program, in seconds
// (a positive number; else DEFAULT_YOUTUBE_DOWNLOAD_TIMEOUT). At the limit the
// program and everything it started are killed.
inline constexpr std::string_view YOUTUBE_DOWNLOAD_TIMEOUT_ENV = "QUOR_YT_DLP_TIMEOUT";
inline constexpr double DEFAULT_YOUTUBE_DOWNLOAD_TIMEOUT = 600;

// Bytes pass unchanged; text is tried as a file path, strict base64, a
// downloadable link and a YouTube link, in that order, each validated by
// decoding. ValueError when nothing yields audio; TypeError for other values.
core::Bytes resolve_audio_source(const core::Value& audio_source,
                                 const std::optional<std::string>& youtube_proxy_url = std::nullopt);

// Whole text shaped like a YouTube link (youtube.com or youtu.be).
bool is_youtube_url(std::string_view source);

// Regular files only (see core::read_file).
std::optional<core::Bytes> get_audio_from_file_path(const std::string& audio_source);
std::optional<core::Bytes> get_audio_from_base64(const std::string& audio_source);
// The body is bounded by max_download_bytes() (QUOR_MAX_DOWNLOAD_BYTES).
std::optional<core::Bytes> get_audio_from_downloadable_url(const std::string& audio_source, int timeout = 60);
// Downloads the link's audio track as MP3 with the YouTube download tool.
// Only links is_youtube_url accepts reach the tool (any other link would go
// to its generic extractor), which runs without configuration files or user
// plugins, in its private folder, within the YOUTUBE_DOWNLOAD_TIMEOUT_ENV
// bound. Never raises for a failed download: logs at debug and returns absent.
std::optional<core::Bytes> get_audio_from_youtube_url(const std::string& audio_source,
                                                      const std::optional<std::string>& proxy = std::nullopt);

// A run of the YouTube download tool that failed or ran out of time. The
// message is the tool's own last error line (empty when it printed none),
// with the proxy removed and links redacted.
class YouTubeDownloadError : public virtual core::RuntimeError {
 public:
  explicit YouTubeDownloadError(std::string message) : core::Exception(std::move(message)) {}
  std::string type_name() const override { return "YouTubeDownloadError"; }
};

// The video id the download tool reads from the link's metadata, without
// downloading, under the same run rules as get_audio_from_youtube_url. Only
// callers decide which links to pass. ImportError when the tool is missing,
// YouTubeDownloadError for a failed run, KeyError when the metadata has no "id".
std::string get_youtube_video_id(const std::string& link, const std::optional<std::string>& proxy = std::nullopt);

// True when libsndfile opens and decodes the bytes to their last frame.
bool is_binary_data_audio(const core::Bytes& audio_binary_data);

// Checks that a component of the "audio" extra is installed and returns its
// location (the program path of the download tool, the library's name for
// libsndfile). ImportError naming the extra when it is missing.
std::string _get_optional_audio_module(std::string_view module_name);

// Lower-case container label ("wav", "flac", "ogg", "mp3", ...), or absent.
std::optional<std::string> detect_audio_format(const core::Bytes& audio_binary_data);
// Lower-cases and folds the aliases "mpeg" -> "mp3" and "oga" -> "ogg".
std::string normalize_audio_format(std::string_view audio_format);
// The normalised label from the path's last extension, or absent.
std::optional<std::string> infer_audio_format_from_path(std::string_view file_path);
// Frame count over sample rate, in seconds.
double get_audio_duration(const core::Bytes& audio_binary_data);
// One channel (the mean of all channels), FLAC with 24-bit samples, same rate.
core::Bytes convert_audio_to_mono_flac(const core::Bytes& input_audio_bytes);

namespace detail {

// The download of get_audio_from_youtube_url for any link it is given: the
// audio read back, or absent when the tool's report has no video id. Raises
// what the run or the read-back raises. Callers decide which links to pass.
std::optional<core::Bytes> _download_audio_with_tool(const std::string& audio_source, const std::string& proxy_text);

}  // namespace detail
}  // namespace quor::multimodal::utils
