#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"

#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/regex.h"
#include "quor/core/text.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/multimodal/utils/source_utils.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::transcript_fetch {
namespace {

using clients::youtube::CouldNotRetrieveTranscript;

constexpr const char* kBytesRefused =
    "Bytes are not supported as audio source for FetchBasedYouTubeAudioToText. Please provide a YouTube URL.";
constexpr const char* kNoSuitableTranscript =
    "No suitable transcript found - either no transcripts are available in preferred languages, or "
    "auto-generated/non-preferred language transcripts are disabled in settings";
constexpr const char* kExtractorName = "yt-dlp";

// Unanchored and case-sensitive; \w takes letters and digits of any script.
const core::Regex& direct_link_pattern() {
  static const core::Regex pattern(R"((?:youtube\.com/(?:watch\?v=|embed/|v/|e/|shorts/)|youtu\.be/)([\w-]{11}))",
                                   core::Regex::UNICODE);
  return pattern;
}

const core::Regex& query_link_pattern() {
  static const core::Regex pattern(R"(youtube\.com/.*[?&]v=([\w-]{11}))", core::Regex::UNICODE);
  return pattern;
}

core::Value text_list(const std::vector<std::string>& items) {
  core::List list;
  for (const std::string& item : items) list.emplace_back(item);
  return core::Value(std::move(list));
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
  for (const std::string& i : items)
    if (i == item) return true;
  return false;
}

std::optional<std::string> first_preferred(const std::vector<std::string>& preferred,
                                           const std::vector<std::string>& available) {
  for (const std::string& code : preferred)
    if (contains(available, code)) return code;
  return std::nullopt;
}

}  // namespace

FetchBasedYouTubeAudioToText::FetchBasedYouTubeAudioToText(YouTubeTranscriptOptions options)
    : preferred_lang_ids(options.preferred_lang_ids && !options.preferred_lang_ids->empty()
                             ? std::move(*options.preferred_lang_ids)
                             : std::vector<std::string>{"id", "en"}),
      allow_non_preferred_lang_ids(options.allow_non_preferred_lang_ids),
      allow_auto_generated_transcripts(options.allow_auto_generated_transcripts),
      proxy(std::move(options.proxy)) {
  core::check_optional_packages(std::string(YOUTUBE_TRANSCRIPT_CLIENT_MODULE), "audio");
  clients::youtube::TranscriptClientOptions client_options;
  if (proxy && !proxy->empty()) client_options.https_proxy = *proxy;
  youtube_transcript_api = std::make_shared<clients::youtube::TranscriptClient>(std::move(client_options));
}

core::Task<std::vector<core::AudioTranscript>> FetchBasedYouTubeAudioToText::_convert(core::Value audio_source,
                                                                                      core::Options) {
  _logger().debug("Converting YouTube URL: %s", audio_source.is_str() ? utils::loggable_source(audio_source.as_str())
                                                                      : detail::shown_audio_source(audio_source));
  if (audio_source.is_bytes()) throw core::ValueError(kBytesRefused);
  if (!audio_source.is_str()) throw core::TypeError("audio_source must be a YouTube URL text");
  std::string link = audio_source.as_str();
  // The three outside calls block; they run in order on the worker pool.
  auto steps = [this, link = std::move(link)] {
    std::string video_id = _extract_video_id(link);
    _logger().debug("Extracted video ID: %s", video_id);
    const Tracks tracks = list_tracks(video_id);
    std::string lang_id = select_lang_id(tracks);
    _logger().debug("Selected language ID: %s", lang_id);
    return transcript_of(video_id, lang_id, &tracks);
  };
  co_return co_await core::asyncify(std::move(steps));
}

std::string FetchBasedYouTubeAudioToText::_extract_video_id(std::string_view audio_source) const {
  std::string extractor_error;
  // Only YouTube's own links go to the extractor; anything else is read by
  // the link patterns alone, so no other site's page is ever fetched.
  if (utils::is_youtube_url(audio_source)) {
    std::optional<std::string> extractor_proxy;
    if (proxy && !proxy->empty()) extractor_proxy = proxy;
    try {
      return utils::get_youtube_video_id(std::string(audio_source), extractor_proxy);
    } catch (const core::ImportError& e) {
      _logger().debug(std::string(kExtractorName) + " unavailable, trying regex fallback: %s", std::string(e.what()));
    } catch (const utils::YouTubeDownloadError& e) {
      extractor_error = e.what();
      _logger().debug(std::string(kExtractorName) + " failed to extract video ID, trying regex fallback. Error: %s",
                      extractor_error);
    }
  }
  for (const core::Regex* pattern : {&direct_link_pattern(), &query_link_pattern()})
    if (auto match = pattern->search(audio_source)) return std::string(match->group(1));

  std::string message =
      "Unable to identify video ID from the provided YouTube URL: " + utils::loggable_source(audio_source) + ".";
  if (!extractor_error.empty()) message += " " + std::string(kExtractorName) + " error: " + extractor_error;
  throw core::ValueError(message);
}

