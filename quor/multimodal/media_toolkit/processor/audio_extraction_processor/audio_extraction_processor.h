// The audio extraction family. Exports, in order:
//   AudioExtractionProcessor         The abstract family base.
//   GstAudioExtractionConfig         The GStreamer backend's stable configuration.
//   GstAudioExtractionProcessConfig  Its per-call configuration.
//   GstAudioExtractionProcessor      The GStreamer backend, the family default.
#pragma once

#include "quor/multimodal/media_toolkit/processor/audio_extraction_processor/base.h"
#include "quor/multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"
