// Runs every fuzz entry over its corpus (corpus/<name>/, read from the source
// folder the tests run in) and over seeded mutations of it, so that each test
// build (under ASan and UBSan) covers what a fuzzer starts from. A failure is
// a sanitizer report, a crash or a trap, not an assertion.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz/entries.h"
#include "quor/core/tempfile.h"

using namespace std::string_literals;

namespace quor::fuzz {
namespace {

struct Entry {
  const char* name;
  int (*run)(const std::uint8_t*, std::size_t);
  // Pieces that steer mutations towards the readers' interesting states.
  std::vector<std::string> tokens;
  // Large extremes the mutations rarely reach.
  std::vector<std::string> extremes;
  int rounds;
};

std::string nul() { return std::string(1, '\0'); }

const Entry kEntries[] = {
    {"caption_reply",
     caption_reply,
     {"```", "```json\n", "```yaml\n", "{", "}", "[", "]", "\"", "'", ",", ":", "...", "\\u", "\\", "\n", "&a ", "*a",
      "!!", "- ", "? ", "#", "\xE2\x80\xA6", "\xFF", nul()},
     {std::string(100000, '['), std::string(100000, '{'), "k: " + std::string(3000, '['), std::string(5000, '`')},
     15000},
    {"media_profile",
     media_profile,
     {"\xFF\xD8\xFF", "\x89PNG\r\n\x1A\n", "RIFF", "WEBP", "ftyp", "moov", "mdat", "\x1A\x45\xDF\xA3", "\x42\x86",
      "\x18\x53\x80\x67", "Exif\0\0"s, "GPS", "II*\0"s, "MM\0*"s, "\x47", nul(), "\xFF\xFF\xFF\xFF"},
     {std::string(188 * 400, '\x47')},
     1500},
    {"qwen_answer",
     qwen_answer,
     {"<|language|>", "<|text|>", "<|timestamps|>", "<|", "|>", "<", "0", "1.5", ".", " ", "\n", "English", "é"},
     {"<|timestamps|>" + std::string(1 << 20, '<'), "<|timestamps|><|0|>" + std::string(1 << 20, 'a')},
     15000},
    {"whisper_answer",
     whisper_answer,
     {"{", "}", "[", "]", "\"", ",", ":", "\"segments\"", "\"words\"", "\"text\"", "\"start\"", "\"end\"", "\"word\"",
      "\"language\"", "\"audio_transcripts\"", "null", "true", "1e400", "-0", "18446744073709551616", "\"\\ud800\""},
     {std::string(100000, '['), "{\"segments\": [" + std::string(5000, '[')},
     8000},
    {"capped_yaml",
     capped_yaml,
     {"- ", ": ", "? ", "&a ", "*a", "!!str ", "!!map", "[", "]", "{", "}", ",", "\n", "  ", "---\n", "|\n", ">\n", "'",
      "\"", "#", "\r"},
     {"a: &a [x, x]\nb: &b [*a, *a]\nc: &c [*b, *b]\nd: [*c, *c]\n", std::string(3000, '['), std::string(4096, 'a')},
     15000},
};

std::vector<std::string> corpus(const char* name) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path("fuzz/corpus") / name))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> seeds;
  for (const auto& file : files) seeds.push_back(core::read_file(file.string()).str());
  return seeds;
}

std::string mutate(std::string text, const std::vector<std::string>& tokens, std::mt19937& rng) {
  const int edits = std::uniform_int_distribution<int>(1, 6)(rng);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    switch (rng() % 5) {
      case 0:  // insert a token
        text.insert(at, tokens[rng() % tokens.size()]);
        break;
      case 1:  // flip a bit
        if (!text.empty()) text[at % text.size()] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 2:  // delete a run
        if (!text.empty()) text.erase(at % text.size(), 1 + rng() % 8);
        break;
      case 3: {  // repeat a run, which nests brackets and repeats anchors
        if (text.empty()) break;
        const std::size_t from = rng() % text.size();
        const std::string run = text.substr(from, 1 + rng() % 32);
        for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) text.insert(at, run);
        break;
      }
      default:  // cut the end off, as a size or token limit does
        text.resize(at);
        break;
    }
  }
  return text;
}

void run(const Entry& entry, const std::string& input) {
  entry.run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

class FuzzEntry : public ::testing::TestWithParam<Entry> {};

TEST_P(FuzzEntry, CorpusAndExtremes) {
  const std::vector<std::string> seeds = corpus(GetParam().name);
  ASSERT_FALSE(seeds.empty()) << "no corpus for " << GetParam().name;
  for (const std::string& seed : seeds) run(GetParam(), seed);
  for (const std::string& extreme : GetParam().extremes) run(GetParam(), extreme);
}

TEST_P(FuzzEntry, SeededMutations) {
  const std::vector<std::string> seeds = corpus(GetParam().name);
  ASSERT_FALSE(seeds.empty());
  std::mt19937 rng(0x5eed);
  for (int round = 0; round < GetParam().rounds; ++round) {
    std::string input = seeds[rng() % seeds.size()];
    // Now and then start from a splice of two seeds.
    if (rng() % 4 == 0) input += seeds[rng() % seeds.size()];
    run(GetParam(), mutate(std::move(input), GetParam().tokens, rng));
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, FuzzEntry, ::testing::ValuesIn(kEntries),
                         [](const ::testing::TestParamInfo<Entry>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::fuzz
