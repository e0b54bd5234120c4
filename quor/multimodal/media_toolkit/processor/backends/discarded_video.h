// A run that only discards its video should pay next to nothing for it.
#pragma once

#include <gst/gst.h>

namespace quor::multimodal::media_toolkit::processor::backends {

// Sets up `dbin`, the decodebin of `pipeline`, for a run whose video pads all
// go to fakesinks:
// - discarded video is exposed as the demuxer gives it, neither parsed nor
//   decoded, which would cost a thread's worth of work per frame;
// - every demuxer that joins the pipeline, at any depth, passes only the
//   first buffer of each video stream, enough for its caps and for its sink
//   to preroll. Each further frame would cross decodebin's multiqueue, a
//   thread hand-off, only to reach the fakesink.
// Audio and other streams are untouched. Call before the pipeline starts.
void discard_video_early(GstElement* pipeline, GstElement* dbin);

}  // namespace quor::multimodal::media_toolkit::processor::backends
