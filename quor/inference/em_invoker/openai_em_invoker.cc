#include "quor/inference/em_invoker/openai_em_invoker.h"

#include <optional>

#include <fmt/format.h>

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

core::Task<std::vector<Embedding>> OpenAIEMInvoker::_invoke(const std::vector<EMInput>& inputs) {
  const std::vector<std::string> texts = text_inputs(inputs, kProvider);
  if (endpoint_.requires_key && !endpoint_.api_key)
    throw ProviderAuthError("No OpenAI API key: pass credentials or set OPENAI_API_KEY");
  core::Json tree = {{"model", model_id().name}, {"input", texts}};
  for (const auto& [key, value] : config().default_hyperparameters) tree[key] = value.to_json();
  core::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_.base_url + "/embeddings";
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  clients::openai::add_bearer_auth(request, endpoint_);
  request.body = dump_request_json(tree);
  Invocation invocation{kProvider, endpoint_.api_key.value_or(""), config().retry, parse_openai_error,
                        config().max_answer_bytes.value_or(DEFAULT_MAX_ANSWER_BYTES)};
  core::HttpResponse response = co_await send_with_retries(std::move(request), invocation);
  core::Json body = parse_json_body(response, kProvider);
  if (!body.is_object() || !body.contains("data") || !body["data"].is_array())
    throw MissingOutputItemError("OpenAI embedding answer holds no data");
  // Items carry their input's index; the answer need not be in input order,
  // but each text must get exactly one vector, its own.
  const core::Json& data = body["data"];
  std::vector<std::optional<Embedding>> slots(data.size());
  for (std::size_t position = 0; position < data.size(); ++position) {
    const core::Json& item = data[position];
    if (!item.is_object() || !item.contains("embedding"))
      throw MissingOutputItemError("OpenAI embedding answer holds an item without embedding");
    std::size_t index = position;
    if (item.contains("index")) {
      const core::Json& given = item["index"];
      if (!given.is_number_integer() || given.get<std::int64_t>() < 0 ||
          static_cast<std::uint64_t>(given.get<std::int64_t>()) >= data.size())
        throw MissingOutputItemError(fmt::format("OpenAI embedding answer holds an item with index {} for {} items",
                                                 given.dump(), data.size()));
      index = static_cast<std::size_t>(given.get<std::int64_t>());
    }
    if (slots[index])
      throw MissingOutputItemError(fmt::format("OpenAI embedding answer holds index {} twice", index));
    slots[index] = embedding_from_json(item["embedding"], kProvider);
  }
  std::vector<Embedding> out;
  out.reserve(slots.size());
  for (auto& slot : slots) out.push_back(std::move(*slot));
  co_return out;
}

}  // namespace quor::inference
