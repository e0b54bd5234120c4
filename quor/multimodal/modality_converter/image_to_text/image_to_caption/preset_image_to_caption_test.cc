#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/preset_image_to_caption.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <set>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/retry.h"
#include "quor/core/text.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/inference/schema/message.h"
#include "quor/inference/schema/model_id.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/output_formatter.h"
#include "quor/multimodal/utils/preset_utils.h"
#include "quor/testing/env_guard.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption {
namespace {

std::string sha256_prefix(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < 8; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
  return out;
}

TEST(ImageCaptionPrompts, AreByteExact) {
  struct Case {
    std::string_view prompt;
    std::size_t length;
    const char* sha256_prefix;
  };
  for (const Case& c : std::vector<Case>{{DEFAULT_SYSTEM_PROMPT, 551, "8e667213c1f94f10"},
                                         {KEYFRAME_CAPTIONING_SYSTEM_PROMPT, 649, "9dbf5d7701ac55e0"},
                                         {DEFAULT_USER_PROMPT, 219, "ae97166db3509750"},
                                         {STRUCTURED_CAPTION_SYSTEM_PROMPT, 936, "514cf1c439968118"},
                                         {TASMIR_ENG_SVLM_SYSTEM_PROMPT, 27, "11ec99cfa6e6f58a"},
                                         {TASMIR_ENG_SVLM_USER_PROMPT, 714, "2b0824188a996a6d"}}) {
    SCOPED_TRACE(c.sha256_prefix);
    EXPECT_EQ(c.prompt.size(), c.length);
    EXPECT_EQ(sha256_prefix(c.prompt), c.sha256_prefix);
  }
}

TEST(ImageCaptionPresets, TableEntriesAndPlaceholders) {
  ASSERT_EQ(PRESET_CONFIG.size(), 4u);
  std::vector<std::string> names;
  for (const ImageCaptionPreset* member : ImageCaptionPreset::members()) names.emplace_back(member->value());
  EXPECT_EQ(names, (std::vector<std::string>{"default", "structured", "tasmir-eng-svlm", "keyframe_captioning"}));
  std::set<output_formatter::BaseCaptionOutputFormatter*> formatters;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(PRESET_CONFIG[i].first, names[i]);
    formatters.insert(PRESET_CONFIG[i].second.formatter.get());
    const bool structured = names[i] == "structured" || names[i] == "tasmir-eng-svlm";
    EXPECT_EQ(std::dynamic_pointer_cast<output_formatter::StructuredCaptionOutputFormatter>(
                  PRESET_CONFIG[i].second.formatter) != nullptr,
              structured)
        << names[i];
    EXPECT_EQ(std::dynamic_pointer_cast<output_formatter::FreeTextCaptionOutputFormatter>(
                  PRESET_CONFIG[i].second.formatter) != nullptr,
              !structured)
        << names[i];
  }
  EXPECT_EQ(formatters.size(), 4u);  // one instance per entry
  EXPECT_EQ(PRESET_CONFIG[2].second.model_id,
            "openai-chat-completions/http://localhost:8000/api/v1:qwen/qwen-2.5-vl-7b-instruct");
  const inference::ModelId router = inference::model_id_from_value(core::Value(PRESET_CONFIG[2].second.model_id));
  EXPECT_EQ(router.name, "qwen/qwen-2.5-vl-7b-instruct");

  using Keys = std::set<std::string>;
  const Keys captions = {"number_of_captions", "language", "text_one_liner", "text_context",
                         "filename",           "media_metadata", "domain_knowledge"};
  const Keys structured = {"output_schema", "schema_description", "text_one_liner", "text_context",
                           "filename",      "media_metadata",     "domain_knowledge"};
  EXPECT_EQ(create_preset_prompt_builder(core::Value("default"))->prompt_key_set(), captions);
  EXPECT_EQ(create_preset_prompt_builder(core::Value("keyframe_captioning"))->prompt_key_set(), captions);
  EXPECT_EQ(create_preset_prompt_builder(core::Value("structured"))->prompt_key_set(), structured);
  EXPECT_TRUE(create_preset_prompt_builder(core::Value("tasmir-eng-svlm"))->prompt_key_set().empty());
  auto keyframe = create_preset_prompt_builder(core::Value(ImageCaptionPreset::KEYFRAME_CAPTIONING));
  EXPECT_EQ(keyframe->system_template(), KEYFRAME_CAPTIONING_SYSTEM_PROMPT);
  EXPECT_EQ(keyframe->user_template(), DEFAULT_USER_PROMPT);
  EXPECT_THROW(create_preset_prompt_builder(core::Value("Default")), core::ValueError);
}

TEST(ImageCaptionPresets, TheDefaultSystemPromptRendersItsPlaceholdersAndSingleBraces) {
  auto pb = create_preset_prompt_builder(core::Value());
  const core::Mapping vars{{"number_of_captions", 5}, {"language", "Indonesian"}, {"text_one_liner", "t"},
                           {"text_context", "c"},     {"filename", "f.png"},     {"media_metadata", core::Mapping{}},
                           {"domain_knowledge", "d"}};
  const std::vector<inference::Message> messages = pb->format(vars);
  ASSERT_EQ(messages.size(), 2u);
  const std::string system = messages[0].contents.at(0).as_str();
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = system.find('\n', start);
    lines.push_back(system.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[2], "    Create 5 captions in Indonesian.");
  EXPECT_EQ(lines[11], "    {");
  EXPECT_EQ(lines[18], "    }");
  EXPECT_EQ(lines[21], "");
}

// The invoker's options are observed through the invoker built from them.
TEST(GetPresetImageToCaption, LooksPresetsUp) {
  testing::ScopedEnv env{{{std::string(DEFAULT_IMAGE_CAPTIONING_MODEL_ID_ENV), std::nullopt}}};
  auto by_member = get_preset_image_to_caption(core::Value(ImageCaptionPreset::STRUCTURED));
  auto by_text = get_preset_image_to_caption(core::Value("structured"));
  EXPECT_EQ(by_member.formatter, by_text.formatter);
  EXPECT_EQ(by_member.formatter, PRESET_CONFIG[1].second.formatter);
  EXPECT_NE(by_member.prompt_builder, by_text.prompt_builder);
  EXPECT_NE(by_member.lm_invoker, by_text.lm_invoker);
  EXPECT_EQ(by_member.prompt_builder->system_template(), STRUCTURED_CAPTION_SYSTEM_PROMPT);
  EXPECT_EQ(by_member.prompt_builder->user_template(), DEFAULT_USER_PROMPT);
  EXPECT_EQ(by_member.lm_invoker->model_id().to_string(), "google/gemini-2.5-flash");

  for (const core::Value& absent : {core::Value(), core::Value("")}) {
    auto c = get_preset_image_to_caption(absent);
    EXPECT_EQ(c.formatter, PRESET_CONFIG[0].second.formatter);
    EXPECT_EQ(c.prompt_builder->system_template(), DEFAULT_SYSTEM_PROMPT);
  }
  for (const core::Value& bad : {core::Value("DEFAULT"), core::Value("nope"), core::Value(3)}) {
    core::Mapping caller{{"credentials", "k"}};
    try {
      get_preset_image_to_caption(bad, &caller);
      ADD_FAILURE() << "no error";
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.message(), "Invalid preset name: " + core::py_str(bad));
    }
    EXPECT_EQ(caller, (core::Mapping{{"credentials", "k"}}));
  }
}

