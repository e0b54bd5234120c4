#include "quor/clients/twelvelabs/embed_api.h"

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/inline_data_body.h"
#include "quor/core/parse_json.h"
#include "quor/core/url_parts.h"

namespace quor::clients::twelvelabs {
namespace {

std::string text_at(const core::Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
  return object[key].get<std::string>();
}

// The one place peer text becomes JSON in this client.
core::Json parse_body(const core::HttpResponse& response) { return core::parse_json(response.body.view()); }

}  // namespace

core::Endpoint resolve_twelvelabs_endpoint(const std::optional<std::string>& base_url,
                                           std::optional<std::string> api_key) {
  core::Endpoint endpoint = core::resolve_endpoint(base_url, "TWELVE_LABS_BASE_URL", TWELVELABS_DEFAULT_BASE_URL,
                                                   std::move(api_key), {"TWELVE_LABS_API_KEY"}, "TwelveLabs");
  if (endpoint.api_key && !core::is_https_or_loopback_url(endpoint.base_url))
    throw core::ValueError(fmt::format(
        "The TwelveLabs endpoint must be an https URL (plain http only to a loopback host) to receive the API key, got {}",
        core::redact_url(endpoint.base_url)));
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

ErrorBody parse_error_body(const core::HttpResponse& response) {
  core::Json body;
  try {
    body = parse_body(response);
  } catch (const core::ValueError&) {
    return {std::string(core::JSON_TOO_DEEP_MESSAGE), {}};
  }
  if (!body.is_object()) return {};
  if (body.contains("error")) {
    const core::Json& error = body["error"];
    if (error.is_string()) return {error.get<std::string>(), {}};
    return {text_at(error, "message"), text_at(error, "code")};
  }
  if (body.contains("data") && body["data"].is_array()) {
    for (const auto& item : body["data"]) {
      if (std::string message = text_at(item, "error_message"); !message.empty()) return {message, {}};
    }
  }
  return {text_at(body, "message"), text_at(body, "code")};
}

std::optional<std::vector<double>> embedding_of(const core::Json& body) {
  if (!body.is_object() || !body.contains("data") || !body["data"].is_array() || body["data"].empty()) return std::nullopt;
  const core::Json& item = body["data"][0];
  if (!item.is_object() || !item.contains("embedding") || !item["embedding"].is_array() || item["embedding"].empty())
    return std::nullopt;
  std::vector<double> out;
  out.reserve(item["embedding"].size());
  for (const auto& v : item["embedding"]) {
    if (!v.is_number()) return std::nullopt;
    out.push_back(v.get<double>());
  }
  return out;
}

}  // namespace quor::clients::twelvelabs
