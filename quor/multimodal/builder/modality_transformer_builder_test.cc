#include "quor/multimodal/builder/builder.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/generic_image_modality_transformer.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/standard_image_modality_transformer.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/test_services.h"
#include "quor/testing/error_message.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::builder {
namespace {

using modality_transformer::schema::ConverterConfig;
using modality_transformer::schema::ConverterConfigs;
using modality_transformer::schema::RouterConfig;
using testing::message_of;
namespace generic = modality_transformer::image_modality_transformer::generic_image_modality_transformer;
namespace standard = modality_transformer::image_modality_transformer::standard_image_modality_transformer;

constexpr const char* kLogger = "quor_multimodal.builder.modality_transformer_builder";

TEST(BuildModalityTransformerTest, LookupFailuresWholeAfterTheInfoLine) {
  RouterConfig router;
  router.es_url = "https://elastic:hunter2@es.example.com:9200";
  router.model_params = {{"api_key", "tl-secret-key"}};
  const std::vector<std::pair<TransformerBuildParams, std::string>> cases = {
      {{.source_modality = Modality::AUDIO, .router_config = router},
       "Unsupported source modality: audio. Supported: [<Modality.IMAGE: 'image'>]"},
      {{.target_modality = Modality::AUDIO}, "Cannot convert image \u2192 audio. Supported targets: [<Modality.TEXT: 'text'>]"},
      {{.transformer_type = "fancy"},
       "Unsupported strategy 'fancy' for image \u2192 text. Available: [<ModalityTransformerType.STANDARD: 'standard'>, "
       "<ModalityTransformerType.GENERIC: 'generic'>]"},
  };
  for (const auto& [options, expected] : cases) {
    testing::LogCapture logs(kLogger);
    EXPECT_EQ(message_of([&] { build_modality_transformer(options); }), expected);
    const auto infos = logs.texts_at(core::INFO);
    ASSERT_EQ(infos.size(), 1u) << expected;
    EXPECT_TRUE(infos[0].starts_with("Building modality transformer with router config: ")) << infos[0];
    EXPECT_EQ(infos[0].find("hunter2"), std::string::npos) << infos[0];
    EXPECT_EQ(infos[0].find("tl-secret-key"), std::string::npos) << infos[0];
  }
}

TEST(BuildModalityTransformerTest, GenericTypeWarnsOfARouterConfigAndDropsOptions) {
  ConverterConfigs configs = {{"mine", ConverterConfig{.task_type = ModalityConverterTask::MERMAID,
                                                       .approach_type = ModalityConverterApproach::LM_BASED,
                                                       .preset = "default"}}};
  const std::vector<std::pair<core::EnumArg<ModalityTransformerType>, std::string>> types = {
      {ModalityTransformerType::GENERIC, "<ModalityTransformerType.GENERIC: 'generic'>"}, {"generic", "'generic'"}};
  for (const auto& [type, shown] : types) {
    testing::LogCapture logs(kLogger);
    auto built = build_modality_transformer(
        {.transformer_type = type, .router_config = RouterConfig{}, .converter_config = configs, .kwargs = {{"x", 1}}});
    EXPECT_TRUE(std::dynamic_pointer_cast<generic::GenericImageModalityTransformer>(built));
    EXPECT_EQ(logs.texts_at(core::WARNING),
              (std::vector<std::string>{"router_config is not supported for transformer_type=" + shown +
                                        " and will be ignored."}));
  }
  testing::LogCapture logs(kLogger);
  build_modality_transformer({.transformer_type = "generic", .converter_config = configs, .kwargs = {{"x", 1}}});
  EXPECT_EQ(logs.size(), 1u);  // the info line alone
  EXPECT_EQ(message_of([&] { build_modality_transformer({.transformer_type = "generic", .converter_config = ConverterConfigs{}}); }),
            "GenericImageModalityTransformer only supports one converter");
}

// No arguments: the standard transformer from its defaults, offline until
// the first image.
TEST(BuildModalityTransformerTest, DefaultsBuildTheStandardTransformer) {
  standard::LoopbackServices services;
  testing::LogCapture logs(kLogger);
  auto built = std::dynamic_pointer_cast<standard::StandardImageModalityTransformer>(build_modality_transformer());
  ASSERT_TRUE(built);
  EXPECT_EQ(built->route_mapping().size(), 13u);
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{
                              "Building modality transformer with router config: None and converter config: None"}));
  auto typed = build_modality_transformer({.source_modality = "image", .target_modality = "text", .transformer_type = "standard"});
  EXPECT_TRUE(std::dynamic_pointer_cast<standard::StandardImageModalityTransformer>(typed));
  EXPECT_EQ(services.embed.server().request_count(), 0u);
}

}  // namespace
}  // namespace quor::multimodal::builder
