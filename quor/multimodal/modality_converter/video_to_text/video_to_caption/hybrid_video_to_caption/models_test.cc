#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/logging.h"
#include "quor/core/str_enum.h"
#include "quor/multimodal/media_toolkit/keyframe_extractor/test_keyframe_extractor.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption {
namespace {

using media_toolkit::keyframe_extractor::testing::TestKeyframeExtractor;

ProcessorPtr new_processor() { return std::make_shared<TestKeyframeExtractor>(std::vector<double>{}); }

std::shared_ptr<core::Logger> test_logger() { return core::LoggerManager().get_logger("hybrid.models_test"); }

TEST(HybridModels, ModesAndPresetsAreTheirTextAndComponentsListAlphabetically) {
  EXPECT_TRUE(PipelineMode::E2E_COMPREHENSIVE == "e2e_comprehensive");
  EXPECT_EQ(PipelineMode::DIRECT_LM_CAPTION.value(), "direct_lm_caption");
  core::TextMap<int> by_member{{std::string(PipelineMode::E2E_COMPREHENSIVE), 1}};
  EXPECT_EQ(by_member.find(std::string_view("e2e_comprehensive"))->second, 1);
  core::TextMap<int> by_text{{"e2e_comprehensive", 2}};
  EXPECT_EQ(by_text.find(std::string_view(PipelineMode::E2E_COMPREHENSIVE))->second, 2);
  EXPECT_EQ(PipelineMode::from_value("e2e_comprehensive").name(), "E2E_COMPREHENSIVE");

  std::vector<std::string> presets;
  for (const HybridPreset* preset : HybridPreset::members()) presets.emplace_back(preset->value());
  EXPECT_EQ(presets, (std::vector<std::string>{"e2e_lm_only", "e2e_audio_driven", "tasmir_e2e_audio_driven"}));

  EXPECT_EQ(std::vector<std::string>(ALL_COMPONENTS.begin(), ALL_COMPONENTS.end()),
            (std::vector<std::string>{"image_captioner", "keyframe_extractor", "segmenter", "transcriber",
                                      "video_captioner"}));
}

TEST(HybridModels, AContextNeedsALoggerAndOwnsFreshMapsOtherwise) {
  try {
    FlowContext ctx({});
    ADD_FAILURE() << "no error";
  } catch (const core::ValidationError& e) {
    ASSERT_EQ(e.errors().size(), 1u);
    EXPECT_EQ(e.errors()[0].loc, std::vector<std::string>{"logger"});
    EXPECT_EQ(e.errors()[0].type, "missing");
  }

  const FlowContext a({.logger = test_logger()});
  const FlowContext b({.logger = test_logger()});
  EXPECT_EQ(a.video_captioner, nullptr);
  EXPECT_EQ(a.image_captioner, nullptr);
  EXPECT_EQ(a.segmenter, nullptr);
  EXPECT_EQ(a.transcriber, nullptr);
  EXPECT_EQ(a.keyframe_extractor, nullptr);
  EXPECT_TRUE(a.processors->empty());
  EXPECT_TRUE(a.processor_factories->empty());
  EXPECT_EQ(a.logger, test_logger());
  a.processors->set("frame_sampler", new_processor());
  EXPECT_TRUE(b.processors->empty());
  EXPECT_NE(a.processors, b.processors);
  EXPECT_NE(a.processor_factories, b.processor_factories);
}

// What one get_processor call does: answer null, raise the factory's error,
// answer what the factory built, or answer the processor stored beforehand.
enum class Outcome { kNull, kRaise, kBuilt, kStored };

TEST(HybridModels, GetProcessorBuildsOnceAndStoresInTheOwnersMap) {
  struct Case {
    std::string label;
    std::string key;
    bool stored_before;
    std::optional<std::vector<Outcome>> factory;  // what each factory run does; absent: no factory
    std::vector<Outcome> calls;
    int factory_runs;
    std::string factory_key = {};  // empty: `key`
  };
  const std::vector<Case> cases = {
      {"a factory answering null runs once", "frame_sampler", false, std::vector{Outcome::kNull},
       {Outcome::kNull, Outcome::kNull}, 1},
      {"a raising factory runs again on the next call", "video_clipper", false,
       std::vector{Outcome::kRaise, Outcome::kBuilt}, {Outcome::kRaise, Outcome::kBuilt, Outcome::kBuilt}, 2},
      {"neither a processor nor a factory", "audio_extractor", false, std::nullopt, {Outcome::kNull}, 0},
      {"a stored processor wins over the factory", "audio_extractor", true, std::vector{Outcome::kBuilt},
       {Outcome::kStored, Outcome::kStored}, 0},
      {"keys match exactly", "Frame_sampler", false, std::vector{Outcome::kBuilt}, {Outcome::kNull}, 0,
       "frame_sampler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto owners_map = std::make_shared<ProcessorMap>();
    const ProcessorPtr stored = new_processor();
    if (c.stored_before) owners_map->set(c.key, stored);
    int runs = 0;
    ProcessorPtr built;
    auto factories = std::make_shared<ProcessorFactoryMap>();
    if (c.factory) {
      factories->set(c.factory_key.empty() ? c.key : c.factory_key, [&, script = *c.factory]() -> ProcessorPtr {
        const Outcome outcome = script.at(runs++);
        if (outcome == Outcome::kRaise) throw core::RuntimeError("no backend yet");
        if (outcome == Outcome::kNull) return nullptr;
        built = new_processor();
        return built;
      });
    }
    const FlowContext ctx({.processors = owners_map, .processor_factories = factories, .logger = test_logger()});
    ASSERT_EQ(ctx.processors, owners_map);

    for (const Outcome expected : c.calls) {
      if (expected == Outcome::kRaise) {
        EXPECT_THROW(ctx.get_processor(c.key), core::RuntimeError);
        EXPECT_FALSE(owners_map->contains(c.key));
        continue;
      }
      const ProcessorPtr got = ctx.get_processor(c.key);
      const ProcessorPtr want = expected == Outcome::kNull ? nullptr : expected == Outcome::kStored ? stored : built;
      EXPECT_EQ(got, want);
      const bool has_source = c.stored_before || (c.factory && c.factory_key.empty());
      if (has_source) {
        ASSERT_TRUE(owners_map->contains(c.key));
        EXPECT_EQ(*owners_map->find(c.key), want);
      } else {
        EXPECT_TRUE(owners_map->empty());
      }
    }
    EXPECT_EQ(runs, c.factory_runs);
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption
