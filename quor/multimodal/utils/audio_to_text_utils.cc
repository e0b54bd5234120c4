#include "quor/multimodal/utils/audio_to_text_utils.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/imports.h"
#include "quor/core/logging.h"
#include "quor/core/parse_json.h"
#include "quor/core/process.h"
#include "quor/core/regex.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/utils/sndfile_memory.h"
#include "quor/multimodal/utils/source_utils.h"

namespace quor::multimodal::utils {
namespace {

namespace fs = std::filesystem;
using core::Bytes;

core::Logger& logger() {
  static const auto log = core::LoggerManager().get_logger("quor_multimodal.utils.audio_to_text_utils");
  return *log;
}

std::string youtube_tool_program() {
  const char* configured = std::getenv(std::string(YOUTUBE_DOWNLOAD_TOOL_ENV).c_str());
  return configured && *configured ? configured : "yt-dlp";
}

double youtube_tool_timeout() {
  const char* configured = std::getenv(std::string(YOUTUBE_DOWNLOAD_TIMEOUT_ENV).c_str());
  if (configured == nullptr || *configured == '\0') return DEFAULT_YOUTUBE_DOWNLOAD_TIMEOUT;
  char* end = nullptr;
  const double seconds = std::strtod(configured, &end);
  if (*end != '\0' || !std::isfinite(seconds) || seconds <= 0) return DEFAULT_YOUTUBE_DOWNLOAD_TIMEOUT;
  return seconds;
}

// The tool fetches with its own HTTP stack, which also follows redirects to
// ftp; sending ftp through a proxy that cannot be reached keeps it on http(s)
// unless no_proxy exempts the host.
constexpr const char* kNoFtp = "http://127.0.0.1:0";

// Keeps the tool's configuration files and user plugins out: --ignore-config
// covers the files, a private home and no user site packages the plugins. The
// proxy goes by environment, where the process list does not show its
// password and where it cannot exempt ftp from the dead end above.
std::vector<std::pair<std::string, std::string>> youtube_tool_env(const std::string& home,
                                                                  const std::string& proxy) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home},          {"XDG_CONFIG_HOME", home}, {"PYTHONNOUSERSITE", "1"}, {"PYTHONPATH", ""},
      {"PYTHONSAFEPATH", "1"}, {"ftp_proxy", kNoFtp},    {"FTP_PROXY", kNoFtp},
  };
  if (!proxy.empty()) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) env.emplace_back(name, proxy);
  }
  return env;
}

void register_probes() {
  static std::once_flag once;
  std::call_once(once, [] {
    core::register_package_probe(std::string(SOUNDFILE_MODULE), [] { return true; });
    core::register_package_probe(std::string(YOUTUBE_DOWNLOAD_MODULE), [] {
      return core::find_program(youtube_tool_program()).has_value();
    });
  });
}

// Error texts can quote a link with its password or signature.
std::string error_text(const std::exception& e) { return core::redact_urls_in(e.what()); }

// libsndfile's major formats under the short labels callers key on.
std::optional<std::string> major_format_label(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: return "wav";
    case SF_FORMAT_AIFF: return "aiff";
    case SF_FORMAT_AU: return "au";
    case SF_FORMAT_RAW: return "raw";
    case SF_FORMAT_PAF: return "paf";
    case SF_FORMAT_SVX: return "svx";
    case SF_FORMAT_NIST: return "nist";
    case SF_FORMAT_VOC: return "voc";
    case SF_FORMAT_IRCAM: return "ircam";
    case SF_FORMAT_W64: return "w64";
    case SF_FORMAT_MAT4: return "mat4";
    case SF_FORMAT_MAT5: return "mat5";
    case SF_FORMAT_PVF: return "pvf";
    case SF_FORMAT_XI: return "xi";
    case SF_FORMAT_HTK: return "htk";
    case SF_FORMAT_SDS: return "sds";
    case SF_FORMAT_AVR: return "avr";
    case SF_FORMAT_WAVEX: return "wavex";
    case SF_FORMAT_SD2: return "sd2";
    case SF_FORMAT_FLAC: return "flac";
    case SF_FORMAT_CAF: return "caf";
    case SF_FORMAT_WVE: return "wve";
    case SF_FORMAT_OGG: return "ogg";
    case SF_FORMAT_MPC2K: return "mpc2k";
    case SF_FORMAT_RF64: return "rf64";
    case SF_FORMAT_MPEG: return "mp3";
    default: return std::nullopt;
  }
}

constexpr sf_count_t kChunkFrames = 16384;

