#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/promptable_asr_audio_to_transcript.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <set>

#include "quor/core/exceptions.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/openai_audio_server.h"
#include "quor/testing/warning_capture.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr {
namespace {

class Promptable : public PromptableASRBasedAudioToTranscript {
 public:
  explicit Promptable(Prompt prompt) { set_prompt(std::move(prompt)); }
  using PromptableASRBasedAudioToTranscript::_request_prompt_text;
};

core::Mapping ctx(std::initializer_list<std::pair<const char*, const char*>> entries) {
  core::Mapping m;
  for (const auto& [k, v] : entries) m[k] = core::Value(std::string(v));
  return m;
}

std::shared_ptr<const inference::PromptBuilder> builder(std::string system, std::string user) {
  return std::make_shared<const inference::PromptBuilder>(std::move(system), std::move(user));
}

struct RenderCase {
  const char* name;
  Prompt prompt;
  std::optional<core::Mapping> context;
  PromptComponents want;
};

TEST(PromptRendering, CaseTable) {
  const RenderCase cases[] = {
      {"absent prompt ignores the context", std::monostate{}, ctx({{"a", "x"}}), {"", ""}},
      {"empty text", std::string(), std::nullopt, {"", ""}},
      {"text with a field", std::string("Speaker names: {names}."), ctx({{"names", "Ana, Budi"}}),
       {"", "Speaker names: Ana, Budi."}},
      {"missing field renders empty, inner spaces stay", std::string("Topic: {topic} audio"), std::nullopt,
       {"", "Topic:  audio"}},
      {"doubled braces, ends stripped", std::string("  {{literal}}  "), std::nullopt, {"", "{literal}"}},
      {"empty context counts as none", std::string("{a}"), core::Mapping{}, {"", ""}},
      {"builder: system and user", builder("Domain: {d}", "Names: {n}"), ctx({{"d", "law"}, {"n", "Ana"}}),
       {"Domain: law", "Names: Ana"}},
      {"builder: only a user template", builder("", "  U  "), std::nullopt, {"", "U"}},
      {"builder whose format fails renders its templates leniently", builder("", "Use {a} and {b}."),
       ctx({{"a", "x"}}), {"", "Use x and ."}},
      {"builder: whitespace-only message contributes nothing", builder("   ", "U"), std::nullopt, {"", "U"}},
  };
  for (const auto& c : cases) {
    Promptable p(c.prompt);
    EXPECT_EQ(p._resolve_prompt_components(c.context), c.want) << c.name;
  }
}

TEST(PromptRendering, MalformedTemplatesAreValueErrors) {
  for (const char* text : {"a { b", "a } b", "{}", "{0}", "x {1} y"}) {
    Promptable p{std::string(text)};
    EXPECT_THROW(p._resolve_prompt_components(), core::ValueError) << text;
  }
}

TEST(PromptContext, CachedPairOutlivesPromptChangesUntilCleared) {
  Promptable p(std::string("Names: {n}"));
  EXPECT_FALSE(p._resolved_prompt_components().has_value());
  p.clear_prompt_context();
  EXPECT_FALSE(p._resolved_prompt_components().has_value());

  p.set_prompt_context(ctx({{"n", "Ana"}}));
  EXPECT_EQ(p._resolved_prompt_components(), PromptComponents("", "Names: Ana"));
  p.set_prompt(std::string("Other"));
  EXPECT_EQ(p._request_prompt_text(), "Names: Ana");

  p.clear_prompt_context();
  EXPECT_EQ(p._request_prompt_text(), "Other");

  p.set_prompt_context();
  EXPECT_EQ(p._resolved_prompt_components(), PromptComponents("", "Other"));
}

TEST(PromptContext, AFailedSetKeepsTheEarlierPair) {
  Promptable p(std::string("Names: {n}"));
  p.set_prompt_context(ctx({{"n", "Ana"}}));
  p.set_prompt(std::string("broken {"));
  EXPECT_THROW(p.set_prompt_context(ctx({{"n", "Budi"}})), core::ValueError);
  EXPECT_EQ(p._resolved_prompt_components(), PromptComponents("", "Names: Ana"));
  // A cached pair also shields requests from a prompt that no longer renders.
  EXPECT_EQ(p._request_prompt_text(), "Names: Ana");
}

TEST(PromptContext, RequestTextJoinsTheNonEmptyParts) {
  EXPECT_EQ(Promptable(builder("S", "U"))._request_prompt_text(), "S\n\nU");
  EXPECT_EQ(Promptable(builder("S", ""))._request_prompt_text(), "S");
  EXPECT_EQ(Promptable(builder("", "U"))._request_prompt_text(), "U");
  EXPECT_FALSE(Promptable(builder("", ""))._request_prompt_text().has_value());
  EXPECT_FALSE(Promptable(std::monostate{})._request_prompt_text().has_value());
}

TEST(StringPromptDeprecation, EachCallWarnsOnce) {
  testing::WarningCapture warnings;
  _warn_deprecated_string_prompt();
  _warn_deprecated_string_prompt();
  ASSERT_EQ(warnings.count(core::WarningCategory::DeprecationWarning), 2u);
  EXPECT_TRUE(warnings.contains("Passing prompt as str is deprecated. Use PromptBuilder instead."));
  EXPECT_TRUE(warnings.contains("0.3.36"));
  EXPECT_TRUE(warnings.contains("0.4.0"));
}

// What one coroutine of a flow does: set the file's context, then convert.
core::Task<void> set_context_and_convert(std::shared_ptr<PromptableASRBasedAudioToTranscript> transcriber,
                                         std::string name, core::Bytes audio) {
  auto& aware = dynamic_cast<PromptContextAware&>(*transcriber);
  aware.set_prompt_context(core::Mapping{{"name", core::Value(name)}});
  AudioToTextRequest request{.audio_source = core::Value(std::move(audio))};
  co_await transcriber->convert(std::move(request));
}

struct OverlapCase {
  const char* name;
  std::function<std::shared_ptr<PromptableASRBasedAudioToTranscript>(const std::string& base_url)> make;
  std::function<std::string(const testing::RecordedRequest&)> sent_prompt;
};

TEST(PromptContextOverlap, CoroutinesOnOneLoopEachSendTheContextTheySetBeforeConverting) {
  const OverlapCase cases[] = {
      {"whisper",
       [](const std::string& url) {
         return std::make_shared<ASRBasedOpenAIAudioToText>(OpenAIWhisperOptions{.api_key = "k", .base_url = url});
       },
       [](const testing::RecordedRequest& r) { return r.part("prompt") ? r.part("prompt")->data : std::string(); }},
      {"qwen",
       [](const std::string& url) {
         return std::make_shared<ASRBasedQwenAudioToText>(QwenAsrOptions{.api_key = "k", .base_url = url});
       },
       [](const testing::RecordedRequest& r) {
         return core::Json::parse(r.body)["messages"][0]["content"][0]["text"].get<std::string>();
       }},
  };
  const core::Bytes audio = testing::make_wav(0.2);
  for (const auto& c : cases) {
    testing::OpenAIAudioServer server("");
    auto transcriber = c.make(server.base_url());
    dynamic_cast<PromptReplaceable&>(*transcriber)
        .replace_prompt(std::make_shared<inference::PromptBuilder>("", "File: {name}"));
    asio::io_context loop;
    std::vector<std::exception_ptr> errors;
    for (const char* name : {"a", "b", "c"})
      asio::co_spawn(loop, set_context_and_convert(transcriber, name, audio),
                     [&](std::exception_ptr e) { if (e) errors.push_back(e); });
    loop.run();
    EXPECT_TRUE(errors.empty()) << c.name;
    std::multiset<std::string> sent;
    for (const auto& request : server.server().requests()) sent.insert(c.sent_prompt(request));
    EXPECT_EQ(sent, (std::multiset<std::string>{"File: a", "File: b", "File: c"})) << c.name;
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr
