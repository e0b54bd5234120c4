// The frame sampling family. Exports, in order:
//   FrameSamplingProcessor         The abstract family base.
//   GstFrameSamplingConfig         The GStreamer backend's stable configuration.
//   GstFrameSamplingProcessConfig  Its per-call configuration.
//   GstFrameSamplingProcessor      The GStreamer backend, the family default.
#pragma once

#include "quor/multimodal/media_toolkit/processor/frame_sampling_processor/base.h"
#include "quor/multimodal/media_toolkit/processor/frame_sampling_processor/gst_backend.h"
