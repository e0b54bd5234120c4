// Steps that more than one command takes: reading the input and taking the
// audio out of a video, each reported as a progress step.
#pragma once

#include <string>

#include "progress.h"
#include "quor/core/bytes.h"
#include "quor/core/task.h"
#include "quor/inference/schema/attachment.h"

namespace quor::cli {

// The whole file as a read-only mapping of its pages (a small file is read),
// taken on the worker pool; the file itself is never changed. Another
// program that truncates it while the Bytes lives ends this one (SIGBUS).
// FileNotFoundError, PermissionError or OSError "cannot read '<path>':
// <reason>" when it cannot be read or is no regular file.
core::Task<core::Bytes> read_input(std::string path, const Progress& progress);

// The audio track of `video` as a new attachment in `format` ("wav", "mp3",
// "ogg" or "m4a"), through the library's audio extraction processor; null
// when the video has no audio track. Audio is taken too: an "audio/" type
// of `video` is declared to the processor as "video/". Of several tracks the
// first is taken, and its progress line names it. The processor's errors pass.
core::Task<inference::AttachmentPtr> extract_audio(inference::AttachmentPtr video, std::string format,
                                                   const Progress& progress);

}  // namespace quor::cli
