#include "quor/inference/lm_invoker/google_lm_invoker.h"

#include <algorithm>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/parse_json.h"
#include "quor/core/text.h"
#include "quor/inference/exceptions.h"
#include "quor/inference/schema/attachment.h"

namespace quor::inference {
namespace {

constexpr const char* kProvider = "Gemini";

std::optional<std::string> optional_text(const core::Value& v, std::string_view name) {
  if (v.is_none()) return std::nullopt;
  if (!v.is_str())
    throw core::TypeError(fmt::format("GoogleLMInvoker option '{}' must be str, not {}", name, v.type_name()));
  return v.as_str();
}

AttachmentPtr content_attachment(const core::Value& item) {
  auto a = as_attachment(item);
  if (!a) throw core::TypeError("message contents must be str or Attachment, not " + item.type_name());
  return a;
}

// Attachments uploaded to the Files API: referenced, not inlined.
using UploadedFiles = std::unordered_map<const Attachment*, GeminiFile>;

core::Json part_json(const core::Value& item, InlineDataBody& body, const UploadedFiles& uploaded) {
  if (item.is_str()) return {{"text", item.as_str()}};
  auto a = content_attachment(item);
  if (a->is_url_only()) {
    // Gemini fetches the link itself; a link's content type is often unknown.
    core::Json reference = core::Json::object();
    if (!is_unknown_mime_type(a->mime_type)) reference["mimeType"] = canonical_mime_type(a->mime_type);
    reference["fileUri"] = *a->url;
    return {{"fileData", std::move(reference)}};
  }
  check_known_content_type(*a);
  if (auto it = uploaded.find(a.get()); it != uploaded.end())
    return {{"fileData", {{"mimeType", it->second.mime_type}, {"fileUri", it->second.uri}}}};
  return {{"inlineData", {{"mimeType", canonical_mime_type(a->mime_type)}, {"data", body.inline_base64(a->data)}}}};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame allocator, as in core/task.h
// The token exchange of Vertex AI: retried and reported like any provider request.
core::Task<core::HttpResponse> send_vertex_token_request(core::HttpRequest request, std::string assertion,
                                                         core::RetryConfig retry) {
  Invocation invocation{"Google OAuth", std::move(assertion), std::move(retry), [](const core::HttpResponse& response) {
                          ProviderError out{response.status, {}, {}};
                          core::Json body = core::parse_json_or_discarded(response.body.view());
                          out.code = json_text(body, "error");
                          out.message = json_text(body, "error_description");
                          // A refused grant is a credential problem whatever the status says.
                          if (response.status == 400) out.status = 401;
                          return out;
                        }};
  co_return co_await send_with_retries(std::move(request), invocation);
}

core::Task<std::string> vertex_access_token(clients::google::GoogleServiceAccount& account, core::RetryConfig retry) {
  clients::google::TokenTransport transport = [retry](core::HttpRequest request, std::string assertion) {
    return send_vertex_token_request(std::move(request), std::move(assertion), retry);
  };
  try {
    co_return co_await account.access_token(std::move(transport));
  } catch (const clients::google::GoogleAuthError& e) {
    throw ProviderAuthError(e.message());
  }
}

core::Task<void> remove_files(GeminiFilesApi files, std::vector<std::string> names) {
  for (auto& name : names) co_await files.remove(std::move(name));
}

#pragma GCC diagnostic pop

core::Json parts_json(const Message& m, InlineDataBody& body, const UploadedFiles& uploaded) {
  core::Json parts = core::Json::array();
  for (const auto& item : m.contents) parts.push_back(part_json(item, body, uploaded));
  return parts;
}

// The error fields of a Google error body (status left 0).
ProviderError google_error_fields(const core::Json& body) {
  ProviderError out;
  if (!body.is_object() || !body.contains("error") || !body["error"].is_object()) return out;
  const auto& error = body["error"];
  out.message = json_text(error, "message");
  out.code = json_text(error, "status");
  if (error.contains("details") && error["details"].is_array())
    for (const auto& detail : error["details"])
      if (json_text(detail, "reason") == "API_KEY_INVALID") out.status = 401;
  return out;
}

// The answer of a generateContent body; the body is released on return.
RawLMAnswer parse_answer(core::Json body, const std::string& secret) {
  if (!body.is_object() || !body.contains("candidates") || !body["candidates"].is_array() ||
      body["candidates"].empty()) {
    std::string reason = body.is_object() && body.contains("promptFeedback")
                             ? json_text(body["promptFeedback"], "blockReason")
                             : std::string();
    if (!reason.empty()) throw MissingOutputItemError("Gemini blocked the prompt: " + reason);
    // Some servers answer 200 with an error object: its text is the reason.
    std::string error = mask_secrets(google_error_fields(body).message, {secret});
    throw MissingOutputItemError(error.empty() ? std::string("Gemini answer holds no candidate")
                                               : "Gemini answer holds no candidate but an error: " + error);
  }
  core::Json& candidate = body["candidates"][0];
  RawLMAnswer answer;
  if (candidate.is_object()) {
    answer.finish_reason = json_text(candidate, "finishReason");
    if (candidate.contains("content") && candidate["content"].is_object() &&
        candidate["content"].contains("parts") && candidate["content"]["parts"].is_array())
      for (auto& part : candidate["content"]["parts"]) {
        if (json_flag(part, "thought") || !part.is_object() || !part.contains("text") || !part["text"].is_string())
          continue;
        std::string& text = part["text"].get_ref<std::string&>();
        if (answer.text.empty()) {
          answer.text = std::move(text);  // the usual single part is not copied
        } else {
          answer.text += text;
        }
      }
  }
  if (answer.text.empty())
    throw MissingOutputItemError(answer.finish_reason.empty()
                                     ? std::string("Gemini answer holds no text output")
                                     : "Gemini answer holds no text output (finish reason " + answer.finish_reason + ")");
  if (body.contains("usageMetadata") && body["usageMetadata"].is_object()) {
    const auto& usage = body["usageMetadata"];
    if (usage.contains("promptTokenCount"))
      answer.token_usage.set("input_tokens", core::Value::from_json(usage["promptTokenCount"]));
    if (usage.contains("candidatesTokenCount"))
      answer.token_usage.set("output_tokens", core::Value::from_json(usage["candidatesTokenCount"]));
  }
  return answer;
}

}  // namespace

Endpoint gemini_endpoint(const LMInvokerConfig& config, std::optional<std::string> api_key) {
  return resolve_endpoint(config.base_url, "GOOGLE_GEMINI_BASE_URL", GEMINI_DEFAULT_BASE_URL, std::move(api_key),
                          {"GOOGLE_API_KEY", "GEMINI_API_KEY"}, kProvider);
}

ProviderError parse_google_error(const core::HttpResponse& response) {
  ProviderError out = google_error_fields(core::parse_json_or_discarded(response.body.view()));
  if (out.status == 0) out.status = response.status;
  return out;
}

GoogleLMInvoker::GoogleLMInvoker(ModelId model_id, std::optional<std::string> api_key, LMInvokerConfig config)
    : BaseLMInvoker(std::move(model_id), std::move(config)),
      endpoint_(gemini_endpoint(this->config(), std::move(api_key))) {}

struct GoogleLMInvoker::ParsedOptions {
  ModelId model_id;
  std::optional<std::string> api_key;
  LMInvokerConfig config;
  bool auto_upload = false;
  std::size_t inline_data_limit = GEMINI_INLINE_DATA_LIMIT;
  core::Mapping vertex;
};

GoogleLMInvoker::ParsedOptions GoogleLMInvoker::parse_options(const core::Options& options) {
  ParsedOptions out{{std::string(ModelProvider::GOOGLE), std::nullopt, {}}, std::nullopt, {}, false,
                    GEMINI_INLINE_DATA_LIMIT, {}};
  core::Mapping config;
  bool has_name = false;
  for (const auto& [key, value] : options) {
    if (key == "model_name") {
      auto name = optional_text(value, key);
      if (!name || name->empty()) throw core::ValueError("GoogleLMInvoker needs a non-empty model_name");
      out.model_id.name = *name;
      has_name = true;
    } else if (key == "api_key") {
      out.api_key = optional_text(value, key);
    } else if (key == "response_schema" || key == "retry_config" || key == "base_url" ||
               key == "default_hyperparameters" || key == "output_transformer" || key == "max_answer_bytes") {
      config.set(key, value);
    } else if (key == "auto_upload") {
      if (!value.is_bool()) throw core::TypeError("GoogleLMInvoker option 'auto_upload' must be bool, not " + value.type_name());
      out.auto_upload = value.as_bool();
    } else if (key == "inline_data_limit") {
      if (!value.is_int())
        throw core::TypeError("GoogleLMInvoker option 'inline_data_limit' must be int, not " + value.type_name());
      if (value.as_int() < 0)
        throw core::ValueError(fmt::format("GoogleLMInvoker option 'inline_data_limit' must not be negative, got {}",
                                           value.as_int()));
      out.inline_data_limit = static_cast<std::size_t>(value.as_int());
    } else if (key == "credentials_path" || key == "project_id" || key == "location") {
      if (auto text = optional_text(value, key)) out.vertex.set(key, *text);
    } else if (key == "credentials_info") {
      if (value.is_none()) continue;
      if (!value.is_mapping())
        throw core::TypeError("GoogleLMInvoker option 'credentials_info' must be dict, not " + value.type_name());
      out.vertex.set(key, value);
    } else {
      throw core::TypeError(fmt::format("GoogleLMInvoker() got an unexpected keyword argument {}",
                                        core::py_repr(core::Value(key))));
    }
  }
  if (!has_name) throw core::TypeError("GoogleLMInvoker() missing required keyword argument 'model_name'");
  out.config = lm_invoker_config_from_mapping(config);
  return out;
}

GoogleLMInvoker::GoogleLMInvoker(const core::Options& options) : GoogleLMInvoker(parse_options(options)) {}

GoogleLMInvoker::GoogleLMInvoker(ParsedOptions parsed)
    : BaseLMInvoker(std::move(parsed.model_id), std::move(parsed.config)),
      endpoint_(gemini_endpoint(config(), std::move(parsed.api_key))),
      auto_upload_(parsed.auto_upload),
      inline_data_limit_(parsed.inline_data_limit),
      vertex_options_(std::move(parsed.vertex)) {
  if (vertex_options_.contains("credentials_path") || vertex_options_.contains("credentials_info")) set_up_vertex_ai();
}

std::shared_ptr<GoogleLMInvoker> GoogleLMInvoker::for_service_account(ModelId model_id, core::Mapping credentials_info,
                                                                      LMInvokerConfig config) {
  ParsedOptions parsed{std::move(model_id), std::nullopt, std::move(config), false, GEMINI_INLINE_DATA_LIMIT, {}};
  parsed.vertex.set("credentials_info", std::move(credentials_info));
  return std::shared_ptr<GoogleLMInvoker>(new GoogleLMInvoker(std::move(parsed)));
}

void GoogleLMInvoker::set_up_vertex_ai() {
  if (const core::Value* info = vertex_options_.find("credentials_info")) {
    service_account_ = std::make_shared<clients::google::GoogleServiceAccount>(info->as_mapping());
  } else {
    service_account_ = clients::google::GoogleServiceAccount::from_file(vertex_options_.at("credentials_path").as_str());
  }
  if (const core::Value* project = vertex_options_.find("project_id")) {
    vertex_project_ = project->as_str();
  } else if (service_account_->project_id()) {
    vertex_project_ = *service_account_->project_id();
  }
  if (vertex_project_.empty()) throw core::ValueError("Vertex AI needs a project_id");
  vertex_location_ = vertex_options_.get("location", "global").as_str();
  // The location becomes part of a host name.
  bool valid = !vertex_location_.empty();
  for (char c : vertex_location_) valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!valid)
    throw core::ValueError(fmt::format("Invalid Vertex AI location {}", core::py_repr(core::Value(vertex_location_))));
  std::string base = config().base_url ? *config().base_url
                     : vertex_location_ == "global"
                         ? std::string("https://aiplatform.googleapis.com")
                         : fmt::format("https://{}-aiplatform.googleapis.com", vertex_location_);
  endpoint_ = resolve_endpoint(base, "GOOGLE_GEMINI_BASE_URL", GEMINI_DEFAULT_BASE_URL, std::nullopt, {}, kProvider);
  endpoint_.requires_key = false;
}

core::HttpRequest GoogleLMInvoker::build_request(const std::vector<Message>& messages,
                                                 const core::Mapping& hyperparameters,
                                                 const std::string& access_token,
                                                 const UploadedFiles& uploaded) const {
  InlineDataBody body;
  core::Json tree = core::Json::object();
  core::Json contents = core::Json::array();
  core::Json system_parts = core::Json::array();
  for (const auto& m : messages) {
    if (m.role == MessageRole::SYSTEM) {
      for (auto& part : parts_json(m, body, uploaded)) system_parts.push_back(std::move(part));
      continue;
    }
    contents.push_back({{"role", m.role == MessageRole::ASSISTANT ? "model" : "user"}, {"parts", parts_json(m, body, uploaded)}});
  }
  tree["contents"] = std::move(contents);
  if (!system_parts.empty()) tree["systemInstruction"] = {{"parts", std::move(system_parts)}};
  core::Json generation = core::Json::object();
  for (const auto& [key, value] : hyperparameters) generation[key] = value.to_json();
  if (const auto& schema = config().response_schema) {
    generation["responseMimeType"] = "application/json";
    generation["responseJsonSchema"] = schema->json_schema;
  }
  if (!generation.empty()) tree["generationConfig"] = std::move(generation);

  core::HttpRequest request;
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (service_account_) {
    request.url = fmt::format("{}/v1/projects/{}/locations/{}/publishers/google/models/{}:generateContent",
                              endpoint_.base_url, core::url_encode(vertex_project_), vertex_location_,
                              core::url_encode(model_name()));
    request.headers.emplace_back("Authorization", "Bearer " + access_token);
  } else {
    request.url =
        fmt::format("{}/v1beta/models/{}:generateContent", endpoint_.base_url, core::url_encode(model_name()));
    if (endpoint_.api_key) request.headers.emplace_back("x-goog-api-key", *endpoint_.api_key);
  }
  request.body = body.finish(tree);
  return request;
}

std::vector<AttachmentPtr> GoogleLMInvoker::attachments_to_upload(const std::vector<Message>& messages) const {
  std::vector<AttachmentPtr> media;
  std::size_t total = 0;
  for (const auto& m : messages)
    for (const auto& item : m.contents) {
      if (item.is_str()) continue;
      auto a = content_attachment(item);
      if (a->is_url_only()) continue;
      // Checked before anything is uploaded, not only when the request is built.
      check_known_content_type(*a);
      if (std::find(media.begin(), media.end(), a) != media.end()) continue;
      total += a->data.size();
      media.push_back(std::move(a));
    }
  // The limit holds for the request as a whole: the largest media go first,
  // until what stays inline fits.
  std::vector<AttachmentPtr> by_size = media;
  std::stable_sort(by_size.begin(), by_size.end(),
                   [](const AttachmentPtr& a, const AttachmentPtr& b) { return a->data.size() > b->data.size(); });
  std::vector<const Attachment*> chosen;
  for (const auto& a : by_size) {
    if (total <= inline_data_limit_) break;
    total -= a->data.size();
    chosen.push_back(a.get());
  }
  std::vector<AttachmentPtr> out;
  for (auto& a : media)
    if (std::find(chosen.begin(), chosen.end(), a.get()) != chosen.end()) out.push_back(std::move(a));
  return out;
}

// g++ 12 misreads the frame allocator of Asio's awaitables in these two as a
// new/delete mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::Task<RawLMAnswer> GoogleLMInvoker::generate(const std::vector<Message>& messages,
                                                  const core::Mapping& hyperparameters,
                                                  const UploadedFiles& uploaded) {
  std::string token;
  if (service_account_) token = co_await vertex_access_token(*service_account_, config().retry);
  core::HttpRequest request = build_request(messages, hyperparameters, token, uploaded);
  Invocation invocation{kProvider, service_account_ ? token : endpoint_.api_key.value_or(""), config().retry,
                        parse_google_error, config().max_answer_bytes};
  core::HttpResponse response = co_await send_with_retries(std::move(request), invocation);
  core::Json body = parse_json_body(response, kProvider);
  response = {};  // the bytes are in the tree now
  co_return parse_answer(std::move(body), invocation.secret);
}

core::Task<RawLMAnswer> GoogleLMInvoker::_invoke(const std::vector<Message>& messages,
                                                 const core::Mapping& hyperparameters) {
  if (endpoint_.requires_key && !endpoint_.api_key)
    throw ProviderAuthError("No Gemini API key: pass credentials or set GOOGLE_API_KEY or GEMINI_API_KEY");
  UploadedFiles uploaded;
  std::vector<AttachmentPtr> large;
  if (auto_upload_ && !service_account_) large = attachments_to_upload(messages);
  if (large.empty()) co_return co_await generate(messages, hyperparameters, uploaded);

  GeminiFilesApi files(endpoint_.base_url, endpoint_.api_key, config().retry);
  std::vector<std::string> to_delete;
  std::exception_ptr failure;
  RawLMAnswer answer;
  try {
    for (const auto& attachment : large) {
      core::Bytes data = attachment->data;
      std::string mime_type = canonical_mime_type(attachment->mime_type);
      std::string display_name = attachment->filename;
      GeminiFile file = co_await files.upload(std::move(data), std::move(mime_type), std::move(display_name));
      to_delete.push_back(file.name);
      GeminiFile ready = co_await files.wait_until_active(std::move(file));
      uploaded.emplace(attachment.get(), std::move(ready));
    }
    answer = co_await generate(messages, hyperparameters, uploaded);
  } catch (...) {
    failure = std::current_exception();
  }
  // The uploads go whether the call succeeded, failed or was cancelled;
  // removal never raises.
  // Asio refuses every await of a cancelled coroutine: this one is allowed.
  bool refuse_awaits = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  auto removal = core::run_uncancelled(remove_files(files, std::move(to_delete)));
  co_await std::move(removal);
  co_await asio::this_coro::throw_if_cancelled(refuse_awaits);
  if (failure) std::rethrow_exception(failure);
  co_return answer;
}

#pragma GCC diagnostic pop

}  // namespace quor::inference
