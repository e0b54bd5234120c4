// The shared GStreamer infrastructure of the processor families. Exports, in order:
//   DEFAULT_TIMEOUT_SECONDS  The default pipeline time-out, 300 seconds.
//   GST_AVAILABLE            Whether GStreamer 1.0 can be used in this process.
//   GstBaseConfig            The stable configuration of every GStreamer processor.
//   BaseGstreamerProcessor   The abstract GStreamer processor base.
//   EncoderFormatInfo        A chosen encoder with its muxer, extension and MIME type.
#pragma once

#include "quor/multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"
#include "quor/multimodal/media_toolkit/processor/backends/process_config.h"
