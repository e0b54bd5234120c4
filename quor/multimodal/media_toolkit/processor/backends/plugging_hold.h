// Keeps an error of an element decodebin is plugging from being lost.
#pragma once

#include <gst/gst.h>

namespace quor::multimodal::media_toolkit::processor::backends {

// While decodebin tries an element it keeps the element's state locked and
// drops the element's errors, so that a failed candidate can give way to the
// next one. It starts the element (PAUSED) before it stops dropping: a
// demuxer that pulls its input on its own thread can read a broken file and
// post its error in between, and the run then waits for a stream that never
// comes. Every element a decodebin inside `bin` plugs therefore has its first
// input, pulled or pushed on another thread than decodebin's, held until
// decodebin has handed its state back. Call before `bin` starts.
void hold_pulls_while_plugging(GstElement* bin);

}  // namespace quor::multimodal::media_toolkit::processor::backends
