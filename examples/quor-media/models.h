// The model commands: caption-image, transcribe and caption-video, each
// built from the library's entry points with the model id given.
#pragma once

#include "command_line.h"
#include "library_log.h"
#include "progress.h"
#include "quor/core/task.h"
#include "quor/core/value.h"

namespace quor::cli {

// Checks a model command before anything runs: --model and --transcriber
// must name a provider the commands serve ("openai", "openai-chat-
// completions", "google"), and the key such an id takes from the
// environment must be set. UsageError naming the option or the variable;
// the library's (redacted) message for an id it cannot read.
void check_model_command(const CommandLine& line);

// The result record's JSON (see result_json). The library's errors pass; an
// empty result after the library logged a failure is a RuntimeError giving
// that failure's reason.
core::Task<core::Json> run_caption_image(CommandLine line, const Progress& progress, const LibraryLog& log);
// A video's audio, and audio libsndfile cannot read, is first extracted as WAV.
core::Task<core::Json> run_transcribe(CommandLine line, const Progress& progress, const LibraryLog& log);
// With --transcriber, the hybrid captioner's "e2e_audio_driven" preset with
// the LM captioner added.
core::Task<core::Json> run_caption_video(CommandLine line, const Progress& progress, const LibraryLog& log);

}  // namespace quor::cli
