#include "quor/clients/openai/openai_api.h"

#include <fmt/format.h>

#include "quor/core/logging.h"
#include "quor/core/parse_json.h"
#include "quor/core/redact.h"

namespace quor::clients::openai {
namespace {

const char* const kProvider = "OpenAI";

core::Logger& logger() {
  static const auto log = core::LoggerManager().get_logger("quor.clients.openai");
  return *log;
}

}  // namespace

core::Endpoint resolve_openai_endpoint(const std::optional<std::string>& base_url,
                                       std::optional<std::string> api_key) {
  return core::resolve_endpoint(base_url, "OPENAI_BASE_URL", OPENAI_DEFAULT_BASE_URL, std::move(api_key),
                                {"OPENAI_API_KEY"}, kProvider);
}

void add_bearer_auth(core::HttpRequest& request, const core::Endpoint& endpoint) {
  if (endpoint.api_key) request.headers.emplace_back("Authorization", "Bearer " + *endpoint.api_key);
}

OpenAIErrorBody parse_error_body(const core::HttpResponse& response) {
  OpenAIErrorBody out;
  core::Json body = core::parse_json_or_discarded(response.body.view());
  if (!body.is_object() || !body.contains("error")) return out;
  const auto& error = body["error"];
  if (error.is_object()) {
    if (error.contains("message") && error["message"].is_string()) out.message = error["message"].get<std::string>();
    if (error.contains("code") && error["code"].is_string()) out.code = error["code"].get<std::string>();
  } else if (error.is_string()) {
    out.message = error.get<std::string>();
  }
  return out;
}

namespace {

[[noreturn]] void not_json(const core::HttpResponse& response) {
  throw core::RuntimeError(
      fmt::format("OpenAI-compatible endpoint answered with a body that is not JSON (HTTP status {})", response.status));
}

}  // namespace

void raise_for_status(const core::HttpResponse& response, const core::Endpoint& endpoint) {
  if (auto id = response.header("x-request-id")) logger().debug("OpenAI-compatible request id: %s", *id);
  if (response.status >= 200 && response.status < 300) return;
  OpenAIErrorBody error = parse_error_body(response);
  // Without a message the body is shown, which may echo the uploaded audio.
  const std::string secret = endpoint.api_key.value_or("");
  std::string text = core::shown_answer(error.message.empty() ? response.body.view() : error.message, {secret});
  throw APIStatusError(response.status, error.code, fmt::format("Error code: {} - {}", response.status, text));
}

core::Json checked_json_body(const core::HttpResponse& response, const core::Endpoint& endpoint) {
  raise_for_status(response, endpoint);
  core::Json body;
  try {
    body = core::parse_json(response.body.view());
  } catch (const core::ValueError& e) {
    throw core::RuntimeError(e.message());
  }
  if (body.is_discarded()) not_json(response);
  return body;
}

core::Value checked_value_body(const core::HttpResponse& response, const core::Endpoint& endpoint,
                               const core::JsonSelection& keep) {
  raise_for_status(response, endpoint);
  std::optional<core::Value> body;
  try {
    body = core::parse_json_value(response.body.view(), keep);
  } catch (const core::ValueError& e) {
    throw core::RuntimeError(e.message());
  }
  if (!body) not_json(response);
  return std::move(*body);
}

}  // namespace quor::clients::openai
