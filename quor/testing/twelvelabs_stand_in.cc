#include "quor/testing/twelvelabs_stand_in.h"

#include <cmath>
#include <cstdint>
#include <random>

#include "quor/core/base64.h"
#include "quor/core/image_codec.h"
#include "quor/core/value.h"

namespace quor::testing {
namespace {

std::string v2_error(const std::string& message) {
  return core::Json{{"error", {{"code", "parameter_invalid"}, {"message", message}}}}.dump();
}

std::uint64_t fnv1a(std::string_view data) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::vector<double> seeded_vector(std::string_view seed) {
  std::mt19937_64 random(fnv1a(seed));
  std::normal_distribution<double> normal;
  std::vector<double> v(TwelveLabsStandIn::DIMENSIONS);
  double norm = 0;
  for (double& x : v) {
    x = normal(random);
    norm += x * x;
  }
  for (double& x : v) x /= std::sqrt(norm);
  return v;
}

bool has_text(const core::Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() && !object[key].get<std::string>().empty();
}

}  // namespace

TwelveLabsStandIn::TwelveLabsStandIn(std::string api_key) : api_key_(std::move(api_key)) {
  server_.route("*", ".*", [this](const RecordedRequest& request, ScriptedResponse& response) {
    answer(request, response);
  });
}

std::string TwelveLabsStandIn::base_url() const {
  std::string url = server_.url("/");
  url.pop_back();
  return url;
}

std::vector<double> TwelveLabsStandIn::text_vector(const std::string& text) { return seeded_vector("text:" + text); }

void TwelveLabsStandIn::embed_images_as(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  images_as_ = std::move(text);
}

void TwelveLabsStandIn::queue_answer(int status, std::string body) {
  std::lock_guard lock(mutex_);
  queued_.emplace_back(status, std::move(body));
}

std::vector<TwelveLabsStandIn::Received> TwelveLabsStandIn::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void TwelveLabsStandIn::answer(const RecordedRequest& request, ScriptedResponse& response) {
  if (request.header("x-api-key") != api_key_)
    return reply_json(response, 401,
                 R"({"code":"api_key_invalid","message":"API Key is either invalid or expired. Please check your API key."})");
  if (request.method != "POST" || request.path != "/v1.3/embed-v2")
    return reply_json(response, 404, R"({"code":"resource_not_found","message":"Not found."})");
  std::lock_guard lock(mutex_);
  if (!queued_.empty()) {
    auto [status, body] = std::move(queued_.front());
    queued_.erase(queued_.begin());
    return reply_json(response, status, std::move(body));
  }
  const core::Json body = core::Json::parse(request.body, nullptr, false);
  if (!body.is_object() || body.value("model_name", "") != "marengo3.0")
    return reply_json(response, 400, v2_error("The model_name parameter is invalid."));
  const std::string input_type = body.value("input_type", "");
  Received received{.input_type = input_type};
  std::vector<double> vector;
  if (input_type == "text") {
    if (!body.contains("text") || !has_text(body["text"], "input_text"))
      return reply_json(response, 400, v2_error("The text.input_text parameter is required."));
    received.text = body["text"]["input_text"].get<std::string>();
    vector = text_vector(received.text);
  } else if (input_type == "image") {
    const core::Json* source = body.contains("image") && body["image"].is_object() && body["image"].contains("media_source")
                                   ? &body["image"]["media_source"]
                                   : nullptr;
    if (source == nullptr || !source->is_object() || source->size() != 1 || !has_text(*source, "base64_string"))
      return reply_json(response, 400, v2_error("The image.media_source parameter is invalid."));
    std::string data;
    try {
      data = core::base64_decode((*source)["base64_string"].get<std::string>());
    } catch (const std::exception&) {
      return reply_json(response, 400, v2_error("The base64_string parameter is invalid."));
    }
    const bool png = data.starts_with("\x89PNG");
    const bool jpeg = data.starts_with("\xFF\xD8\xFF");
    if (!png && !jpeg) return reply_json(response, 400, v2_error("The image must be a JPEG or PNG file."));
    if (data.size() > 5u * 1024 * 1024) return reply_json(response, 400, v2_error("The image exceeds 5 MB."));
    try {
      const core::CodecImage image = core::CodecImage::open(core::Bytes(data));
      received.width = image.width();
      received.height = image.height();
    } catch (const std::exception&) {
      return reply_json(response, 400, v2_error("The image could not be read."));
    }
    received.format = png ? "PNG" : "JPEG";
    if (received.width < 128 || received.height < 128)
      return reply_json(response, 400, v2_error("The image must be at least 128x128 pixels."));
    vector = images_as_ ? text_vector(*images_as_) : seeded_vector("image:" + data);
  } else {
    return reply_json(response, 400, v2_error("The input_type parameter is invalid."));
  }
  received_.push_back(std::move(received));
  reply_json(response, 200, core::Json{{"data", core::Json::array({{{"embedding", vector}}})}}.dump());
}

}  // namespace quor::testing
