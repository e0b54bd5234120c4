// Unified schema exports for quor_multimodal.
//
// Re-exports all data models and result schemas used by modality converters
// and transformers, as one entry point for all schema types:
//   TextResult            Base result for text extraction operations.
//   CaptionResult         Result of a captioning operation.
//   Caption               Input schema for captioning operations.
//   OcrResult             Structured result of an OCR operation.
//   Mermaid               Additional metadata for mermaid generation.
//   AudioTranscript       Timestamped audio transcript segment.
//   Keyframe              Extracted video keyframe.
//   VideoSegment          Video segment information (offered as Segment).
//   VideoCaptionMetadata  Metadata for video captioning.
//   VideoCaptionResult    Deprecated alias of VideoCaptionMetadata.
// AudioTranscriptMetadata is reached through schema/audio_transcript_result.h.
#pragma once

#include "quor/core/schema/multimodal.h"
#include "quor/multimodal/schema/caption.h"
#include "quor/multimodal/schema/caption_result.h"
#include "quor/multimodal/schema/mermaid.h"
#include "quor/multimodal/schema/ocr_result.h"
#include "quor/multimodal/schema/text_result.h"
#include "quor/multimodal/schema/video_caption_result.h"

namespace quor::multimodal::schema {

using core::AudioTranscript;
using core::Keyframe;
using core::VideoCaptionMetadata;
using core::VideoSegment;
// The same record type as VideoSegment, not a copy.
using Segment = core::VideoSegment;

}  // namespace quor::multimodal::schema
