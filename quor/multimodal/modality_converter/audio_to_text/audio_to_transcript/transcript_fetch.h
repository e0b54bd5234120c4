// The transcript-fetch converters: the public names of the transcript_fetch
// package, in its declared order.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/transcript_fetch_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"

// FetchBasedYouTubeAudioToText, TranscriptFetchAudioToTranscript,
// TranscriptFetchBasedYouTubeAudioToText and YouTubeTranscriptAudioToText are
// declared in quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::transcript_fetch
// by the two headers above.
