// The model commands: caption-image, transcribe and caption-video, each
// built from the library's entry points with the model id given.
#pragma once

#include <string_view>

#include "command_line.h"
#include "progress.h"
#include "quor/core/task.h"
#include "quor/core/value.h"

namespace quor::cli {

// A model id given to `option` of a provider the commands serve ("openai", "openai-chat-
// completions", "google"); UsageError otherwise, with the library's
// (redacted) message for an id it cannot read.
void check_model_id(std::string_view model_id, std::string_view option = "--model");

// The result record's JSON (see result_json). The library's errors pass.
core::Task<core::Json> run_caption_image(CommandLine line, const Progress& progress);
// A video first has its audio extracted as WAV.
core::Task<core::Json> run_transcribe(CommandLine line, const Progress& progress);
// With --transcriber, the hybrid captioner's "e2e_audio_driven" preset with
// the LM captioner added.
core::Task<core::Json> run_caption_video(CommandLine line, const Progress& progress);

}  // namespace quor::cli
