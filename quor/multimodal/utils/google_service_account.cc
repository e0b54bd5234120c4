#include "quor/multimodal/utils/google_service_account.h"

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/jwt.h"
#include "quor/core/text.h"
#include "quor/core/value.h"
#include "quor/core/tempfile.h"

namespace quor::multimodal::utils {
namespace {

std::string required_text(const core::Json& info, const char* field) {
  const auto it = info.find(field);
  if (it == info.end() || !it->is_string() || it->get<std::string>().empty()) {
    throw core::ValueError(fmt::format("Service account info was not in the expected format, missing fields {}.", field));
  }
  return it->get<std::string>();
}

}  // namespace

ServiceAccountKey load_service_account_key(const std::string& path) {
  const core::Bytes content = core::read_file(path);
  core::Json info;
  try {
    info = core::Json::parse(content.view());
  } catch (const core::Json::exception&) {
    throw core::ValueError("the service-account key file is not valid JSON");
  }
  if (!info.is_object()) throw core::ValueError("the service-account key file is not a JSON object");
  if (const auto type = info.find("type"); type != info.end() && *type != "service_account") {
    throw core::ValueError("the key file is not a service-account key");
  }
  ServiceAccountKey key;
  key.client_email = required_text(info, "client_email");
  key.token_uri = required_text(info, "token_uri");
  key.private_key = required_text(info, "private_key");
  if (const auto id = info.find("private_key_id"); id != info.end() && id->is_string()) {
    key.private_key_id = id->get<std::string>();
  }
  return key;
}

std::string make_service_account_jwt(const ServiceAccountKey& key, const std::vector<std::string>& scopes,
                                     long long issued_at) {
  core::Json header = core::Json::object();
  if (!key.private_key_id.empty()) header["kid"] = key.private_key_id;
  const core::Json claims = {{"iss", key.client_email},
                             {"scope", core::join(scopes, " ")},
                             {"aud", key.token_uri},
                             {"iat", issued_at},
                             {"exp", issued_at + 3600}};
  return core::make_rs256_jwt(core::RsaPrivateKey(key.private_key), std::move(header), claims);
}

std::string fetch_service_account_token(const ServiceAccountKey& key, const std::vector<std::string>& scopes,
                                        double timeout_seconds) {
  const long long now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  core::HttpRequest request;
  request.method = "POST";
  request.url = key.token_uri;
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = core::Bytes("grant_type=" + core::url_encode("urn:ietf:params:oauth:grant-type:jwt-bearer") +
                             "&assertion=" + core::url_encode(make_service_account_jwt(key, scopes, now)));
  request.timeout_seconds = timeout_seconds;
  request.max_body_bytes = std::size_t{1} << 20;
  const core::HttpResponse response = core::http_send(request);

  core::Json answer;
  try {
    answer = core::Json::parse(response.body.view());
  } catch (const core::Json::exception&) {
    answer = core::Json::object();
  }
  if (response.status != 200) {
    std::string code = "unknown error";
    if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) {
      code = answer["error"].get<std::string>();
    }
    throw core::RuntimeError(fmt::format("token request refused with HTTP {}: {}", response.status, code));
  }
  if (!answer.is_object() || !answer.contains("access_token") || !answer["access_token"].is_string()) {
    throw core::RuntimeError("token response has no access_token");
  }
  return answer["access_token"].get<std::string>();
}

}  // namespace quor::multimodal::utils
