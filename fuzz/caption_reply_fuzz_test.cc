// Runs the caption-reply fuzz entry over a seed corpus and seeded mutations of
// it, so every CI run (under ASan and UBSan) covers what a fuzzer would start
// from. A failure is a sanitizer report or a crash, not an assertion.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

const std::vector<std::string>& seeds() {
  static const std::vector<std::string> corpus = {
      "",
      R"({"captions": ["A cat on a mat", "A dog"]})",
      "```json\n{\n\"captions\": [\n\"one\",\n\"two\",\n...\n]\n}\n```",
      "Sure!\n```\n{'captions': ['it's red', \"b\",],}\n",
      "```yaml\nimage_type: Document\ntechnical_info:\n    machine_model: X1\n    defect_type: None\n```",
      "a: &a [x, x]\nb: [*a, *a]\nc: !!str 1\nd: 0x1F\ne: .inf\n",
      "{\"a\": \"\\ud83d\\ude00\\u00e9\", \"b\": [1e400, -0, 9223372036854775808]}",
      "[[[[{\"k\": [1, 2}]]]",
      "text: |\n  line one\n  line two\n---\nsecond: doc\n",
      "? [complex, key]\n: value\n",
      "/* c */ {captions: [hello world, 1st, True, None]} // done",
  };
  return corpus;
}

// Pieces that steer mutations towards the readers' interesting states.
const std::vector<std::string> TOKENS = {"```", "```json\n", "```yaml\n", "{", "}", "[", "]", "\"", "'", ",", ":",
                                         "...", "\\u", "\\", "\n", "&a ", "*a", "!!", "- ", "? ", "#", "\xE2\x80\xA6",
                                         "\xFF", std::string(1, '\0')};

std::string mutate(std::string text, std::mt19937& rng) {
  const int edits = std::uniform_int_distribution<int>(1, 6)(rng);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    switch (rng() % 5) {
      case 0:  // insert a token
        text.insert(at, TOKENS[rng() % TOKENS.size()]);
        break;
      case 1:  // flip a byte
        if (!text.empty()) text[at % text.size()] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 2:  // delete a run
        if (!text.empty()) text.erase(at % text.size(), 1 + rng() % 8);
        break;
      case 3: {  // duplicate a run, which nests brackets and repeats anchors
        if (text.empty()) break;
        const std::size_t from = rng() % text.size();
        const std::string run = text.substr(from, 1 + rng() % 32);
        for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) text.insert(at, run);
        break;
      }
      default:  // cut the end off, as a token limit does
        text.resize(at);
        break;
    }
  }
  return text;
}

void run(const std::string& text) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(CaptionReplyFuzz, SeedCorpus) {
  for (const std::string& seed : seeds()) run(seed);
  // Deep and wide extremes the mutations rarely reach.
  run(std::string(100000, '['));
  run(std::string(100000, '{'));
  run("k: " + std::string(3000, '['));
  run(std::string(5000, '`'));
  SUCCEED();
}

TEST(CaptionReplyFuzz, SeededMutations) {
  std::mt19937 rng(0x5eed);
  for (int round = 0; round < 15000; ++round) {
    std::string text = seeds()[rng() % seeds().size()];
    // Now and then start from a splice of two seeds.
    if (rng() % 4 == 0) text += seeds()[rng() % seeds().size()];
    run(mutate(std::move(text), rng));
  }
  SUCCEED();
}

}  // namespace
