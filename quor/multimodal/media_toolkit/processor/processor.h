// The processor package: the media toolkit contract, the processor families
// with selectable backends and their GStreamer backends. Exports, in order:
//   MediaToolkit                     The contract and class registry of every component.
//   BackendSelectableProcessor       The base of processor families with selectable backends.
//   ProcessorProcessConfig           The marker base of per-call configuration records.
//   GST_AVAILABLE                    Whether GStreamer 1.0 can be used in this process.
//   GstBaseConfig                    The stable configuration of every GStreamer processor.
//   BaseGstreamerProcessor           The abstract GStreamer processor base.
//   AudioExtractionProcessor         The audio extraction family base.
//   GstAudioExtractionConfig         Its GStreamer backend's stable configuration.
//   GstAudioExtractionProcessConfig  Its GStreamer backend's per-call configuration.
//   GstAudioExtractionProcessor      Its GStreamer backend.
//   FrameSamplingProcessor           The frame sampling family base.
//   GstFrameSamplingConfig           Its GStreamer backend's stable configuration.
//   GstFrameSamplingProcessConfig    Its GStreamer backend's per-call configuration.
//   GstFrameSamplingProcessor        Its GStreamer backend.
//   VideoClipProcessor               The video clip family base.
//   GstVideoClipConfig               Its GStreamer backend's stable configuration.
//   GstVideoClipProcessConfig        Its GStreamer backend's per-call configuration.
//   GstVideoClipProcessor            Its GStreamer backend.
// Including it registers nothing by itself: the library's classes are
// registered on the first registry use (media_toolkit/registration.h).
#pragma once

#include "quor/multimodal/media_toolkit/media_toolkit.h"
#include "quor/multimodal/media_toolkit/processor/audio_extraction_processor/audio_extraction_processor.h"
#include "quor/multimodal/media_toolkit/processor/backend_selectable_processor.h"
#include "quor/multimodal/media_toolkit/processor/backends/backends.h"
#include "quor/multimodal/media_toolkit/processor/frame_sampling_processor/frame_sampling_processor.h"
#include "quor/multimodal/media_toolkit/processor/video_clip_processor/video_clip_processor.h"

namespace quor::multimodal::media_toolkit::processor {

using media_toolkit::MediaToolkit;
using backends::BaseGstreamerProcessor;
using backends::GST_AVAILABLE;
using backends::GstBaseConfig;
using backends::ProcessorProcessConfig;

}  // namespace quor::multimodal::media_toolkit::processor
