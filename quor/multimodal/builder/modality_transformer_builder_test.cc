#include "quor/multimodal/builder/modality_transformer_builder.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/generic_image_modality_transformer.h"
#include "quor/testing/error_message.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::builder {
namespace {

using modality_transformer::schema::ConverterConfig;
using modality_transformer::schema::ConverterConfigs;
using modality_transformer::schema::RouterConfig;
using testing::message_of;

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
    EXPECT_TRUE(std::dynamic_pointer_cast<
                modality_transformer::image_modality_transformer::generic_image_modality_transformer::
                    GenericImageModalityTransformer>(built));
    EXPECT_EQ(logs.texts_at(core::WARNING),
              (std::vector<std::string>{"router_config is not supported for transformer_type=" + shown +
                                        " and will be ignored."}));
  }
  testing::LogCapture logs(kLogger);
  build_modality_transformer({.transformer_type = "generic", .converter_config = configs, .kwargs = {{"x", 1}}});
  EXPECT_EQ(logs.count(core::WARNING), 0u);
}

}  // namespace
}  // namespace quor::multimodal::builder
