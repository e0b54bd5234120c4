// quor-media prepare: profiles the input and, for a video, extracts its
// audio, samples its frames and cuts fixed-length segments into a folder
// (an audio input gets its audio re-encoded), with a summary of what was
// written.
#pragma once

#include "command_line.h"
#include "progress.h"
#include "quor/core/task.h"
#include "quor/core/value.h"

namespace quor::cli {

// The summary, also written as summary.json in the output folder: the
// profile with rich facts, every output (file, MIME type, size, and the
// frame rate or window) and, under "skipped", why a step wrote nothing. An
// audio input gets its audio in the asked format; segments and frames are
// for video. The library's errors pass; a failure or CancelledError leaves
// the folder as it was.
core::Task<core::Json> run_prepare(CommandLine line, const Progress& progress);

}  // namespace quor::cli
