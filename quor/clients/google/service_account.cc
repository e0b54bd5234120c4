#include "quor/clients/google/service_account.h"

#include <algorithm>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/jwt.h"
#include "quor/core/parse_json.h"
#include "quor/core/redact.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"

namespace quor::clients::google {
namespace {

constexpr std::size_t kMaxTokenAnswerBytes = std::size_t{1} << 20;
// Longest lifetime a token answer is taken at: a huge "expires_in" must not
// overflow the clock.
constexpr double kMaxTokenLifetime = 86400.0;

std::string required_text(const core::Mapping& info, std::string_view key) {
  const core::Value* v = info.find(key);
  if (v == nullptr || !v->is_str() || v->as_str().empty())
    throw core::ValueError(fmt::format("Service account credentials lack '{}'", key));
  return v->as_str();
}

// The text at `key` of a JSON object, or "" when absent or not text.
std::string json_text(const core::Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

core::Task<core::HttpResponse> send_token_request(core::HttpRequest request, std::string) {
  request.timeout_seconds = DEFAULT_TOKEN_TIMEOUT;
  request.follow_redirects = false;
  request.max_body_bytes = kMaxTokenAnswerBytes;
  co_return co_await core::http_send_async(std::move(request));
}

GoogleServiceAccount::GoogleServiceAccount(const core::Mapping& info, std::vector<std::string> scopes)
    : scope_(core::join(scopes, " ")) {
  if (const core::Value* type = info.find("type"); type != nullptr && !(type->is_str() && type->as_str() == "service_account"))
    throw core::ValueError(fmt::format("Service account credentials have 'type' {}, not 'service_account'",
                                       core::py_repr(*type)));
  client_email_ = required_text(info, "client_email");
  std::string pem = required_text(info, "private_key");
  const core::Value* uri = info.find("token_uri");
  token_uri_ = uri != nullptr && uri->is_str() && !uri->as_str().empty() ? uri->as_str() : std::string(GOOGLE_DEFAULT_TOKEN_URI);
  if (const core::Value* project = info.find("project_id"); project != nullptr && project->is_str())
    project_id_ = project->as_str();
  if (const core::Value* id = info.find("private_key_id"); id != nullptr && id->is_str()) private_key_id_ = id->as_str();
  try {
    key_ = std::make_unique<core::RsaPrivateKey>(pem);
  } catch (const core::ValueError& e) {
    throw core::ValueError("Service account 'private_key' is unusable: " + e.message());
  }
}

GoogleServiceAccount::~GoogleServiceAccount() = default;

std::shared_ptr<GoogleServiceAccount> GoogleServiceAccount::from_file(const std::string& path,
                                                                      std::vector<std::string> scopes) {
  // Key text passed where a path belongs must not come back in the error.
  const bool holds_key = path.find('{') != std::string::npos || path.find("PRIVATE KEY") != std::string::npos;
  core::Bytes content = core::read_file(path, holds_key ? core::PathInErrors::OMITTED : core::PathInErrors::SHOWN);
  core::Json json = core::parse_json(content.view());
  if (!json.is_object()) throw core::ValueError("Service account file is not a JSON object");
  return std::make_shared<GoogleServiceAccount>(core::Value::from_json(json).as_mapping(), std::move(scopes));
}

std::string GoogleServiceAccount::assertion(std::chrono::system_clock::time_point now) const {
  auto iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  core::Json claims = {{"iss", client_email_},
                       {"scope", scope_},
                       {"aud", token_uri_},
                       {"iat", iat},
                       {"exp", iat + 3600}};
  core::Json header = core::Json::object();
  if (!private_key_id_.empty()) header["kid"] = private_key_id_;
  return core::make_rs256_jwt(*key_, std::move(header), claims);
}

std::optional<std::string> GoogleServiceAccount::cached_token() {
  std::lock_guard lock(mutex_);
  if (!token_.empty() && std::chrono::steady_clock::now() < token_expiry_) return token_;
  return std::nullopt;
}

core::Task<std::string> GoogleServiceAccount::access_token(TokenTransport transport) {
  for (;;) {
    if (std::optional<std::string> token = cached_token()) co_return *token;
    // The exchange stores the token; a caller that only waited reads it on
    // the next turn.
    std::optional<std::string> fetched;
    core::SingleFlight::Work work = [this, &transport, &fetched]() -> core::Task<void> {
      if (cached_token()) co_return;
      fetched = co_await exchange(transport);
    };
    co_await exchanges_.join(std::move(work));
    if (fetched) co_return *fetched;
  }
}

core::Task<std::string> GoogleServiceAccount::exchange(TokenTransport transport) {
  std::string jwt = assertion(std::chrono::system_clock::now());
  core::HttpRequest request;
  request.method = "POST";
  request.url = token_uri_;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = core::Bytes("grant_type=" + core::url_encode("urn:ietf:params:oauth:grant-type:jwt-bearer") +
                             "&assertion=" + core::url_encode(jwt));
  auto sending = transport(std::move(request), jwt);
  core::HttpResponse response = co_await std::move(sending);
  core::Json body;
  try {
    body = core::parse_json(response.body.view());
  } catch (const core::ValueError& e) {
    throw GoogleAuthError(response.status, {}, e.message());
  }
  if (response.status != 200) {
    // The "error" code is the stable part of a refusal; descriptions vary. A
    // peer may quote the assertion in it.
    std::string code = core::shown_answer(json_text(body, "error"), {jwt});
    throw GoogleAuthError(response.status, code,
                          fmt::format("token request refused with HTTP {}: {}", response.status,
                                      code.empty() ? "unknown error" : code));
  }
  if (!body.is_object() || !body.contains("access_token") || !body["access_token"].is_string())
    throw GoogleAuthError(response.status, {}, "Google OAuth answer holds no access token");
  std::string token = body["access_token"].get<std::string>();
  double expires_in = body.contains("expires_in") && body["expires_in"].is_number() ? body["expires_in"].get<double>() : 3600;
  expires_in = std::clamp(expires_in, 0.0, kMaxTokenLifetime);
  std::lock_guard lock(mutex_);
  token_ = token;
  // Renew a minute early so a request never carries a token that expires in flight.
  token_expiry_ = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(std::max(0.0, expires_in - 60)));
  co_return token;
}

}  // namespace quor::clients::google
