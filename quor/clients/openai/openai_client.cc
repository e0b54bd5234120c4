#include "quor/clients/openai/openai_client.h"

#include "quor/clients/openai/openai_api.h"
#include "quor/core/http.h"
#include "quor/core/parse_json.h"
#include "quor/core/text.h"

namespace quor::clients::openai {
namespace {

core::FormPart text_part(std::string name, const std::string& value) {
  return core::FormPart{std::move(name), core::Bytes(value), std::nullopt, std::nullopt};
}

}  // namespace

OpenAIClient::OpenAIClient(OpenAIClientConfig config)
    : endpoint_(resolve_openai_endpoint(config.base_url, std::move(config.api_key))), timeout_(config.timeout) {}

core::Value OpenAIClient::create_transcription(const TranscriptionParams& params, const core::JsonSelection& keep) const {
  core::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_.base_url + "/audio/transcriptions";
  request.timeout_seconds = timeout_;
  request.headers = {{"Accept", "application/json"}};
  add_bearer_auth(request, endpoint_);
  request.form.push_back(text_part("model", params.model));
  if (params.language) request.form.push_back(text_part("language", *params.language));
  if (params.prompt) request.form.push_back(text_part("prompt", *params.prompt));
  if (params.response_format) request.form.push_back(text_part("response_format", *params.response_format));
  if (params.temperature) request.form.push_back(text_part("temperature", core::py_float_repr(*params.temperature)));
  for (const auto& granularity : params.timestamp_granularities)
    request.form.push_back(text_part("timestamp_granularities[]", granularity));
  request.form.push_back(core::FormPart{"file", params.file.data, params.file.filename, params.file.content_type});
  request.max_body_bytes = core::MAX_JSON_ANSWER_BYTES;
  const core::HttpResponse response = core::http_send(request);
  return checked_value_body(response, endpoint_, keep);
}

core::Task<core::Json> OpenAIClient::create_chat_completion(ChatCompletionParams params) const {
  core::Json tree = {{"model", params.model}, {"messages", std::move(params.messages)}};
  if (params.temperature) tree["temperature"] = *params.temperature;
  if (params.max_tokens) tree["max_tokens"] = *params.max_tokens;
  for (const auto& item : params.extra_body.items()) tree[item.key()] = item.value();
  core::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_.base_url + "/chat/completions";
  request.timeout_seconds = timeout_;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  add_bearer_auth(request, endpoint_);
  request.body = params.inline_data ? params.inline_data->finish(tree) : core::Bytes(tree.dump());
  request.max_body_bytes = core::MAX_JSON_ANSWER_BYTES;
  core::HttpResponse response = co_await core::http_send_async(std::move(request));
  co_return checked_json_body(response, endpoint_);
}

}  // namespace quor::clients::openai
