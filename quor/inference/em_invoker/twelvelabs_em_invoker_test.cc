#include "quor/inference/em_invoker/twelvelabs_em_invoker.h"

#include <gtest/gtest.h>

#include "quor/clients/twelvelabs/embed_api.h"
#include "quor/core/exceptions.h"
#include "quor/core/image_codec.h"
#include "quor/inference/builder/build_em_invoker.h"
#include "quor/inference/exceptions.h"
#include "quor/testing/error_message.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/fast_retry.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/twelvelabs_stand_in.h"

namespace quor::inference {
namespace {

using quor::testing::message_of;

using testing::TwelveLabsStandIn;
namespace twelvelabs = clients::twelvelabs;

// An answer whose vector holds `numbers` numbers, after `before` in its item.
std::string vector_answer(std::size_t numbers, const std::string& before = "") {
  std::string body = R"({"data":[{)" + before + R"("embedding":[)";
  for (std::size_t i = 0; i < numbers; ++i) body += i == 0 ? "0.5" : ",0.5";
  return body + "]}]}";
}

class TwelveLabsEMInvokerTest : public ::testing::Test {
 protected:
  EMInvokerPtr invoker(int max_retries = 0) {
    core::Mapping config{{"retry_config", testing::fast_retry_config(max_retries).to_value()}};
    return build_em_invoker("twelvelabs/marengo3.0", {{"config", config}});
  }

  TwelveLabsStandIn stand_in;
  testing::ScopedEnv env{{{"TWELVE_LABS_BASE_URL", stand_in.base_url()},
                          {"TWELVE_LABS_API_KEY", std::string(TwelveLabsStandIn::API_KEY)}}};
};

TEST_F(TwelveLabsEMInvokerTest, TextsAndImagesOneRequestEachInOrder) {
  const core::Bytes webp = core::CodecImage::open(testing::make_png(160, 140)).encode("WEBP");
  std::vector<EMInput> inputs{std::string("a bar chart"), Attachment::from_bytes(testing::make_png(200, 150)),
                              Attachment::from_bytes(testing::make_jpeg(128, 300)), Attachment::from_bytes(webp)};
  auto vectors = core::syncify(invoker()->invoke_inputs(std::move(inputs)));
  ASSERT_EQ(vectors.size(), 4u);
  EXPECT_EQ(vectors[0], TwelveLabsStandIn::text_vector("a bar chart"));
  EXPECT_NE(vectors[1], vectors[2]);

  auto received = stand_in.received();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].input_type, "text");
  EXPECT_EQ(received[0].text, "a bar chart");
  EXPECT_EQ(received[1].format, "PNG");
  EXPECT_EQ(received[2].format, "JPEG");
  // A format the service does not take arrives re-encoded as PNG, same size.
  EXPECT_EQ(received[3].format, "PNG");
  EXPECT_EQ(received[3].width, 160);
  EXPECT_EQ(received[3].height, 140);
  auto request = stand_in.server().requests().at(1);
  EXPECT_EQ(request.header("x-api-key"), TwelveLabsStandIn::API_KEY);
  auto body = core::Json::parse(request.body);
  EXPECT_EQ(body["model_name"], "marengo3.0");
  EXPECT_FALSE(body["image"]["media_source"]["base64_string"].get<std::string>().starts_with("data:"));
}

TEST_F(TwelveLabsEMInvokerTest, SmallImageNamesTheMinimumBeforeSending) {
  std::vector<EMInput> inputs{std::string("x"), Attachment::from_bytes(testing::make_png(127, 400), "tiny.png")};
  auto em = invoker();
  std::string message = message_of([&] { core::syncify(em->invoke_inputs(inputs)); });
  EXPECT_NE(message.find("at least 128x128 pixels"), std::string::npos) << message;
  EXPECT_NE(message.find("tiny.png is 127x400"), std::string::npos) << message;
  EXPECT_EQ(stand_in.server().request_count(), 0u);
}

