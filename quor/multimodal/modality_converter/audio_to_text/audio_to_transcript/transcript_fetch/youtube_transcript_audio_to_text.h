// Transcripts of YouTube videos as the service publishes them: the video id
// from the link, a track chosen by language and kind, its snippets as timed
// segments. No audio is downloaded or sent anywhere.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/clients/youtube/transcript_client.h"
#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/transcript_fetch_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/converter_descriptor.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::transcript_fetch {

// The optional-package name of the transcript client (part of the "audio" extra).
inline constexpr std::string_view YOUTUBE_TRANSCRIPT_CLIENT_MODULE = "youtube_transcript_client";

struct YouTubeTranscriptOptions {
  // In order of preference; none or empty: {"id", "en"}.
  std::optional<std::vector<std::string>> preferred_lang_ids{};
  bool allow_non_preferred_lang_ids = false;
  bool allow_auto_generated_transcripts = false;
  // One proxy URL for the transcript client and the metadata extractor.
  std::optional<std::string> proxy{};
};

// Conversions run their three outside calls (metadata read, listing, fetch)
// one after another on the library's worker pool. One converter may serve
// concurrent conversions; its settings must not change while one runs.
class FetchBasedYouTubeAudioToText : public TranscriptFetchAudioToTranscript {
 public:
  // What the converter builder knows of this class: its name, class path,
  // constructor options and factories from named options.
  static const ConverterDescriptor& descriptor();

  // The ImportError of the package check when the transcript client is
  // unavailable; the settings are already set by then.
  explicit FetchBasedYouTubeAudioToText(YouTubeTranscriptOptions options = {});

  std::vector<std::string> preferred_lang_ids;
  bool allow_non_preferred_lang_ids;
  bool allow_auto_generated_transcripts;
  std::optional<std::string> proxy;
  // Built once; serves every listing and fetch.
  std::shared_ptr<clients::youtube::TranscriptClient> youtube_transcript_api;

  // The video id: from the metadata extractor for YouTube links, else (or
  // when the extractor is missing or fails) from the link patterns.
  // ValueError when none matches.
  std::string _extract_video_id(std::string_view audio_source) const;
  // The language code by the five ordered rules; ValueError when none fits
  // or the listing cannot be retrieved.
  std::string _select_best_transcript_lang_id(const std::string& video_id) const;
  // One segment per snippet, in order, tagged with `lang_id`.
  std::vector<core::AudioTranscript> _get_transcript(const std::string& video_id, const std::string& lang_id) const;

 protected:
  // Refuses Bytes (ValueError); extra options are ignored. The video's
  // tracks are listed once per conversion.
  core::Task<std::vector<core::AudioTranscript>> _convert(core::Value audio_source, core::Options options) override;

 private:
  using Tracks = std::vector<clients::youtube::TranscriptTrack>;
  Tracks list_tracks(const std::string& video_id) const;
  std::string select_lang_id(const Tracks& tracks) const;
  // _get_transcript, choosing from `tracks` when given, else from a fresh listing.
  std::vector<core::AudioTranscript> transcript_of(const std::string& video_id, const std::string& lang_id,
                                                   const Tracks* tracks) const;
};

// The converter's other names.
using TranscriptFetchBasedYouTubeAudioToText = FetchBasedYouTubeAudioToText;
using YouTubeTranscriptAudioToText = FetchBasedYouTubeAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::transcript_fetch
