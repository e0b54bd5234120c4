// Old location of the YouTube transcript fetcher, kept for older code; it offers the
// same names as audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"

namespace quor::multimodal::modality_converter::audio_to_text::youtube_transcript_audio_to_text {

using audio_to_transcript::transcript_fetch::FetchBasedYouTubeAudioToText;
using audio_to_transcript::transcript_fetch::TranscriptFetchBasedYouTubeAudioToText;
using audio_to_transcript::transcript_fetch::YouTubeTranscriptAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::youtube_transcript_audio_to_text
