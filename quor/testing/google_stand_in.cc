#include "quor/testing/google_stand_in.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/text.h"
#include "quor/testing/jwt_check.h"

namespace quor::testing {
namespace {

using core::Json;

void answer_json(ScriptedResponse& res, int status, const Json& body) {
  res.status = status;
  res.content_type = "application/json";
  res.body = body.dump();
}

// The error envelope of the Speech and Storage APIs.
void answer_error(ScriptedResponse& res, int status, const std::string& message, const std::string& grpc_status) {
  answer_json(res, status, {{"error", {{"code", status}, {"message", message}, {"status", grpc_status}}}});
}

bool authorised(const RecordedRequest& req, ScriptedResponse& res) {
  if (req.header("Authorization") == std::string("Bearer ") + GoogleStandIn::ACCESS_TOKEN) return true;
  answer_error(res, 401, "Request had invalid authentication credentials.", "UNAUTHENTICATED");
  return false;
}

}  // namespace

struct TestServiceAccountKey::Impl {
  EVP_PKEY* pkey = EVP_RSA_gen(2048);
  ~Impl() { EVP_PKEY_free(pkey); }
};

TestServiceAccountKey::TestServiceAccountKey() : impl_(std::make_unique<Impl>()) {
  if (impl_->pkey == nullptr) throw std::runtime_error("RSA key generation failed");
}

TestServiceAccountKey::~TestServiceAccountKey() = default;

std::string TestServiceAccountKey::private_pem(const std::string& pass_phrase) const {
  BIO* bio = BIO_new(BIO_s_mem());
  const auto* phrase = reinterpret_cast<const unsigned char*>(pass_phrase.data());
  PEM_write_bio_PrivateKey(bio, impl_->pkey, pass_phrase.empty() ? nullptr : EVP_aes_128_cbc(),
                           pass_phrase.empty() ? nullptr : phrase, static_cast<int>(pass_phrase.size()), nullptr,
                           nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

bool TestServiceAccountKey::verify_jwt(const std::string& jwt, Json* header, Json* claims) const {
  std::optional<DecodedJwt> decoded = verify_rs256_jwt(impl_->pkey, jwt);
  if (!decoded) return false;
  if (header) *header = std::move(decoded->header);
  if (claims) *claims = std::move(decoded->claims);
  return true;
}

std::string form_field(const std::string& body, const std::string& name) {
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string_view pair(body.data() + start, end - start);
    if (core::starts_with(pair, name + "=")) return core::url_decode(pair.substr(name.size() + 1));
    start = end + 1;
  }
  return {};
}

GoogleStandIn::GoogleStandIn(std::string bucket) : bucket_(std::move(bucket)) {
  response_ = Json::parse(R"({"@type": "type.googleapis.com/google.cloud.speech.v1.LongRunningRecognizeResponse",
    "results": [{"alternatives": [{"transcript": "First sentence.", "confidence": 0.91}],
                 "resultEndTime": "12.340s", "languageCode": "en-us"},
                {"alternatives": [{"transcript": " Second sentence.", "confidence": 0.88}],
                 "resultEndTime": "20.100s", "languageCode": "en-us"}],
    "totalBilledTime": "21s"})");
  install_routes();
}

core::Mapping GoogleStandIn::credentials_info() const {
  return {{"type", "service_account"},
          {"project_id", "test-project"},
          {"private_key_id", "test-key-id"},
          {"private_key", key_.private_pem()},
          {"client_email", CLIENT_EMAIL},
          {"token_uri", server_.url("/token")}};
}

void GoogleStandIn::set_recognition_response(Json response) {
  std::lock_guard lock(mutex_);
  response_ = std::move(response);
}

void GoogleStandIn::set_pending_polls(int polls) {
  std::lock_guard lock(mutex_);
  pending_polls_ = polls;
}

void GoogleStandIn::fail_operations(int code, std::string message) {
  std::lock_guard lock(mutex_);
  operation_error_ = Json{{"code", code}, {"message", std::move(message)}};
}

void GoogleStandIn::never_finish_operations() {
  std::lock_guard lock(mutex_);
  never_finish_ = true;
}

void GoogleStandIn::fail_deletes(int status) {
  std::lock_guard lock(mutex_);
  delete_status_ = status;
}

std::map<std::string, std::string> GoogleStandIn::objects() const {
  std::lock_guard lock(mutex_);
  return objects_;
}

std::vector<Json> GoogleStandIn::recognition_requests() const {
  std::lock_guard lock(mutex_);
  return recognitions_;
}

void GoogleStandIn::install_routes() {
  server_.route("POST", "/token", [this](const RecordedRequest& req, ScriptedResponse& res) {
    Json claims;
    const bool signed_by_key = key_.verify_jwt(form_field(req.body, "assertion"), nullptr, &claims);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    const bool valid = form_field(req.body, "grant_type") == "urn:ietf:params:oauth:grant-type:jwt-bearer" &&
                       signed_by_key && claims.value("iss", "") == CLIENT_EMAIL &&
                       claims.value("scope", "") == SCOPE && claims.value("aud", "") == server_.url("/token") &&
                       claims.contains("iat") && claims["iat"].is_number_integer() && claims.contains("exp") &&
                       claims["exp"].is_number_integer() &&
                       std::llabs(claims["iat"].get<long long>() - now) < 300 &&
                       claims["exp"].get<long long>() - claims["iat"].get<long long>() <= 3600;
    if (!valid) {
      answer_json(res, 400, {{"error", "invalid_grant"}, {"error_description", "Invalid JWT Signature."}});
      return;
    }
    answer_json(res, 200, {{"access_token", ACCESS_TOKEN}, {"expires_in", 3599}, {"token_type", "Bearer"}});
  });

  server_.route("POST", "/v1/speech:longrunningrecognize", [this](const RecordedRequest& req, ScriptedResponse& res) {
    if (!authorised(req, res)) return;
    Json body = Json::parse(req.body, nullptr, false);
    const Json* config = body.is_object() && body.contains("config") ? &body["config"] : nullptr;
    const Json* audio = body.is_object() && body.contains("audio") ? &body["audio"] : nullptr;
    if (config == nullptr || !config->is_object() || !config->contains("languageCode") ||
        !(*config)["languageCode"].is_string() || audio == nullptr || !audio->is_object() ||
        audio->contains("content") == audio->contains("uri")) {
      answer_error(res, 400, "Invalid recognition 'config' or 'audio'.", "INVALID_ARGUMENT");
      return;
    }
    std::lock_guard lock(mutex_);
    if (audio->contains("content")) {
      try {
        core::base64_decode((*audio)["content"].get<std::string>());
      } catch (const std::exception&) {
        answer_error(res, 400, "Invalid value at 'audio.content'.", "INVALID_ARGUMENT");
        return;
      }
    } else {
      const std::string prefix = "gs://" + bucket_ + "/";
      const std::string uri = (*audio)["uri"].is_string() ? (*audio)["uri"].get<std::string>() : "";
      if (!core::starts_with(uri, prefix) || !objects_.contains(uri.substr(prefix.size()))) {
        answer_error(res, 404, "Requested entity was not found.", "NOT_FOUND");
        return;
      }
    }
    recognitions_.push_back(body);
    std::string name = "op-" + std::to_string(operations_.size() + 1);
    operations_[name] = {};
    answer_json(res, 200, {{"name", name}});
  });

  server_.route("GET", "/v1/operations/(.+)", [this](const RecordedRequest& req, ScriptedResponse& res) {
    if (!authorised(req, res)) return;
    std::lock_guard lock(mutex_);
    const std::string& name = req.matches.at(0);
    auto it = operations_.find(name);
    if (it == operations_.end()) {
      answer_error(res, 404, "Operation not found.", "NOT_FOUND");
      return;
    }
    Json operation = {{"name", name},
                      {"metadata", {{"@type", "type.googleapis.com/google.cloud.speech.v1.LongRunningRecognizeMetadata"},
                                    {"progressPercent", 40}}}};
    if (!never_finish_ && it->second.polls++ >= pending_polls_) {
      operation["metadata"]["progressPercent"] = 100;
      operation["done"] = true;
      if (operation_error_) operation["error"] = *operation_error_;
      else operation["response"] = response_;
    }
    answer_json(res, 200, operation);
  });

  server_.route("POST", "/upload/storage/v1/b/([^/]+)/o", [this](const RecordedRequest& req, ScriptedResponse& res) {
    if (!authorised(req, res)) return;
    const std::optional<std::string> name = req.param("name");
    if (req.param("uploadType") != "media" || !name || name->empty()) {
      answer_error(res, 400, "Required parameter: name", "INVALID_ARGUMENT");
      return;
    }
    if (req.matches.at(0) != bucket_) {
      answer_error(res, 404, "The specified bucket does not exist.", "NOT_FOUND");
      return;
    }
    std::lock_guard lock(mutex_);
    objects_[*name] = req.body;
    answer_json(res, 200, {{"kind", "storage#object"},
                           {"name", *name},
                           {"bucket", bucket_},
                           {"generation", "1714557600123456"},
                           {"size", std::to_string(req.body.size())}});
  });

  server_.route("DELETE", "/storage/v1/b/([^/]+)/o/(.+)", [this](const RecordedRequest& req, ScriptedResponse& res) {
    if (!authorised(req, res)) return;
    std::lock_guard lock(mutex_);
    if (delete_status_ != 0) {
      answer_error(res, delete_status_, "Backend error.", "INTERNAL");
      return;
    }
    // The object name is one path segment: a raw "/" names another resource.
    std::string raw = req.target.substr(req.target.find("/o/") + 3);
    raw = raw.substr(0, raw.find('?'));
    auto it = objects_.find(core::url_decode(raw));
    if (req.matches.at(0) != bucket_ || raw.find('/') != std::string::npos || it == objects_.end()) {
      answer_error(res, 404, "No such object.", "NOT_FOUND");
      return;
    }
    objects_.erase(it);
    res.status = 204;
  });
}

}  // namespace quor::testing
