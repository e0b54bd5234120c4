// The video clip family. Exports, in order:
//   VideoClipProcessor         The abstract family base.
//   GstVideoClipConfig         The GStreamer backend's stable configuration.
//   GstVideoClipProcessConfig  Its per-call configuration.
//   GstVideoClipProcessor      The GStreamer backend, the family default.
#pragma once

#include "quor/multimodal/media_toolkit/processor/video_clip_processor/base.h"
#include "quor/multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"