// Replaces every occurrence of `secret` so tool output can be logged safely.
std::string without(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
    text.replace(at, secret.size(), "REDACTED");
  return text;
}

std::string last_line(const std::string& text) {
  std::string trimmed = core::py_rstrip(text);
  auto nl = trimmed.rfind('\n');
  return nl == std::string::npos ? trimmed : trimmed.substr(nl + 1);
}

bool is_inside(const fs::path& dir, const fs::path& candidate) {
  std::error_code ec;
  fs::path real_dir = fs::weakly_canonical(dir, ec);
  if (ec) return false;
  fs::path real = fs::weakly_canonical(candidate, ec);
  if (ec) return false;
  auto rel = real.lexically_relative(real_dir);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

std::string json_text(const core::Json& report, const char* key) {
  auto it = report.find(key);
  return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Runs the download tool on one link with `options`, in `folder` (its working
// directory and home), the link after "--" and the proxy by environment.
// Returns what it printed; a failed or timed-out run is a YouTubeDownloadError
// carrying its last error line without the proxy.
std::string run_youtube_tool(const std::string& program, const core::TempDir& folder, std::vector<std::string> options,
                             const std::string& link, const std::string& proxy) {
  std::vector<std::string> argv = {program, "--ignore-config"};
  argv.insert(argv.end(), std::make_move_iterator(options.begin()), std::make_move_iterator(options.end()));
  argv.push_back("--");
  argv.push_back(link);
  const double time_limit = youtube_tool_timeout();
  core::ProcessOptions run_options{.cwd = folder.path(),
                                   .extra_env = youtube_tool_env(folder.path(), proxy),
                                   .timeout_seconds = time_limit};
  core::ProcessResult run = core::run_process(argv, run_options);
  if (run.timed_out)
    throw YouTubeDownloadError("YouTube download tool did not finish within " + core::py_float_repr(time_limit) +
                               " seconds");
  if (run.exit_code != 0) throw YouTubeDownloadError(core::redact_urls_in(without(last_line(run.err), proxy)));
  return run.out;
}

}  // namespace

std::string _get_optional_audio_module(std::string_view module_name) {
  register_probes();
  core::check_optional_packages(std::string(module_name), "audio");
  if (module_name == YOUTUBE_DOWNLOAD_MODULE) {
    if (auto path = core::find_program(youtube_tool_program())) return *path;
    throw core::ImportError("The YouTube download tool is not installed; install the 'audio' extra.", "audio");
  }
  return sf_version_string();
}

bool is_binary_data_audio(const Bytes& audio_binary_data) {
  try {
    _get_optional_audio_module(SOUNDFILE_MODULE);
    detail::SndfileReader reader(audio_binary_data);
    std::vector<double> buffer(static_cast<std::size_t>(kChunkFrames) *
                               static_cast<std::size_t>(std::max(1, reader.info().channels)));
    while (reader.read_frames(buffer.data(), kChunkFrames) > 0) {
    }
    return true;
  } catch (const core::ImportError& e) {
    logger().debug("Audio validation unavailable because optional dependency is missing: %s", error_text(e));
  } catch (const std::exception& e) {
    logger().debug("The provided binary data is not a valid audio file with error: %s", error_text(e));
  }
  return false;
}

std::optional<Bytes> get_audio_from_file_path(const std::string& audio_source) {
  try {
    logger().debug("Attempting to read audio file from file path: %s", loggable_source(audio_source));
    Bytes data = core::read_file(audio_source, core::PathInErrors::OMITTED);
    if (is_binary_data_audio(data)) return data;
  } catch (const std::exception& e) {
    logger().debug("The provided audio source is not a valid audio file path with error: %s", error_text(e));
  }
  return std::nullopt;
}

std::optional<Bytes> get_audio_from_base64(const std::string& audio_source) {
  try {
    // The text itself can be megabytes of payload: log its size, not its content.
    logger().debug("Attempting to decode base64 encoded audio string: %s",
                   "<" + std::to_string(audio_source.size()) + " characters>");
    Bytes data(core::base64_decode(audio_source));
    if (is_binary_data_audio(data)) return data;
  } catch (const std::exception& e) {
    logger().debug("The provided audio source is not a valid base64 encoded audio string with error: %s",
                   error_text(e));
  }
  return std::nullopt;
}

std::optional<Bytes> get_audio_from_downloadable_url(const std::string& audio_source, int timeout) {
  core::HttpResponse response;
  try {
    logger().debug("Attempting to download audio from downloadable URL: %s", loggable_source(audio_source));
    core::HttpRequest request;
    request.url = audio_source;
    request.timeout_seconds = timeout;
    request.max_body_bytes = max_download_bytes();
    response = core::http_send(request);
  } catch (const std::exception& e) {
    logger().debug("The provided audio source is not a valid downloadable URL with error: %s", error_text(e));
    return std::nullopt;
  }
  if (response.status == 200) {
    if (is_binary_data_audio(response.body)) return response.body;
    return std::nullopt;
  }
  logger().debug("Failed to download audio with response status code: %s", response.status);
  return std::nullopt;
}

namespace detail {

std::optional<Bytes> _download_audio_with_tool(const std::string& audio_source, const std::string& proxy_text) {
  const std::string program = _get_optional_audio_module(YOUTUBE_DOWNLOAD_MODULE);
  // A private folder per call: concurrent downloads of one video cannot
  // clash, and nothing is left behind whatever happens.
  core::TempDir download_dir("quor_youtube_");
  std::string out = run_youtube_tool(program, download_dir,
                                     {
                                         "--format", "mp3/bestaudio/best",
                                         "--no-playlist",
                                         "--output", download_dir.path() + "/%(id)s.%(ext)s",
                                         "--extract-audio", "--audio-format", "mp3",
                                         "--extractor-args", "youtube:player_client=android_vr",
                                         "--quiet", "--no-warnings", "--no-progress",
                                         "--no-simulate", "--print", "after_move:%()j",
                                     },
                                     audio_source, proxy_text);
  core::Json report = core::parse_json(last_line(out));
  if (!report.is_object()) throw core::TypeError("YouTube download report is not a mapping");

  const std::string video_id = json_text(report, "id");
  const core::Json* first_download = nullptr;
  if (auto it = report.find("requested_downloads"); it != report.end() && it->is_array() && !it->empty() &&
                                                    it->front().is_object())
    first_download = &it->front();
  std::string extension = first_download ? json_text(*first_download, "ext") : std::string();
  if (extension.empty()) extension = json_text(report, "ext");
  if (extension.empty()) extension = "mp3";
  if (video_id.empty()) {
    logger().debug("Failed to get video ID from YouTube URL: %s", loggable_source(audio_source));
    return std::nullopt;
  }

  // Read back the file the tool says it wrote, and only from our folder:
  // names from remote metadata never steer where we read.
  fs::path file = fs::path(download_dir.path()) / (video_id + "." + extension);
  std::string reported = first_download ? json_text(*first_download, "filepath") : std::string();
  if (reported.empty()) reported = json_text(report, "filepath");
  if (!reported.empty()) file = reported;
  if (!is_inside(download_dir.path(), file))
    throw core::ValueError("YouTube download tool reported a file outside its download folder");
  std::optional<Bytes> audio = get_audio_from_file_path(file.string());
  // A folder that cannot be removed is reported, but the audio already read still counts.
  std::error_code ec;
  fs::remove_all(download_dir.path(), ec);
  if (ec) logger().warning("Could not remove the YouTube download folder: %s", ec.message());
  return audio;
}

}  // namespace detail

std::optional<Bytes> get_audio_from_youtube_url(const std::string& audio_source,
                                                const std::optional<std::string>& proxy) {
  const std::string proxy_text = proxy.value_or("");
  try {
    logger().debug("Attempting to extract audio from YouTube URL: %s", loggable_source(audio_source));
    // The tool's generic extractor fetches any other link it is given, and
    // follows redirects to ftp or to internal hosts: only YouTube links go.
    if (!is_youtube_url(audio_source)) throw core::ValueError("The YouTube download takes only YouTube links");
    return detail::_download_audio_with_tool(audio_source, proxy_text);
  } catch (const std::exception& e) {
    logger().debug("The provided audio source is not a valid YouTube URL with error: %s",
                   without(error_text(e), proxy_text));
  }
  return std::nullopt;
}

Bytes resolve_audio_source(const core::Value& audio_source, const std::optional<std::string>& youtube_proxy_url) {
  if (audio_source.is_bytes()) {
    logger().debug("Audio source is raw bytes data.");
    return audio_source.as_bytes();
  }
  if (!audio_source.is_str())
    throw core::TypeError("audio_source must be text or bytes, not " + audio_source.type_name());
  const std::string& source = audio_source.as_str();

  auto found = [](const std::optional<Bytes>& b) { return b && !b->empty(); };
  if (auto data = get_audio_from_file_path(source); found(data)) {
    logger().debug("Audio source resolved as a file path: %s", loggable_source(source));
    return *data;
  }
  if (auto data = get_audio_from_base64(source); found(data)) {
    logger().debug("Audio source resolved as a base64-encoded string.");
    return *data;
  }
  if (auto data = get_audio_from_downloadable_url(source); found(data)) {
    logger().debug("Audio source resolved as a downloadable URL: %s", loggable_source(source));
    return *data;
  }
  if (auto data = get_audio_from_youtube_url(source, youtube_proxy_url); found(data)) {
    logger().debug("Audio source resolved as a YouTube URL: %s", loggable_source(source));
    return *data;
  }
  throw core::ValueError("Unsupported audio source: '" + core::redact_url(source) +
                         "'. Expected one of: raw bytes, file path, base64 string, downloadable URL, or YouTube URL.");
}

std::string get_youtube_video_id(const std::string& link, const std::optional<std::string>& proxy) {
  const std::string program = _get_optional_audio_module(YOUTUBE_DOWNLOAD_MODULE);
  const std::string proxy_text = proxy.value_or("");
  core::TempDir folder("quor_youtube_");
  std::string out = run_youtube_tool(program, folder,
                                     {"--skip-download", "--no-playlist", "--quiet", "--no-warnings",
                                      "--dump-single-json"},
                                     link, proxy_text);
  core::Json metadata = core::parse_json(last_line(out));
  if (!metadata.is_object()) throw core::ValueError("YouTube download tool printed no metadata object");
  auto id = metadata.find("id");
  if (id == metadata.end()) throw core::KeyError("'id'");
  if (!id->is_string()) throw core::TypeError("YouTube download tool reported a video id that is not text");
  return id->get<std::string>();
}

bool is_youtube_url(std::string_view source) {
  // "$" also matches before one final line break.
  static const core::Regex pattern("^(?:https?://)?(?:www\\.|m\\.)?(?:youtube\\.com|youtu\\.be)(?:/.*)?$",
                                   core::Regex::IGNORECASE);
  return pattern.search(source).has_value();
}

std::optional<std::string> detect_audio_format(const Bytes& audio_binary_data) {
  try {
    _get_optional_audio_module(SOUNDFILE_MODULE);
    detail::SndfileReader reader(audio_binary_data);
    if (auto label = major_format_label(reader.info().format)) {
      logger().debug("Detected audio format: %s", *label);
      return label;
    }
    logger().debug("Audio format attribute not found");
  } catch (const std::exception& e) {
    logger().debug("Failed to detect audio format with error: %s", error_text(e));
  }
  return std::nullopt;
}

std::string normalize_audio_format(std::string_view audio_format) {
  std::string lowered = core::unicode_lower(audio_format);
  if (auto name = AudioFormatConstants::FORMAT_ALIASES.get(lowered)) return std::string(*name);
  return lowered;
}

std::optional<std::string> infer_audio_format_from_path(std::string_view file_path) {
  std::string path = core::py_strip(file_path);
  std::string last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return std::nullopt;
  return normalize_audio_format(std::string_view(last).substr(dot + 1));
}

double get_audio_duration(const Bytes& audio_binary_data) {
  _get_optional_audio_module(SOUNDFILE_MODULE);
  detail::SndfileReader reader(audio_binary_data);
  return static_cast<double>(reader.info().frames) / static_cast<double>(reader.info().samplerate);
}

Bytes convert_audio_to_mono_flac(const Bytes& input_audio_bytes) {
  logger().debug("Converting audio to mono FLAC format");
  _get_optional_audio_module(SOUNDFILE_MODULE);
  detail::SndfileReader reader(input_audio_bytes);
  const int channels = std::max(1, reader.info().channels);
  detail::SndfileWriter writer(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, reader.info().samplerate);
  // Streamed in chunks: the same samples as mixing the whole stream at once,
  // without holding every decoded frame in memory.
  std::vector<double> frames(static_cast<std::size_t>(kChunkFrames) * static_cast<std::size_t>(channels));
  std::vector<double> mono(static_cast<std::size_t>(kChunkFrames));
  for (sf_count_t n; (n = reader.read_frames(frames.data(), kChunkFrames)) > 0;) {
    if (channels == 1) {
      writer.write_frames(frames.data(), n);
      continue;
    }
    for (sf_count_t i = 0; i < n; ++i) {
      const double* frame = frames.data() + i * channels;
      double sum = 0;
      for (int c = 0; c < channels; ++c) sum += frame[c];
      mono[static_cast<std::size_t>(i)] = sum / channels;
    }
    writer.write_frames(mono.data(), n);
  }
  Bytes out = writer.finish();
  logger().debug("Successfully converted audio to mono FLAC format");
  return out;
}

}  // namespace quor::multimodal::utils
