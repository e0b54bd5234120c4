#include "quor/inference/lm_invoker/openai_chat_completions_lm_invoker.h"

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/text.h"
#include "quor/inference/exceptions.h"
#include "quor/inference/schema/attachment.h"

namespace quor::inference {
namespace {

constexpr const char* kProvider = "OpenAI";

core::Json attachment_part(const Attachment& a, InlineDataBody& body) {
  if (a.is_url_only()) {
    // Chat completions fetch images by URL, nothing else.
    if (core::starts_with(a.mime_type, "image/")) return {{"type", "image_url"}, {"image_url", {{"url", *a.url}}}};
    throw core::ValueError(fmt::format(
        "Cannot send attachment {} ({}): OpenAI fetches only images by URL; give the media's bytes instead",
        core::py_repr(core::Value(a.filename)), core::redact_url(*a.url)));
  }
  check_known_content_type(a);
  std::string mime = canonical_mime_type(a.mime_type);
  if (core::starts_with(mime, "image/"))
    return {{"type", "image_url"},
            {"image_url", {{"url", body.inline_base64(a.data, "data:" + mime + ";base64,")}}}};
  if (mime == "audio/wav" || mime == "audio/mpeg")
    return {{"type", "input_audio"},
            {"input_audio", {{"data", body.inline_base64(a.data)}, {"format", mime == "audio/wav" ? "wav" : "mp3"}}}};
  return {{"type", "file"},
          {"file", {{"filename", a.filename}, {"file_data", body.inline_base64(a.data, "data:" + mime + ";base64,")}}}};
}

core::Json message_json(const Message& m, InlineDataBody& body) {
  core::Json out = {{"role", std::string(message_role_value(m.role))}};
  if (m.contents.size() == 1 && m.contents.front().is_str()) {
    out["content"] = m.contents.front().as_str();
    return out;
  }
  core::Json parts = core::Json::array();
  for (const auto& item : m.contents) {
    if (item.is_str()) {
      parts.push_back({{"type", "text"}, {"text", item.as_str()}});
    } else if (auto a = as_attachment(item)) {
      parts.push_back(attachment_part(*a, body));
    } else {
      throw core::TypeError("message contents must be str or Attachment, not " + item.type_name());
    }
  }
  out["content"] = std::move(parts);
  return out;
}

// The reply text: a plain string (moved out of the tree), or the text parts
// of a part list.
std::string content_text(core::Json& content) {
  if (content.is_string()) return std::move(content.get_ref<std::string&>());
  std::string text;
  if (content.is_array())
    for (const auto& part : content)
      if (json_text(part, "type") == "text") text += json_text(part, "text");
  return text;
}

// The first choice of a chat completion body, when it has a message.
core::Json* first_choice(core::Json& body) {
  if (!body.is_object() || !body.contains("choices") || !body["choices"].is_array() || body["choices"].empty())
    return nullptr;
  core::Json& choice = body["choices"][0];
  return choice.is_object() && choice.contains("message") ? &choice : nullptr;
}

// The answer of a body that has a choice; the body is released on return.
RawLMAnswer parse_answer(core::Json body) {
  core::Json& choice = *first_choice(body);
  core::Json& message = choice["message"];
  RawLMAnswer answer;
  if (message.is_object() && message.contains("content")) answer.text = content_text(message["content"]);
  answer.finish_reason = json_text(choice, "finish_reason");
  if (answer.text.empty()) {
    if (!json_text(message, "refusal").empty()) throw MissingOutputItemError("OpenAI model refused to answer");
    throw MissingOutputItemError("OpenAI answer holds no text output");
  }
  if (body.contains("usage") && body["usage"].is_object()) {
    const auto& usage = body["usage"];
    if (usage.contains("prompt_tokens")) answer.token_usage.set("input_tokens", core::Value::from_json(usage["prompt_tokens"]));
    if (usage.contains("completion_tokens"))
      answer.token_usage.set("output_tokens", core::Value::from_json(usage["completion_tokens"]));
  }
  return answer;
}

}  // namespace

ProviderError parse_openai_error(const core::HttpResponse& response) {
  clients::openai::OpenAIErrorBody error = clients::openai::parse_error_body(response);
  return ProviderError{response.status, std::move(error.message), std::move(error.code)};
}

std::optional<std::string> openai_explicit_base_url(const ModelId& model_id,
                                                    const std::optional<std::string>& configured) {
  if (model_id.path && !model_id.path->empty()) return model_id.path;
  return configured;
}

OpenAIChatCompletionsLMInvoker::OpenAIChatCompletionsLMInvoker(ModelId model_id, std::optional<std::string> api_key,
                                                               LMInvokerConfig config)
    : BaseLMInvoker(model_id, config),
      endpoint_(clients::openai::resolve_openai_endpoint(openai_explicit_base_url(model_id, config.base_url),
                                                         std::move(api_key))) {}

core::HttpRequest OpenAIChatCompletionsLMInvoker::build_request(const std::vector<Message>& messages,
                                                                const core::Mapping& hyperparameters) const {
  InlineDataBody body;
  core::Json tree = {{"model", model_name()}};
  core::Json list = core::Json::array();
  for (const auto& m : messages) list.push_back(message_json(m, body));
  tree["messages"] = std::move(list);
  for (const auto& [key, value] : hyperparameters) tree[key] = value.to_json();
  if (const auto& schema = config().response_schema) {
    tree["response_format"] = {{"type", "json_schema"},
                               {"json_schema", {{"name", schema->name}, {"schema", schema->json_schema}}}};
  }
  core::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_.base_url + "/chat/completions";
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  clients::openai::add_bearer_auth(request, endpoint_);
  request.body = body.finish(tree);
  return request;
}

core::Task<RawLMAnswer> OpenAIChatCompletionsLMInvoker::_invoke(const std::vector<Message>& messages,
                                                                const core::Mapping& hyperparameters) {
  if (endpoint_.requires_key && !endpoint_.api_key)
    throw ProviderAuthError("No OpenAI API key: pass credentials or set OPENAI_API_KEY");
  core::HttpRequest request = build_request(messages, hyperparameters);
  Invocation invocation{kProvider, endpoint_.api_key.value_or(""), config().retry, parse_openai_error,
                        config().max_answer_bytes};
  core::HttpResponse response = co_await send_with_retries(std::move(request), invocation);
  core::Json body = parse_json_body(response, kProvider);
  if (first_choice(body) == nullptr) {
    // Some servers answer 200 with an error object: its text is the reason.
    std::string error = mask_secrets(parse_openai_error(response).message, {invocation.secret});
    throw MissingOutputItemError(error.empty() ? std::string("OpenAI answer holds no choice with a message")
                                               : "OpenAI answer holds no choice but an error: " + error);
  }
  response = {};  // the bytes are in the tree now
  co_return parse_answer(std::move(body));
}

}  // namespace quor::inference
