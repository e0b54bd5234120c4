#include "quor/inference/lm_invoker/google_service_account.h"

#include <algorithm>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/jwt.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/inference/exceptions.h"
#include "quor/inference/invoker_transport.h"

namespace quor::inference {
namespace {

constexpr std::string_view kDefaultTokenUri = "https://oauth2.googleapis.com/token";
constexpr const char* kProvider = "Google OAuth";
// Longest lifetime a token answer is taken at: a huge "expires_in" must not
// overflow the clock.
constexpr double kMaxTokenLifetime = 86400.0;

bool is_cancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const core::CancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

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
  core::Bytes content = core::read_file(path);
  core::Json json = core::Json::parse(content.view(), nullptr, false);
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

// A caller waiting for the exchange in flight. The channel is thread-safe and
// buffers the one wake-up, so it may be sent before the wait begins.
struct GoogleServiceAccount::Waiter {
  explicit Waiter(const asio::any_io_executor& executor) : wake(executor, 1) {}
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> wake;
  std::exception_ptr error;  // the exchange's failure, set before the wake-up
};

core::Task<std::string> GoogleServiceAccount::access_token(const core::RetryConfig& retry) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (!token_.empty() && std::chrono::steady_clock::now() < token_expiry_) co_return token_;
      if (!exchanging_) {
        exchanging_ = true;
      } else {
        waiter = std::make_shared<Waiter>(executor);
        waiters_.push_back(waiter);
      }
    }
    if (!waiter) break;
    try {
      co_await waiter->wake.async_receive(asio::use_awaitable);
    } catch (const std::system_error& e) {
      core::throw_if_aborted(e, "waiting for a Google OAuth token cancelled");
      throw;
    }
    if (waiter->error) std::rethrow_exception(waiter->error);
  }

  std::string token;
  std::exception_ptr failure;
  try {
    token = co_await exchange(retry);
  } catch (...) {
    failure = std::current_exception();
  }
  std::vector<std::shared_ptr<Waiter>> waiting;
  {
    std::lock_guard lock(mutex_);
    exchanging_ = false;
    waiting.swap(waiters_);
  }
  // A cancelled exchange is this caller's own: the others try again.
  bool share_failure = failure && !is_cancellation(failure);
  for (const auto& w : waiting) {
    if (share_failure) w->error = failure;
    w->wake.try_send(asio::error_code(), true);
  }
  if (failure) std::rethrow_exception(failure);
  co_return token;
}

core::Task<std::string> GoogleServiceAccount::exchange(const core::RetryConfig& retry) {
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
                          out.code = json_text(body, "error");
                          out.message = json_text(body, "error_description");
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
  expires_in = std::clamp(expires_in, 0.0, kMaxTokenLifetime);
  std::lock_guard lock(mutex_);
  token_ = token;
  // Renew a minute early so a request never carries a token that expires in flight.
  token_expiry_ = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(std::max(0.0, expires_in - 60)));
  co_return token;
}

}  // namespace quor::inference
