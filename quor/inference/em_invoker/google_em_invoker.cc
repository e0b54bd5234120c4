#include "quor/inference/em_invoker/google_em_invoker.h"

#include <fmt/format.h>

#include "quor/inference/exceptions.h"
#include "quor/inference/lm_invoker/google_lm_invoker.h"

namespace quor::inference {
namespace {
constexpr const char* kProvider = "Gemini";
}  // namespace

GoogleEMInvoker::GoogleEMInvoker(ModelId model_id, std::optional<std::string> api_key, EMInvokerConfig config)
    : BaseEMInvoker(std::move(model_id), config),
      endpoint_(resolve_endpoint(config.base_url, "GOOGLE_GEMINI_BASE_URL", GEMINI_DEFAULT_BASE_URL,
                                 std::move(api_key), {"GOOGLE_API_KEY", "GEMINI_API_KEY"}, kProvider)) {}

core::Task<std::vector<Embedding>> GoogleEMInvoker::_invoke(const std::vector<EMInput>& inputs) {
  const std::vector<std::string> texts = text_inputs(inputs, kProvider);
  if (endpoint_.requires_key && !endpoint_.api_key)
    throw ProviderAuthError("No Gemini API key: pass credentials or set GOOGLE_API_KEY or GEMINI_API_KEY");
  Invocation invocation{kProvider, endpoint_.api_key.value_or(""), config().retry, parse_google_error,
                        config().max_answer_bytes.value_or(DEFAULT_MAX_ANSWER_BYTES)};
  std::vector<Embedding> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    core::Json tree = {{"content", {{"parts", core::Json::array({{{"text", text}}})}}}};
    for (const auto& [key, value] : config().default_hyperparameters) tree[key] = value.to_json();
    core::HttpRequest request;
    request.method = "POST";
    request.url = fmt::format("{}/v1beta/models/{}:embedContent", endpoint_.base_url, core::url_encode(model_id().name));
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    if (endpoint_.api_key) request.headers.emplace_back("x-goog-api-key", *endpoint_.api_key);
    request.body = dump_request_json(tree);
    core::HttpResponse response = co_await send_with_retries(std::move(request), invocation);
    core::Json body = parse_json_body(response, kProvider);
    if (!body.is_object() || !body.contains("embedding") || !body["embedding"].is_object() ||
        !body["embedding"].contains("values"))
      throw MissingOutputItemError("Gemini embedding answer holds no embedding");
    out.push_back(embedding_from_json(body["embedding"]["values"], kProvider));
  }
  co_return out;
}

}  // namespace quor::inference
