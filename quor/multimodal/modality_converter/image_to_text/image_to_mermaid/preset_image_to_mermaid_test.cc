#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/preset_image_to_mermaid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/retry.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"
#include "quor/multimodal/utils/preset_utils.h"
#include "quor/testing/env_guard.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid {
namespace {

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

core::RetryConfig retry_of(const core::Mapping& kwargs) {
  return core::RetryConfig::from_value(kwargs.at("config").as_mapping().at("retry_config"));
}

// Building a Gemini invoker touches no network; no key comes from the machine.
class PresetTest : public ::testing::Test {
 protected:
  testing::ScopedEnv env{{{"GOOGLE_API_KEY", std::nullopt},
                          {"GEMINI_API_KEY", std::nullopt},
                          {"GOOGLE_GEMINI_BASE_URL", std::nullopt}}};
};

TEST_F(PresetTest, DefaultAndAbsentNamesBuildTheDefaultConfiguration) {
  for (const std::optional<std::string>& name : {std::optional<std::string>("default"), std::optional<std::string>()}) {
    auto [invoker, builder] = get_preset_image_to_mermaid(name);
    EXPECT_EQ(invoker->model_id().to_string(), "google/gemini-2.5-flash");
    EXPECT_EQ(invoker->config().retry, utils::default_preset_retry_config());
    EXPECT_EQ(builder->system_template(), DEFAULT_SYSTEM_PROMPT);
    EXPECT_EQ(builder->user_template(), "image(s) attached.");
  }
  auto converter = LMBasedImageToMermaid::from_preset();
  EXPECT_EQ(converter->lm_request_processor()->lm_invoker()->model_id().to_string(), "google/gemini-2.5-flash");
  EXPECT_EQ(converter->lm_request_processor()->lm_invoker()->config().retry.timeout, 300.0);
  EXPECT_EQ(converter->lm_request_processor()->lm_invoker()->config().retry.max_retries, 3);
}

TEST_F(PresetTest, OtherNamesAreRejectedAndLeaveTheCallersMappingsAlone) {
  for (const char* name : {"DEFAULT", "Default", "flowchart", ""}) {
    core::Mapping invoker_kwargs = {{"credentials", "k"}};
    core::Mapping builder_kwargs = {{"key_defaults", core::Mapping{}}};
    try {
      LMBasedImageToMermaid::from_preset(name, &invoker_kwargs, &builder_kwargs);
      FAIL() << name;
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.what(), std::string("Invalid preset name: ") + name);
    }
    EXPECT_EQ(invoker_kwargs, (core::Mapping{{"credentials", "k"}}));
    EXPECT_EQ(builder_kwargs, (core::Mapping{{"key_defaults", core::Mapping{}}}));
  }
}

TEST_F(PresetTest, ANonEmptyInvokerMappingGainsTheDefaultsAndAnEmptyOneStaysEmpty) {
  core::Mapping given = {{"credentials", "k"}};
  get_preset_image_to_mermaid("default", &given);
  EXPECT_EQ(given.keys(), (std::vector<std::string>{"credentials", "model_id", "config"}));
  EXPECT_EQ(given.at("model_id"), "google/gemini-2.5-flash");
  EXPECT_EQ(retry_of(given), utils::default_preset_retry_config());

  core::Mapping empty;
  core::Mapping empty_builder;
  get_preset_image_to_mermaid("default", &empty, &empty_builder);
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(empty_builder.empty());
}

TEST_F(PresetTest, TheCallersModelAndRetrySettingAreKept) {
  core::RetryConfig own;
  own.max_retries = 0;
  own.timeout = 12.0;
  core::Mapping given = {{"model_id", "openai-chat-completions/http://127.0.0.1:9/v1:own"},
                         {"credentials", "k"},
                         {"config", core::Mapping{{"retry_config", own.to_value()}}}};
  auto [invoker, builder] = get_preset_image_to_mermaid("default", &given);
  EXPECT_EQ(invoker->model_name(), "own");
  EXPECT_EQ(invoker->config().retry, own);
  EXPECT_EQ(given.at("model_id"), "openai-chat-completions/http://127.0.0.1:9/v1:own");
  EXPECT_EQ(retry_of(given), own);
}

TEST_F(PresetTest, ANullModelIsPassedOnAndTheFailedCallChangesNothing) {
  core::Mapping given = {{"model_id", nullptr}, {"credentials", "k"}};
  EXPECT_THROW(get_preset_image_to_mermaid("default", &given), core::ValueError);
  EXPECT_EQ(given, (core::Mapping{{"model_id", nullptr}, {"credentials", "k"}}));
}

