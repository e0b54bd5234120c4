#include "quor/multimodal/modality_transformer/schema/schema.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/multimodal/schema/mermaid.h"

namespace quor::multimodal::modality_transformer::schema {
namespace {

std::vector<std::string> problem_fields(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::ValidationError& e) {
    std::vector<std::string> out;
    for (const auto& p : e.errors()) out.push_back(p.loc.empty() ? "" : p.loc.front());
    return out;
  }
  return {"(no error)"};
}

TEST(ConverterConfigTest, DefaultsEnumTextsAndExtraFields) {
  ConverterConfig empty = ConverterConfig::model_validate(core::Mapping{});
  EXPECT_EQ(empty.source_modality.text(), "image");
  EXPECT_EQ(empty.target_modality.text(), "text");
  EXPECT_EQ(empty.task_type.text(), "auto");
  EXPECT_FALSE(empty.approach_type || empty.preset || empty.strategy || empty.lmrp_config);
  EXPECT_TRUE(empty.extra.empty());
  EXPECT_EQ(empty.model_dump(true), (core::Mapping{{"source_modality", "image"}, {"target_modality", "text"}, {"task_type", "auto"}}));
  EXPECT_EQ(empty.model_dump().size(), 7u);

  ConverterConfig given = ConverterConfig::model_validate(core::Mapping{
      {"task_type", "captioning"}, {"model_id", "google/gemini-2.5-flash"}, {"strategy", "preset"}, {"unset", nullptr}});
  EXPECT_TRUE(given.task_type.is_member());
  EXPECT_EQ(given.task_type.repr(), ModalityConverterTask::CAPTIONING.repr());
  EXPECT_EQ(given.get_extra("model_id")->as_str(), "google/gemini-2.5-flash");
  EXPECT_FALSE(given.preset);  // PRESET without a preset passes the record
  EXPECT_EQ(given.model_dump(true).keys(),
            (std::vector<std::string>{"source_modality", "target_modality", "task_type", "strategy", "model_id"}));
  EXPECT_EQ(given.model_dump().keys().back(), "unset");

  EXPECT_EQ(problem_fields([] { ConverterConfig::model_validate(core::Mapping{{"task_type", "draw"}}); }),
            (std::vector<std::string>{"task_type"}));
  EXPECT_EQ(problem_fields([] { ConverterConfig::model_validate(core::Mapping{{"lmrp_config", 3}, {"preset", 1}}); }),
            (std::vector<std::string>{"preset", "lmrp_config"}));
}

TEST(ConverterConfigTest, DumpCopiesAndLaterAssignmentsAreNotValidated) {
  ConverterConfig config = ConverterConfig::model_validate(core::Mapping{{"lmrp_config", core::Mapping{{"a", 1}}}});
  core::Mapping dump = config.model_dump(true);
  dump.at("lmrp_config").as_mapping().set("a", 2);
  EXPECT_EQ(config.lmrp_config->at("a"), core::Value(1));
  config.task_type = EnumField<ModalityConverterTask>("drawing");
  EXPECT_EQ(config.model_dump().at("task_type"), core::Value("drawing"));
}

TEST(RouterConfigTest, DefaultsPresetAndDroppedFields) {
  RouterConfig a = RouterConfig::model_validate(core::Mapping{});
  EXPECT_EQ(a.modality.text(), "image");
  EXPECT_EQ(a.preset.text(), "multimodal");
  EXPECT_EQ(a.model_id, DEFAULT_ROUTER_EMBEDDING_MODEL);
  EXPECT_TRUE(a.model_params.empty() && a.route_mapping.empty());
  EXPECT_FALSE(a.es_url || a.es_index_name);
  EXPECT_EQ(a.batch_size, 10);
  RouterConfig b = RouterConfig::model_validate(core::Mapping{{"preset", "domain_specific"}, {"colour", "red"}});
  a.model_params.set("x", 1);
  EXPECT_TRUE(b.model_params.empty());
  EXPECT_TRUE(b.preset.is_member());
  EXPECT_EQ(b.preset.text(), "domain_specific");
  EXPECT_FALSE(b.model_dump().contains("colour"));
  EXPECT_EQ(problem_fields([] { RouterConfig::model_validate(core::Mapping{{"preset", "Multimodal"}}); }),
            (std::vector<std::string>{"preset"}));
  EXPECT_EQ(problem_fields([] { RouterConfig::model_validate(core::Mapping{{"route_mapping", core::Mapping{{"chart", 1}}}}); }),
            (std::vector<std::string>{"route_mapping"}));
  // No cross-field checks: a zero batch size passes the record.
  EXPECT_EQ(RouterConfig::model_validate(core::Mapping{{"batch_size", 0}}).batch_size, 0);
}

TEST(TransformResultTest, RequiredFieldsAndKeptKinds) {
  const core::Mapping base{{"result", "r"}, {"tag", "captions"}, {"route", "chart"}, {"captions", "c"}, {"text_repr", "t"}};
  for (const char* field : {"result", "tag", "route", "captions", "text_repr"}) {
    core::Mapping input = base;
    input.erase(field);
    EXPECT_EQ(problem_fields([&] { TransformResult::model_validate(input); }), (std::vector<std::string>{field})) << field;
  }
  EXPECT_TRUE(TransformResult::model_validate(base).metadata.is_none());

  core::Mapping kinds = base;
  kinds.set("result", core::Bytes(std::string("\x89PNG")));
  kinds.set("captions", core::List{"a", "b"});
  kinds.set("text_repr", core::Mapping{{"image_type", "chart"}});
  kinds.set("metadata", core::record::object(multimodal::schema::Mermaid{}));
  kinds.set("ignored", 1);
  TransformResult r = TransformResult::model_validate(kinds);
  EXPECT_TRUE(r.result.is_bytes());
  EXPECT_EQ(r.captions, (core::Value(core::List{"a", "b"})));
  EXPECT_TRUE(r.text_repr.is_mapping());
  EXPECT_TRUE(r.metadata.is<multimodal::schema::Mermaid>());
  EXPECT_FALSE(r.model_dump().contains("ignored"));

  const std::vector<std::pair<const char*, core::Value>> refused = {
      {"captions", core::List{"a", 1}}, {"result", 5}, {"text_repr", 1.5}, {"metadata", "text"}};
  for (const auto& [field, value] : refused) {
    core::Mapping input = base;
    input.set(field, value);
    EXPECT_EQ(problem_fields([&] { TransformResult::model_validate(input); }), (std::vector<std::string>{field})) << field;
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_transformer::schema
