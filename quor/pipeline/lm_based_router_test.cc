#include "quor/pipeline/lm_based_router.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/testing/chat_completions.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"

namespace quor::pipeline {
namespace {

const std::vector<RouteLabel>& labels() {
  static const std::vector<RouteLabel> table = {
      {"general_image", "g"}, {"engineering_diagram", "e"}, {"diagram", "d"}, {"healthcare_x_ray", "x"}};
  return table;
}

TEST(LabelInReplyTest, ReplyNormalisedThenFirstWholeWordLabel) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"diagram", "diagram"},
      {"Diagram.", "diagram"},
      {"  `healthcare_x_ray`  ", "healthcare_x_ray"},
      {"\"ENGINEERING_DIAGRAM\"", "engineering_diagram"},
      {"'diagram'.", "diagram"},
      {"This looks like an engineering_diagram, not a plain diagram.", "engineering_diagram"},
      {"Probably a diagram; maybe general_image.", "diagram"},
      {"subdiagrams everywhere", std::nullopt},
      {"x_diagram_y", std::nullopt},
      {"", std::nullopt},
      {"banana", std::nullopt},
  };
  for (const auto& [reply, expected] : cases) EXPECT_EQ(detail::label_in_reply(reply, labels()), expected) << reply;
}

class LMBasedRouterTest : public ::testing::Test {
 protected:
  testing::LoopbackServer server;
  testing::ScopedEnv env{{{"DEFAULT_ROUTER_LM_MODEL_ID", "openai-chat-completions/" + server.url("/v1") + ":r"},
                          {"OPENAI_API_KEY", std::nullopt}}};
};

TEST_F(LMBasedRouterTest, OneRequestPerImageAndTheReplyPicksTheLabel) {
  auto router = LMBasedRouter::from_preset("image", "domain_specific");
  EXPECT_EQ(router->valid_routes(),
            (std::vector<std::string>{"general_image", "engineering_diagram", "healthcare_x_ray", "healthcare_mri_ct_scan",
                                      "diagram", "organizational_chart"}));
  EXPECT_EQ(router->default_route(), "general_image");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Diagram.", "diagram"},
      {"`healthcare_x_ray`", "healthcare_x_ray"},
      {"The image shows an organizational_chart of a firm.", "organizational_chart"},
      {"I cannot tell.", "general_image"},
  };
  const core::Bytes png = testing::make_png(200, 120);
  for (const auto& [reply, route] : cases) {
    server.respond_json("POST", "/v1/chat/completions", testing::chat_completions_answer(reply));
    testing::LogCapture logs("quor.pipeline.lm_based_router");
    EXPECT_EQ(core::syncify(router->route(inference::Attachment::from_bytes(png))), route) << reply;
    EXPECT_EQ(logs.count(core::WARNING), route == "general_image" ? 1u : 0u) << reply;
  }
  ASSERT_EQ(server.request_count(), cases.size());
  const auto body = core::Json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["model"], "r");
  ASSERT_EQ(body["messages"].size(), 2u);
  const std::string system = body["messages"][0]["content"].dump();
  for (const auto& label : router->labels()) {
    EXPECT_NE(system.find("- " + label.label + ": " + label.description), std::string::npos) << label.label;
  }
  const std::string user = body["messages"][1]["content"].dump();
  EXPECT_NE(user.find("data:image/png;base64,"), std::string::npos);
  EXPECT_NE(user.find("Answer with one label only."), std::string::npos);
  EXPECT_LT(user.find("data:image/png"), user.find("Answer with one label only."));
}

TEST_F(LMBasedRouterTest, PresetChecksAndModelChoice) {
  EXPECT_EQ(LMBasedRouter::from_preset("image", "domain_specific")->lm_invoker()->model_id().path, server.url("/v1"));
  env.unset("DEFAULT_ROUTER_LM_MODEL_ID");
  EXPECT_EQ(LMBasedRouter::from_preset("image", "domain_specific")->lm_invoker()->model_id().to_string(),
            DEFAULT_ROUTER_LM_MODEL);
  try {
    LMBasedRouter::from_preset("audio", "domain_specific");
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "LMBasedRouter routes the modality 'image' only, not 'audio'");
  }
  try {
    LMBasedRouter::from_preset("image", "multimodal");
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Unknown LMBasedRouter preset 'multimodal'; available presets: 'domain_specific'");
  }
}

}  // namespace
}  // namespace quor::pipeline
