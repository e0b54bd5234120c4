// The fuzz entries: each takes any bytes and fails only by crashing (a
// sanitizer report, an uncaught exception or a trap on a broken invariant).
// fuzz_test.cc drives every entry over its corpus (corpus/<name>/) and seeded
// mutations of it in each test build; with QUOR_FUZZ=ON under clang each
// entry is also the LLVMFuzzerTestOneInput of a libFuzzer program <name>_fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quor::fuzz {

// A model's caption reply: lenient JSON, fenced blocks, safe YAML, both caption formatters.
int caption_reply(const std::uint8_t* data, std::size_t size);
// Media bytes: the content profile with rich facts, then the EXIF GPS position.
int media_profile(const std::uint8_t* data, std::size_t size);
// A Qwen3-ASR answer text, parsed at word and at segment granularity.
int qwen_answer(const std::uint8_t* data, std::size_t size);
// The body of a Whisper transcription answer, read as the client reads it and parsed.
int whisper_answer(const std::uint8_t* data, std::size_t size);
// YAML under small caps on size, depth and nodes.
int capped_yaml(const std::uint8_t* data, std::size_t size);

}  // namespace quor::fuzz
