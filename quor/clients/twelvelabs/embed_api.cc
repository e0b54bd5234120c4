#include "quor/clients/twelvelabs/embed_api.h"

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/inline_data_body.h"
#include "quor/core/parse_json.h"
#include "quor/core/url_parts.h"

namespace quor::clients::twelvelabs {
namespace {

std::string text_at(const core::Value& object, std::string_view key) {
  const core::Value* found = object.is_mapping() ? object.as_mapping().find(key) : nullptr;
  return found != nullptr && found->is_str() ? found->as_str() : std::string();
}

}  // namespace

core::Endpoint resolve_twelvelabs_endpoint(const std::optional<std::string>& base_url,
                                           std::optional<std::string> api_key) {
  core::Endpoint endpoint = core::resolve_endpoint(base_url, "TWELVE_LABS_BASE_URL", TWELVELABS_DEFAULT_BASE_URL,
                                                   std::move(api_key), {"TWELVE_LABS_API_KEY"}, "TwelveLabs");
  const bool userinfo = core::split_url(endpoint.base_url).netloc.find('@') != std::string::npos;
  if ((endpoint.api_key || userinfo) && !core::is_https_or_loopback_url(endpoint.base_url))
    throw core::ValueError(fmt::format(
        "The TwelveLabs endpoint must be an https URL (plain http only to a loopback host) to receive {}, got {}",
        endpoint.api_key ? "the API key" : "the credentials in its user info", core::redact_url(endpoint.base_url)));
  return endpoint;
}

core::HttpRequest embed_request(const core::Endpoint& endpoint, std::string_view model_name, const EmbedInput& input) {
  core::Json tree = {{"model_name", model_name}};
  core::InlineDataBody inline_data;
  if (input.text) {
    tree["input_type"] = "text";
    tree["text"] = {{"input_text", *input.text}};
  } else {
    tree["input_type"] = "image";
    tree["image"] = {{"media_source", {{"base64_string", inline_data.inline_base64(input.image)}}}};
  }
  core::HttpRequest request;
  request.method = "POST";
  request.url = endpoint.base_url;
  request.url += EMBED_PATH;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (endpoint.api_key) request.headers.emplace_back("x-api-key", *endpoint.api_key);
  request.body = inline_data.finish(tree);
  return request;
}

EmbedAnswerReader::EmbedAnswerReader() {
  core::JsonSelection numbers, item, error;
  numbers.each([this](core::Value number) {
    if (items_ > 0) return;
    if (!number.is_number()) {
      numbers_only_ = false;
      return;
    }
    if (vector_.size() == MAX_EMBEDDING_LENGTH)
      throw core::ValueError(fmt::format("the answer's vector holds more than {} numbers", MAX_EMBEDDING_LENGTH));
    vector_.push_back(number.as_float());
  });
  item.member("embedding", std::move(numbers)).member("error_message").each([this](core::Value entry) {
    if (items_++ == 0) {
      const core::Value* embedding = entry.is_mapping() ? entry.as_mapping().find("embedding") : nullptr;
      first_is_vector_ = embedding != nullptr && embedding->is_list();
    }
    if (item_error_.empty()) item_error_ = text_at(entry, "error_message");
  });
  error.member("message").member("code");
  selection_.member("error", std::move(error)).member("message").member("code").member("data", std::move(item));
}

EmbedAnswer EmbedAnswerReader::answer(const core::Value& body) {
  EmbedAnswer out;
  if (first_is_vector_ && numbers_only_ && !vector_.empty()) out.embedding = std::move(vector_);
  if (!body.is_mapping()) return out;
  if (const core::Value* error = body.as_mapping().find("error")) {
    out.error = error->is_str() ? ErrorBody{error->as_str(), {}}
                                : ErrorBody{text_at(*error, "message"), text_at(*error, "code")};
  } else if (!item_error_.empty()) {
    out.error.message = item_error_;
  } else {
    out.error = {text_at(body, "message"), text_at(body, "code")};
  }
  return out;
}

ErrorBody parse_error_body(const core::HttpResponse& response) {
  EmbedAnswerReader reader;
  std::optional<core::Value> body;
  try {
    body = core::parse_json_value(response.body.view(), reader.selection());
  } catch (const core::ValueError& e) {
    return {e.message(), {}};
  }
  return body ? reader.answer(*body).error : ErrorBody{};
}

}  // namespace quor::clients::twelvelabs