TEST_F(PresetTest, ATemplateCollisionOrABadConfigFailsWithoutChangingTheCallersMappings) {
  for (const char* key : {"system_template", "user_template"}) {
    core::Mapping invoker_kwargs = {{"credentials", "k"}};
    core::Mapping builder_kwargs = {{key, "mine"}};
    try {
      get_preset_image_to_mermaid("default", &invoker_kwargs, &builder_kwargs);
      FAIL() << key;
    } catch (const core::TypeError& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
    EXPECT_EQ(invoker_kwargs, (core::Mapping{{"credentials", "k"}}));
    EXPECT_EQ(builder_kwargs, (core::Mapping{{key, "mine"}}));
  }
  core::Mapping bad_config = {{"config", "fast"}};
  EXPECT_THROW(get_preset_image_to_mermaid("default", &bad_config), core::TypeError);
  EXPECT_EQ(bad_config, (core::Mapping{{"config", "fast"}}));
}

TEST(DefaultPromptsTest, TheSystemPromptHasItsSectionsAndShapesInOrder) {
  const std::string_view prompt = DEFAULT_SYSTEM_PROMPT;
  ASSERT_FALSE(prompt.empty());
  EXPECT_EQ(prompt.front(), '\n');
  EXPECT_EQ(prompt.back(), '\n');
  EXPECT_EQ(prompt.find("\nYou are a visual structure parser tasked with converting input images into Mermaid.js "
                        "syntax. Each image contain flowcharts.\nYour role is to extract the structural meaning and "
                        "translate it into a valid Mermaid code block.\n"),
            0u);
  std::size_t at = 0;
  for (const char* tag : {"OBJECTIVE", "NODE_SHAPE_DEFINITIONS", "CONNECTORS_LINE", "SYNTAX", "INSTRUCTION",
                          "OUTPUT_FORMAT"}) {
    for (const std::string& mark : {"<" + std::string(tag) + ">", "</" + std::string(tag) + ">"}) {
      EXPECT_EQ(count(prompt, mark), 1u) << mark;
      const std::size_t found = prompt.find(mark);
      ASSERT_NE(found, std::string_view::npos) << mark;
      EXPECT_GT(found, at) << mark;
      at = found;
    }
  }
  const std::vector<std::string> shapes = {
      "rectangle",         "event",           "terminal",          "framed-rectangle", "divided-rectangle",
      "lined-rectangle",   "stacked-rectangle", "tagged-rectangle", "sloped-rectangle", "lean-right",
      "lean-left",         "document",        "stacked-document",  "tagged-document",  "cylinder",
      "lined-cylinder",    "diamond",         "hexagon",           "notched-rectangle", "notched-pentagon",
      "trapezoid",         "trapezoid-top",   "curved-trapezoid",  "triangle",         "flipped-triangle",
      "circle",            "double-circle",   "paper-tape"};
  const std::size_t open = prompt.find("<NODE_SHAPE_DEFINITIONS>");
  const std::size_t close = prompt.find("</NODE_SHAPE_DEFINITIONS>");
  at = open;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const std::string entry = "\n" + std::to_string(i + 1) + ". `" + shapes[i] + "`: ";
    const std::size_t found = prompt.find(entry, at);
    ASSERT_NE(found, std::string_view::npos) << entry;
    EXPECT_LT(found, close) << entry;
    at = found;
  }
  EXPECT_EQ(prompt.find("\n29. ", open), std::string_view::npos);
  for (const char* quoted :
       {"Return only one of the following outputs:\n1. If the image cannot be reasonably translated into Mermaid "
        "syntax, return the exact string: \"Unsupported\"\n2. If the image can be translated into Mermaid syntax, "
        "return a Mermaid code block that enclosed in triple backticks and labeled with the `mermaid` identifier.",
        "`ID@{{ shape: shape-name, label: \"text\"}}`", "`A@{{ shape: terminal, label: \"Start\" }}`",
        "For node ID, use letter as ID (e.g., `A`, `B`, `C`, etc.)",
        "For connection, write connection logic as compactly as possible by chaining arrows in a single line when "
        "the flow is sequential.",
        "Every label must be wrapped in double quotes", "`&quot;`",
        "```mermaid\ngraph TD\nA@{{ shape: terminal, label: \"START\"}} --> B@{{ shape: rectangle, label: \"STEP "
        "1\"}} -- \"Yes\" --> C@{{ shape: rectangle, label: \"STEP 3\"}}\nB --\"No\" --> D@{{ shape: rectangle, "
        "label: \"STEP 5\"}} --> E@{{ shape: terminal, label: \"END\"}}\n```",
        "(→): `-->`", "(⇢ or dashed line): `-.->`", "(⇒ or bold): treat it as `-->`", "(↔): `<-->`",
        "`A --\"Yes\"--> B`", "If there is more than one label in one connector line, merge them as one label "
        "separated with <br>.", "`D -- \"Yes\" --> G -- \"Return to login\" --> G`",
        "`D -- \"Yes<br>Return to login\" --> G`",
        "Pay close attention to arrows that loop back to a previous step or node.",
        "If connector lines in the image appear unclear, ambiguous, overlapping, or merging:",
        "be precise and avoid guessing", "`window-pane`", "`horizontal-cylinder`"}) {
    EXPECT_NE(prompt.find(quoted), std::string_view::npos) << quoted;
  }
  EXPECT_EQ(count(prompt, "{{"), 9u);
  EXPECT_EQ(count(prompt, "}}"), 9u);
  EXPECT_EQ(count(prompt, "{"), 18u);
  EXPECT_EQ(count(prompt, "}"), 18u);
}

TEST(DefaultPromptsTest, TheDefaultBuilderTakesNoParametersAndKeepsItsTemplates) {
  EXPECT_EQ(DEFAULT_USER_PROMPT, "image(s) attached.");
  auto builder = create_default_prompt_builder();
  EXPECT_TRUE(builder->prompt_key_set().empty());
  auto with_defaults = create_default_prompt_builder({{"key_defaults", core::Mapping{{"x", 1}}}});
  EXPECT_EQ(with_defaults->key_defaults(), (core::Mapping{{"x", 1}}));
  EXPECT_THROW(create_default_prompt_builder({{"system_template", "x"}}), core::TypeError);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid
