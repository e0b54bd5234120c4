#include "quor/inference/lm_invoker/google_service_account.h"

#include <fcntl.h>
#include <cerrno>
#include <algorithm>
#include <unistd.h>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/jwt.h"
#include "quor/core/text.h"
#include "quor/inference/exceptions.h"
#include "quor/inference/invoker_transport.h"

namespace quor::inference {
namespace {

constexpr std::string_view kDefaultTokenUri = "https://oauth2.googleapis.com/token";
constexpr const char* kProvider = "Google OAuth";

std::string required_text(const core::Mapping& info, std::string_view key) {
  const core::Value* v = info.find(key);
  if (v == nullptr || !v->is_str() || v->as_str().empty())
    throw core::ValueError(fmt::format("Service account credentials lack '{}'", key));
  return v->as_str();
}

}  // namespace

GoogleServiceAccount::GoogleServiceAccount(const core::Mapping& info) {
  client_email_ = required_text(info, "client_email");
  std::string pem = required_text(info, "private_key");
  const core::Value* uri = info.find("token_uri");
  token_uri_ = uri != nullptr && uri->is_str() && !uri->as_str().empty() ? uri->as_str() : std::string(kDefaultTokenUri);
  if (const core::Value* project = info.find("project_id"); project != nullptr && project->is_str())
    project_id_ = project->as_str();
  try {
    key_ = std::make_unique<core::RsaPrivateKey>(pem);
  } catch (const core::ValueError& e) {
    throw core::ValueError("Service account 'private_key' is unusable: " + e.message());
  }
}

GoogleServiceAccount::~GoogleServiceAccount() = default;

std::shared_ptr<GoogleServiceAccount> GoogleServiceAccount::from_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::string message = fmt::format("Cannot read service account file {}", core::py_repr(core::Value(path)));
    if (errno == ENOENT) throw core::FileNotFoundError(message);
    throw core::OSError(message);
  }
  std::string content;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && content.size() < (1u << 20)) content.append(buffer, n);
  ::close(fd);
  core::Json json = core::Json::parse(content, nullptr, false);
  if (!json.is_object()) throw core::ValueError("Service account file is not a JSON object");
  return std::make_shared<GoogleServiceAccount>(core::Value::from_json(json).as_mapping());
}

std::string GoogleServiceAccount::assertion(std::chrono::system_clock::time_point now) const {
  auto iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  core::Json claims = {{"iss", client_email_},
                       {"scope", GOOGLE_CLOUD_PLATFORM_SCOPE},
                       {"aud", token_uri_},
                       {"iat", iat},
                       {"exp", iat + 3600}};
  return core::make_rs256_jwt(*key_, core::Json::object(), claims);
}

core::Task<std::string> GoogleServiceAccount::access_token(const core::RetryConfig& retry) {
  {
    std::lock_guard lock(mutex_);
    if (!token_.empty() && std::chrono::steady_clock::now() < token_expiry_) co_return token_;
  }
  std::string jwt = assertion(std::chrono::system_clock::now());
  core::HttpRequest request;
  request.method = "POST";
  request.url = token_uri_;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = core::Bytes("grant_type=" + core::url_encode("urn:ietf:params:oauth:grant-type:jwt-bearer") +
                             "&assertion=" + core::url_encode(jwt));
  Invocation invocation{kProvider, jwt, retry, [](const core::HttpResponse& response) {
                          ProviderError out{response.status, {}, {}};
                          core::Json body = core::Json::parse(response.body.view(), nullptr, false);
                          if (body.is_object()) {
                            out.code = body.value("error", "");
                            out.message = body.value("error_description", "");
                          }
                          // A refused grant is a credential problem whatever the status says.
                          if (response.status == 400) out.status = 401;
                          return out;
                        }};
  core::HttpResponse response = co_await send_with_retries(std::move(request), invocation);
  core::Json body = parse_json_body(response, kProvider);
  if (!body.is_object() || !body.contains("access_token") || !body["access_token"].is_string())
    throw ProviderAuthError("Google OAuth answer holds no access token");
  std::string token = body["access_token"].get<std::string>();
  double expires_in = body.contains("expires_in") && body["expires_in"].is_number() ? body["expires_in"].get<double>() : 3600;
  std::lock_guard lock(mutex_);
  token_ = token;
  // Renew a minute early so a request never carries a token that expires in flight.
  token_expiry_ = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(std::max(0.0, expires_in - 60)));
  co_return token;
}

}  // namespace quor::inference