FetchBasedYouTubeAudioToText::Tracks FetchBasedYouTubeAudioToText::list_tracks(const std::string& video_id) const {
  try {
    return youtube_transcript_api->list(video_id);
  } catch (const CouldNotRetrieveTranscript& e) {
    throw core::ValueError("Failed to fetch available transcripts - Video ID: " + video_id + ", Error: " + e.what(),
                           std::current_exception());
  }
}

std::string FetchBasedYouTubeAudioToText::_select_best_transcript_lang_id(const std::string& video_id) const {
  return select_lang_id(list_tracks(video_id));
}

std::string FetchBasedYouTubeAudioToText::select_lang_id(const Tracks& tracks) const {
  std::vector<std::string> manual, generated;
  for (const auto& track : tracks) (track.is_generated ? generated : manual).push_back(track.language_code);
  _logger().debug("Available manual language IDs: %s", text_list(manual));
  _logger().debug("Available auto generated language IDs: %s", text_list(generated));

  if (auto code = first_preferred(preferred_lang_ids, manual)) return *code;
  if (allow_non_preferred_lang_ids && !manual.empty()) return manual.front();
  if (!allow_auto_generated_transcripts) throw core::ValueError(kNoSuitableTranscript);
  if (auto code = first_preferred(preferred_lang_ids, generated)) return *code;
  if (allow_non_preferred_lang_ids && !generated.empty()) return generated.front();
  throw core::ValueError(kNoSuitableTranscript);
}

std::vector<core::AudioTranscript> FetchBasedYouTubeAudioToText::_get_transcript(const std::string& video_id,
                                                                                 const std::string& lang_id) const {
  return transcript_of(video_id, lang_id, nullptr);
}

std::vector<core::AudioTranscript> FetchBasedYouTubeAudioToText::transcript_of(const std::string& video_id,
                                                                               const std::string& lang_id,
                                                                               const Tracks* tracks) const {
  _logger().debug("Getting transcript for video ID: %s, language ID: %s", video_id, lang_id);
  clients::youtube::FetchedTranscript fetched;
  try {
    fetched = tracks ? youtube_transcript_api->fetch(video_id, {lang_id}, *tracks)
                     : youtube_transcript_api->fetch(video_id, {lang_id});
  } catch (const CouldNotRetrieveTranscript& e) {
    throw core::ValueError("Failed to fetch transcript - Video ID: " + video_id + ", Language: " + lang_id +
                               ", with error: " + e.what(),
                           std::current_exception());
  }
  _logger().debug("Successfully fetched transcript with %d snippets", static_cast<std::int64_t>(fetched.snippets.size()));
  std::vector<core::AudioTranscript> segments;
  segments.reserve(fetched.snippets.size());
  for (auto& snippet : fetched.snippets)
    segments.push_back({.text = std::move(snippet.text),
                        .start_time = snippet.start,
                        .end_time = snippet.start + snippet.duration,
                        .lang_id = lang_id});
  return segments;
}

const ConverterDescriptor& FetchBasedYouTubeAudioToText::descriptor() {
  static const ConverterDescriptor d{
      .name = "FetchBasedYouTubeAudioToText",
      .path = "quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.transcript_fetch.youtube_transcript_audio_to_text.FetchBasedYouTubeAudioToText",
      .init_args = {"self", "preferred_lang_ids", "allow_non_preferred_lang_ids", "allow_auto_generated_transcripts",
                    "proxy"},
      .factory = [](core::Options options) -> ConverterPtr {
        const ConstructorArgs args(descriptor(), std::move(options));
        YouTubeTranscriptOptions o;
        args.read("preferred_lang_ids", o.preferred_lang_ids);
        args.read("allow_non_preferred_lang_ids", o.allow_non_preferred_lang_ids);
        args.read("allow_auto_generated_transcripts", o.allow_auto_generated_transcripts);
        args.read("proxy", o.proxy);
        return std::make_shared<FetchBasedYouTubeAudioToText>(std::move(o));
      }};
  return d;
}

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::transcript_fetch