// Both error body shapes reach the invoker error; a 200 without a vector is
// an error carrying the service's reason.
TEST_F(TwelveLabsEMInvokerTest, ErrorAnswersOfEitherShape) {
  struct Case {
    int status;
    std::string body;
    std::string type;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {400, R"({"error":{"code":"parameter_invalid","message":"The text parameter is invalid."}})",
       "ProviderInvalidArgsError", "The text parameter is invalid."},
      {401, R"({"code":"api_key_invalid","message":"API Key is either invalid or expired."})", "ProviderAuthError",
       "API Key is either invalid or expired."},
      {200, R"({"data":[{"error_message":"embedding generation failed"}]})", "MissingOutputItemError",
       "embedding generation failed"},
      {200, R"({"error":{"message":"model busy"}})", "MissingOutputItemError", "model busy"},
      {200, R"({"data":[]})", "MissingOutputItemError", "holds no embedding"},
      {400, "{\"error\": " + std::string(100000, '[') + std::string(100000, ']') + "}", "ProviderInvalidArgsError",
       "the answer nests deeper than 512 levels"},
      {200, R"({"data":[{"embedding":[0.5,"0.25"]}]})", "MissingOutputItemError", "holds no embedding"},
      {200, R"({"data":[{"embedding":[0.5,[0.25]]}]})", "MissingOutputItemError", "holds no embedding"},
      {200, R"({"data":{"embedding":[0.5]}})", "MissingOutputItemError", "holds no embedding"},
      {200, R"({"data":[{"embedding":[]},{"embedding":[1]}]})", "MissingOutputItemError", "holds no embedding"},
      {200, vector_answer(twelvelabs::MAX_EMBEDDING_LENGTH + 1), "BaseInvokerError",
       "TwelveLabs: the answer's vector holds more than 4096 numbers"},
      {200, "not json", "BaseInvokerError", "not JSON (HTTP status 200)"},
  };
  auto em = invoker();
  for (const auto& c : cases) {
    stand_in.queue_answer(c.status, c.body);
    try {
      core::syncify(em->invoke({"x"}));
      ADD_FAILURE() << c.body;
    } catch (const BaseInvokerError& e) {
      EXPECT_EQ(e.type_name(), c.type) << c.body;
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
}

// Only the first item's vector is read out of an answer, whatever else it
// holds; an answer is read up to a size fit for one vector unless the
// config sets another.
TEST_F(TwelveLabsEMInvokerTest, ReadsTheVectorOnlyWithinItsCap) {
  const std::string padding(twelvelabs::EMBED_MAX_ANSWER_BYTES, ' ');
  std::string body = vector_answer(twelvelabs::MAX_EMBEDDING_LENGTH, R"("embedding_option":null,"start_sec":null,)");
  body.insert(body.size() - 2, R"(,{"embedding":[9,9]},{"error_message":"not this one"})");
  body.insert(body.size() - 1, R"(,"metadata":{"input_type":"text","frames":[[1,2],[3]]})");
  stand_in.queue_answer(200, body);
  auto vectors = core::syncify(invoker()->invoke({"x"}));
  ASSERT_EQ(vectors.size(), 1u);
  EXPECT_EQ(vectors[0], std::vector<double>(twelvelabs::MAX_EMBEDDING_LENGTH, 0.5));

  const std::string large = vector_answer(3) + padding;
  stand_in.queue_answer(200, large);
  std::string message = message_of([&] { core::syncify(invoker()->invoke({"x"})); });
  EXPECT_NE(message.find("exceeds the limit of 1048576 bytes"), std::string::npos) << message;
  stand_in.queue_answer(200, large);
  core::Mapping config{{"retry_config", testing::fast_retry_config(0).to_value()},
                       {"max_answer_bytes", static_cast<std::int64_t>(2 * large.size())}};
  vectors = core::syncify(build_em_invoker("twelvelabs/marengo3.0", {{"config", config}})->invoke({"x"}));
  EXPECT_EQ(vectors.at(0), std::vector<double>(3, 0.5));
}

TEST_F(TwelveLabsEMInvokerTest, RateLimitIsRetried) {
  stand_in.queue_answer(429, R"({"code":"too_many_requests","message":"You have exceeded the rate limit."})");
  auto vectors = core::syncify(invoker(1)->invoke({"retried"}));
  EXPECT_EQ(vectors.at(0), TwelveLabsStandIn::text_vector("retried"));
  EXPECT_EQ(stand_in.server().request_count(), 2u);
}

TEST_F(TwelveLabsEMInvokerTest, KeyTravelsOnlyOverHttpsOrToLoopback) {
  core::Mapping plain{{"base_url", "http://embed.example.com"}};
  std::string message = message_of([&] {
    build_em_invoker("twelvelabs/marengo3.0", {{"credentials", "tlk-secret"}, {"config", plain}});
  });
  EXPECT_NE(message.find("https URL"), std::string::npos) << message;
  EXPECT_EQ(message.find("tlk-secret"), std::string::npos);
  env.set("TWELVE_LABS_BASE_URL", "http://u:pw@embed.example.com");
  message = message_of([&] { build_em_invoker("twelvelabs/marengo3.0"); });
  EXPECT_NE(message.find("http://embed.example.com"), std::string::npos) << message;
  EXPECT_EQ(message.find("pw"), std::string::npos) << message;
  env.set("TWELVE_LABS_BASE_URL", "https://embed.example.com");
  EXPECT_NO_THROW(build_em_invoker("twelvelabs/marengo3.0"));
  // User info is a credential too, which libcurl would send as Basic, key or
  // no key.
  core::Mapping userinfo{{"base_url", "http://user:s3cret@embed.example.com/v1"}};
  message = message_of([&] { build_em_invoker("twelvelabs/marengo3.0", {{"config", userinfo}}); });
  EXPECT_NE(message.find("https URL (plain http only to a loopback host) to receive the credentials in its user info"),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  for (const char* url : {"https://user:s3cret@embed.example.com", "http://user:s3cret@127.0.0.1:9"}) {
    core::Mapping allowed{{"base_url", url}};
    EXPECT_NO_THROW(build_em_invoker("twelvelabs/marengo3.0", {{"config", allowed}})) << url;
  }
  // The public API without any key fails at the call, sending nothing.
  env.unset("TWELVE_LABS_BASE_URL").unset("TWELVE_LABS_API_KEY");
  EXPECT_THROW(core::syncify(invoker()->invoke({"x"})), ProviderAuthError);
}

// The text-only providers refuse an image by name before sending.
TEST(TextOnlyEMInvokersTest, RefuseImagesNamingTheProvider) {
  testing::LoopbackServer server;
  testing::ScopedEnv env{{{"OPENAI_API_KEY", std::nullopt}, {"GOOGLE_GEMINI_BASE_URL", server.url("/")}}};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"openai/" + server.url("/v1") + ":text-embedding-3-small", "OpenAI"},
      {"google/gemini-embedding-001", "Gemini"}};
  for (const auto& [model_id, provider] : cases) {
    auto em = build_em_invoker(model_id, {{"credentials", "k"}});
    std::vector<EMInput> inputs{std::string("a"), Attachment::from_bytes(testing::make_png(200, 200))};
    std::string message = message_of([&] { core::syncify(em->invoke_inputs(inputs)); });
    EXPECT_EQ(message, provider + " embeddings take texts only, not images");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace quor::inference
