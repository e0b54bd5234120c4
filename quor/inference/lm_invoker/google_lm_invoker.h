// Google Gemini generateContent (POST <base URL>/v1beta/models/<model>:generateContent).
// Media travel as inline data parts; a response schema becomes a JSON
// response schema of the generation config.
#pragma once

#include <optional>
#include <string>

#include "quor/core/value.h"
#include "quor/inference/lm_invoker/google_service_account.h"
#include "quor/inference/lm_invoker/lm_invoker.h"

namespace quor::inference {

inline constexpr std::string_view GEMINI_DEFAULT_BASE_URL = "https://generativelanguage.googleapis.com";

class GoogleLMInvoker : public BaseLMInvoker {
 public:
  // Named options: "model_name" (required), "api_key", "response_schema",
  // "retry_config", "auto_upload", "credentials_path", "credentials_info",
  // "project_id", "location", "base_url", "default_hyperparameters",
  // "output_transformer". Another option is a TypeError naming it.
  // With "credentials_path" or "credentials_info" (a service-account key)
  // requests go to Vertex AI for "project_id" (default: the key's project) in
  // "location" (default "global"), authorised by OAuth tokens of that account.
  explicit GoogleLMInvoker(const core::Options& options);
  // The key is `api_key`, else GOOGLE_API_KEY, else GEMINI_API_KEY; the
  // environment's key is only sent to the public endpoint or to the one
  // GOOGLE_GEMINI_BASE_URL names. Touches no network.
  GoogleLMInvoker(ModelId model_id, std::optional<std::string> api_key, LMInvokerConfig config);

  const std::string& base_url() const noexcept { return endpoint_.base_url; }
  bool auto_upload() const noexcept { return auto_upload_; }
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

  void set_up_vertex_ai();
  core::HttpRequest build_request(const std::vector<Message>& messages, const core::Mapping& hyperparameters,
                                  const std::string& access_token) const;

  Endpoint endpoint_;
  bool auto_upload_ = false;
  core::Mapping vertex_options_;
  std::shared_ptr<GoogleServiceAccount> service_account_;
  std::string vertex_project_;
  std::string vertex_location_;
};

// The Gemini endpoint for a configuration (GOOGLE_GEMINI_BASE_URL, GOOGLE_API_KEY, GEMINI_API_KEY).
Endpoint gemini_endpoint(const LMInvokerConfig& config, std::optional<std::string> api_key);

// The error fields of a Google error body {"error": {"message", "status", "details"}}.
// A rejected API key (400 with reason API_KEY_INVALID) maps as status 401.
ProviderError parse_google_error(const core::HttpResponse& response);

}  // namespace quor::inference
