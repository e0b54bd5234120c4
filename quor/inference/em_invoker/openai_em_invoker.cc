#include "quor/inference/em_invoker/openai_em_invoker.h"

#include <algorithm>

#include "quor/inference/exceptions.h"
#include "quor/inference/lm_invoker/openai_chat_completions_lm_invoker.h"

namespace quor::inference {
namespace {
constexpr const char* kProvider = "OpenAI";
}  // namespace

OpenAIEMInvoker::OpenAIEMInvoker(ModelId model_id, std::optional<std::string> api_key, EMInvokerConfig config)
    : BaseEMInvoker(model_id, config),
      endpoint_(clients::openai::resolve_openai_endpoint(openai_explicit_base_url(model_id, config.base_url),
                                                         std::move(api_key))) {}

core::Task<std::vector<Embedding>> OpenAIEMInvoker::_invoke(const std::vector<std::string>& texts) {
  if (endpoint_.requires_key && !endpoint_.api_key)
    throw ProviderAuthError("No OpenAI API key: pass credentials or set OPENAI_API_KEY");
  core::Json tree = {{"model", model_id().name}, {"input", texts}};
  for (const auto& [key, value] : config().default_hyperparameters) tree[key] = value.to_json();
  core::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_.base_url + "/embeddings";
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  clients::openai::add_bearer_auth(request, endpoint_);
  request.body = core::Bytes(tree.dump());
  Invocation invocation{kProvider, endpoint_.api_key.value_or(""), config().retry, parse_openai_error};
  core::HttpResponse response = co_await send_with_retries(std::move(request), invocation);
  core::Json body = parse_json_body(response, kProvider);
  if (!body.is_object() || !body.contains("data") || !body["data"].is_array())
    throw MissingOutputItemError("OpenAI embedding answer holds no data");
  // Items carry their input's index; the answer need not be in input order.
  std::vector<std::pair<std::int64_t, Embedding>> items;
  for (const auto& item : body["data"]) {
    if (!item.is_object() || !item.contains("embedding"))
      throw MissingOutputItemError("OpenAI embedding answer holds an item without embedding");
    std::int64_t index = item.contains("index") && item["index"].is_number_integer()
                             ? item["index"].get<std::int64_t>()
                             : static_cast<std::int64_t>(items.size());
    items.emplace_back(index, embedding_from_json(item["embedding"], kProvider));
  }
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Embedding> out;
  for (auto& [index, vector] : items) out.push_back(std::move(vector));
  co_return out;
}

}  // namespace quor::inference