TEST(GetPresetImageToCaption, FillsTheInvokerOptionsAndTheCallersMapping) {
  testing::ScopedEnv env{{{std::string(DEFAULT_IMAGE_CAPTIONING_MODEL_ID_ENV), std::nullopt}}};
  auto plain = get_preset_image_to_caption(core::Value("keyframe_captioning"));
  EXPECT_EQ(plain.lm_invoker->model_id().to_string(), "google/gemini-2.5-flash");
  EXPECT_EQ(plain.lm_invoker->config().retry.timeout, 300.0);
  EXPECT_EQ(plain.lm_invoker->config().retry.max_retries, 3);

  // The variable is read at every call and replaces every preset's model id.
  env.set(std::string(DEFAULT_IMAGE_CAPTIONING_MODEL_ID_ENV), "openai/from-env");
  EXPECT_EQ(get_preset_image_to_caption(core::Value("tasmir-eng-svlm")).lm_invoker->model_id().to_string(),
            "openai/from-env");
  env.set(std::string(DEFAULT_IMAGE_CAPTIONING_MODEL_ID_ENV), "");
  EXPECT_THROW(get_preset_image_to_caption(core::Value("default")), core::ValueError);  // "" is no model id
  env.set(std::string(DEFAULT_IMAGE_CAPTIONING_MODEL_ID_ENV), "openai/from-env");

  core::Mapping caller{{"model_id", "openai/m"}};
  auto kept = get_preset_image_to_caption(core::Value("default"), &caller);
  EXPECT_EQ(kept.lm_invoker->model_id().to_string(), "openai/m");
  EXPECT_EQ(caller.keys(), (std::vector<std::string>{"model_id", "config"}));
  const core::Mapping want_config{{"retry_config", utils::default_preset_retry_config().to_value()}};
  EXPECT_EQ(core::py_repr(caller.at("config")), core::py_repr(core::Value(want_config)));

  core::Mapping empty;
  EXPECT_EQ(get_preset_image_to_caption(core::Value("default"), &empty).lm_invoker->model_name(), "from-env");
  EXPECT_TRUE(empty.empty());

  core::RetryConfig own;
  own.max_retries = 1;
  own.timeout = 9.0;
  core::Mapping with_retry{{"config", core::Mapping{{"retry_config", own.to_value()}}}};
  const core::Mapping given = with_retry;
  EXPECT_EQ(get_preset_image_to_caption(core::Value("default"), &with_retry).lm_invoker->config().retry.max_retries,
            1);
  EXPECT_EQ(with_retry.at("config"), given.at("config"));
  EXPECT_EQ(with_retry.at("model_id"), core::Value("openai/from-env"));

  core::Mapping inner_empty{{"config", core::Mapping{}}};
  get_preset_image_to_caption(core::Value("default"), &inner_empty);
  EXPECT_TRUE(inner_empty.at("config").as_mapping().contains("retry_config"));
}

TEST(GetPresetImageToCaption, ARejectedCallLeavesTheCallersMappingAlone) {
  testing::ScopedEnv env{{{std::string(DEFAULT_IMAGE_CAPTIONING_MODEL_ID_ENV), std::nullopt}}};
  const core::Mapping original{{"credentials", "k"}};
  for (const char* key : {"system_template", "user_template", "no_such_option"}) {
    SCOPED_TRACE(key);
    core::Mapping caller = original;
    const core::Mapping builder_kwargs{{key, "x"}};
    EXPECT_THROW(get_preset_image_to_caption(core::Value("default"), &caller, &builder_kwargs), core::TypeError);
    EXPECT_EQ(caller, original);
  }
  core::Mapping bad_model{{"model_id", "no-such-provider/x"}};
  EXPECT_THROW(get_preset_image_to_caption(core::Value("default"), &bad_model), core::ValueError);
  EXPECT_EQ(bad_model, (core::Mapping{{"model_id", "no-such-provider/x"}}));

  const core::Mapping key_defaults{{"key_defaults", core::Mapping{{"domain_knowledge", "none"}}}};
  auto built = get_preset_image_to_caption(core::Value("default"), nullptr, &key_defaults);
  EXPECT_EQ(built.prompt_builder->key_defaults(), (core::Mapping{{"domain_knowledge", "none"}}));
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption
