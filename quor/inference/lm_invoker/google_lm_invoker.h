// Google Gemini generateContent (POST <base URL>/v1beta/models/<model>:generateContent).
// Media travel as inline data parts; an attachment that is only a link (a
// YouTube video, say) travels as a fileData part with that link for Gemini to
// fetch. With "auto_upload" on the Gemini API, when a request's media add up
// to more than the inline limit, the largest are uploaded to the Files API
// first (until the rest fits), referenced as fileData parts and deleted once
// the call is over, whatever its outcome. Vertex AI has no Files
// API: there media always travel inline. A response schema becomes a JSON
// response schema of the generation config.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "quor/clients/google/service_account.h"
#include "quor/core/value.h"
#include "quor/inference/lm_invoker/gemini_files.h"
#include "quor/inference/lm_invoker/lm_invoker.h"

namespace quor::inference {

struct Attachment;

inline constexpr std::string_view GEMINI_DEFAULT_BASE_URL = "https://generativelanguage.googleapis.com";
// Bytes of media a request may carry inline when auto_upload is on.
inline constexpr std::size_t GEMINI_INLINE_DATA_LIMIT = std::size_t{20} << 20;  // 20 MiB

class GoogleLMInvoker : public BaseLMInvoker {
 public:
  // Named options: "model_name" (required), "api_key", "response_schema",
  // "retry_config", "auto_upload" (default false), "inline_data_limit" (bytes,
  // default GEMINI_INLINE_DATA_LIMIT), "credentials_path", "credentials_info",
  // "project_id", "location", "base_url", "default_hyperparameters",
  // "output_transformer", "max_answer_bytes" (bytes of an answer body,
  // default DEFAULT_MAX_ANSWER_BYTES). Another option is a TypeError naming it.
  // With "credentials_path" or "credentials_info" (a service-account key)
  // requests go to Vertex AI for "project_id" (default: the key's project) in
  // "location" (default "global"), authorised by OAuth tokens of that account.
  explicit GoogleLMInvoker(const core::Options& options);
  // The key is `api_key`, else GOOGLE_API_KEY, else GEMINI_API_KEY; the
  // environment's key is only sent to the public endpoint or to the one
  // GOOGLE_GEMINI_BASE_URL names. Touches no network.
  GoogleLMInvoker(ModelId model_id, std::optional<std::string> api_key, LMInvokerConfig config);
  // Vertex AI as the account of `credentials_info` (a service-account key
  // file's content) for the key's project in the "global" location, as the
  // option "credentials_info" gives it. ValueError for an unusable key.
  static std::shared_ptr<GoogleLMInvoker> for_service_account(ModelId model_id, core::Mapping credentials_info,
                                                              LMInvokerConfig config);

  const std::string& base_url() const noexcept { return endpoint_.base_url; }
  bool auto_upload() const noexcept { return auto_upload_; }
  std::size_t inline_data_limit() const noexcept { return inline_data_limit_; }
  // The Vertex AI settings as given ("credentials_path", "credentials_info",
  // "project_id", "location").
  const core::Mapping& vertex_options() const noexcept { return vertex_options_; }
  bool uses_vertex_ai() const noexcept { return service_account_ != nullptr; }

 protected:
  core::Task<RawLMAnswer> _invoke(const std::vector<Message>& messages,
                                  const core::Mapping& hyperparameters) override;

 private:
  struct ParsedOptions;
  explicit GoogleLMInvoker(ParsedOptions parsed);
  static ParsedOptions parse_options(const core::Options& options);

  using UploadedFiles = std::unordered_map<const Attachment*, GeminiFile>;

  void set_up_vertex_ai();
  // The attachments to upload first, each once; checks every content item.
  std::vector<std::shared_ptr<Attachment>> attachments_to_upload(const std::vector<Message>& messages) const;
  core::Task<RawLMAnswer> generate(const std::vector<Message>& messages, const core::Mapping& hyperparameters,
                                   const UploadedFiles& uploaded);
  core::HttpRequest build_request(const std::vector<Message>& messages, const core::Mapping& hyperparameters,
                                  const std::string& access_token, const UploadedFiles& uploaded) const;

  Endpoint endpoint_;
  bool auto_upload_ = false;
  std::size_t inline_data_limit_ = GEMINI_INLINE_DATA_LIMIT;
  core::Mapping vertex_options_;
  std::shared_ptr<clients::google::GoogleServiceAccount> service_account_;
  std::string vertex_project_;
  std::string vertex_location_;
};

// The Gemini endpoint for a configuration (GOOGLE_GEMINI_BASE_URL, GOOGLE_API_KEY, GEMINI_API_KEY).
Endpoint gemini_endpoint(const LMInvokerConfig& config, std::optional<std::string> api_key);

// The error fields of a Google error body {"error": {"message", "status", "details"}}.
// A rejected API key (400 with reason API_KEY_INVALID) maps as status 401.
ProviderError parse_google_error(const core::HttpResponse& response);

}  // namespace quor::inference
