// Loopback stand-ins for every service the standard transformer's defaults
// and presets reach, and the environment that points them there: TwelveLabs
// embeddings, a chat-completions server for captions, a Gemini server for
// Mermaid and, when a test sets it, a second chat server for the LM router.
#pragma once

#include <optional>
#include <string>

#include "quor/testing/chat_completions.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/twelvelabs_stand_in.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer {

struct LoopbackServices {
  static constexpr const char* CAPTIONS = R"({"captions": ["A bar chart."]})";
  static constexpr const char* MERMAID = "```mermaid\ngraph TD\n  A-->B\n```";

  LoopbackServices() {
    chat.respond_json("POST", "/v1/chat/completions", testing::chat_completions_answer(CAPTIONS));
    const core::Json part{{"text", MERMAID}};
    const core::Json content{{"parts", core::Json::array({part})}};
    const core::Json answer{{"candidates", core::Json::array({core::Json{{"content", content}}})}};
    gemini.respond_json("POST", ".*:generateContent", answer.dump());
  }
  // The LM router's model on `router_chat`, which answers every request
  // with `reply`.
  void route_lm_replies(const std::string& reply) {
    router_chat.respond_json("POST", "/v1/chat/completions", testing::chat_completions_answer(reply));
    env.set("DEFAULT_ROUTER_LM_MODEL_ID", "openai-chat-completions/" + router_chat.url("/v1") + ":r");
  }

  testing::TwelveLabsStandIn embed;
  testing::LoopbackServer chat;
  testing::LoopbackServer gemini;
  testing::LoopbackServer router_chat;
  testing::ScopedEnv env{{{"TWELVE_LABS_BASE_URL", embed.base_url()},
                          {"TWELVE_LABS_API_KEY", std::string(testing::TwelveLabsStandIn::API_KEY)},
                          {"DEFAULT_IMAGE_CAPTIONING_MODEL_ID", "openai-chat-completions/" + chat.url("/v1") + ":cap"},
                          {"GOOGLE_GEMINI_BASE_URL", gemini.url("/")},
                          {"GOOGLE_API_KEY", "AIza-test"},
                          {"OPENAI_API_KEY", std::nullopt},
                          {"DEFAULT_ROUTER_LM_MODEL_ID", std::nullopt},
                          {"ELASTIC_API_KEY", std::nullopt}}};
};

}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer
