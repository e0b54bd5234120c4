#include "quor/testing/snowflake_stand_in.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "quor/clients/aws/aws_sigv4.h"
#include "quor/core/base64.h"
#include "quor/core/digest.h"
#include "quor/core/regex.h"
#include "quor/core/text.h"
#include "quor/testing/jwt_check.h"

namespace quor::testing {
namespace {

using core::Json;

constexpr const char* kBucket = "test-bucket";
constexpr const char* kRegion = "us-east-1";
constexpr const char* kKeyId = "ASIASTANDINKEY";
constexpr const char* kSecret = "stand-in-s3-secret";

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string envelope(const Json& data) {
  return Json{{"data", data}, {"code", nullptr}, {"message", nullptr}, {"success", true}}.dump();
}

std::string failure(const std::string& code, const std::string& message, const Json& data = nullptr) {
  return Json{{"data", data}, {"code", code}, {"message", message}, {"success", false}}.dump();
}

std::string rows(const Json& rowset) {
  return envelope({{"rowtype", Json::array({{{"name", "C1"}, {"type", "text"}}})},
                   {"rowset", rowset},
                   {"total", rowset.size()},
                   {"queryResultFormat", "json"},
                   {"queryId", core::uuid4()}});
}

// "@stage/file" -> the S3 key the stand-in keeps it under.
std::optional<std::string> key_of(const std::string& stage_file_path) {
  static const core::Regex shape(R"(@([A-Za-z0-9_$.~%]+)/(.+))");
  auto m = shape.full_match(stage_file_path);
  if (!m) return std::nullopt;
  return "stages/" + std::string(m->group(1)) + "/" + std::string(m->group(2));
}

}  // namespace

std::pair<std::string, std::string> make_rsa_key_pair(const std::optional<std::string>& pass_phrase) {
  PkeyPtr key(EVP_RSA_gen(2048), &EVP_PKEY_free);
  BioPtr priv(BIO_new(BIO_s_mem()), &BIO_free);
  BioPtr pub(BIO_new(BIO_s_mem()), &BIO_free);
  if (pass_phrase) {
    PEM_write_bio_PKCS8PrivateKey(priv.get(), key.get(), EVP_aes_256_cbc(), pass_phrase->data(),
                                  static_cast<int>(pass_phrase->size()), nullptr, nullptr);
  } else {
    PEM_write_bio_PKCS8PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  }
  PEM_write_bio_PUBKEY(pub.get(), key.get());
  return {bio_text(priv.get()), bio_text(pub.get())};
}

struct SnowflakeStandIn::Impl {
  SnowflakeStandInOptions options;
  LoopbackServer snowflake;
  LoopbackServer s3;

  mutable std::mutex mutex;
  PkeyPtr public_key{nullptr, &EVP_PKEY_free};
  std::string fingerprint;
  std::map<std::string, std::string> live;  // session token -> its master token
  int session_serial = 0;
  std::string s3_token = "stand-in-s3-token-1";
  bool expire_s3 = false;
  bool expire_session = false;
  std::optional<std::string> cell = R"({"audio_duration": 1.5, "text": "hello"})";
  std::optional<Json> transcription_error;
  int running_polls = 0;
  int polls_left = 0;
  bool remove_fails = false;
  std::map<std::string, std::string> objects;  // S3 key -> bytes
  std::set<std::string> held;                   // keys of files placed by the test
  std::vector<RecordedStatement> statements;
  std::function<std::optional<std::string>(const RecordedStatement&)> custom;
  std::function<void(const RecordedRequest&)> s3_hook;
  int logins = 0, closes = 0, renewals = 0, aborts = 0, rejected_puts = 0;

  // The session token the request carries, when it is live.
  std::optional<std::string> session_of(const RecordedRequest& request) const {
    static const core::Regex shape(R"re(Snowflake Token="([^"]+)")re");
    const std::string authorization = request.header("Authorization").value_or("");
    auto m = shape.full_match(authorization);
    if (!m || !live.contains(std::string(m->group(1)))) return std::nullopt;
    return std::string(m->group(1));
  }
  bool authorised(const RecordedRequest& request) const { return session_of(request).has_value(); }

  std::pair<std::string, std::string> new_session() {
    ++session_serial;
    std::string token = "session-token-" + std::to_string(session_serial);
    std::string master = "master-token-" + std::to_string(session_serial);
    live[token] = master;
    return {token, master};
  }

  bool jwt_ok(const std::string& jwt) const {
    const std::optional<DecodedJwt> decoded = verify_rs256_jwt(public_key.get(), jwt);
    if (!decoded) return false;
    const Json& header = decoded->header;
    const Json& claims = decoded->claims;
    if (!header.is_object() || header.value("alg", "") != "RS256" || !claims.is_object()) return false;
    const std::string subject = core::ascii_upper(options.account) + "." + core::ascii_upper(options.user);
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    return claims.value("sub", "") == subject && claims.value("iss", "") == subject + ".SHA256:" + fingerprint &&
           claims.value("exp", std::int64_t{0}) > now && claims.value("iat", now + 1) <= now &&
           claims.value("exp", std::int64_t{0}) - claims.value("iat", std::int64_t{0}) <= 3600;
  }

  void login(const RecordedRequest& request, ScriptedResponse& res) {
    const Json body = Json::parse(request.body, nullptr, false);
    const Json data = body.is_object() ? body.value("data", Json::object()) : Json::object();
    std::lock_guard lock(mutex);
    bool ok = data.value("LOGIN_NAME", "") == options.user &&
              data.value("ACCOUNT_NAME", "") == core::ascii_upper(options.account);
    const std::string authenticator = data.value("AUTHENTICATOR", "SNOWFLAKE");
    const std::string sent_token = data.value("TOKEN", "");
    // A token login carries its token alone, never a password beside it.
    const bool token_only = !data.contains("PASSWORD");
    if (authenticator == "SNOWFLAKE_JWT") ok = ok && jwt_ok(sent_token);
    else if (authenticator == "OAUTH") ok = ok && token_only && sent_token == options.oauth_token;
    else if (authenticator == "PROGRAMMATIC_ACCESS_TOKEN")
      ok = ok && token_only && sent_token == options.programmatic_access_token;
    else ok = ok && authenticator == "SNOWFLAKE" && data.value("PASSWORD", "") == options.password;
    if (!ok) {
      res.body = failure("390100", "Incorrect username or password was specified.");
      return;
    }
    ++logins;
    const auto [token, master_token] = new_session();
    res.body = envelope({{"token", token}, {"validityInSeconds", 3600}, {"masterToken", master_token},
                         {"masterValidityInSeconds", 14400}, {"sessionId", session_serial}});
  }

  std::string statement_answer(const RecordedStatement& statement) {
    static const core::Regex create_stage(R"(CREATE OR REPLACE TEMP STAGE (\w+) ENCRYPTION = \(TYPE = 'SNOWFLAKE_SSE'\))");
    static const core::Regex put(R"(PUT 'file://([A-Za-z0-9._/-]+)' '@(\w+)' AUTO_COMPRESS=FALSE\b.*)");
    static const core::Regex remove(R"(REMOVE (@\w+/[A-Za-z0-9._-]+))");
    if (custom) {
      auto handler = custom;
      if (auto data = handler(statement)) return envelope(Json::parse(*data));
    }
    if (auto m = create_stage.full_match(statement.sql))
      return rows(Json::array({Json::array({"Stage area " + core::ascii_upper(m->group(1)) + " successfully created."})}));
    if (auto m = put.full_match(statement.sql)) {
      const std::string location = std::string(kBucket) + "/stages/" + std::string(m->group(2)) + "/";
      return envelope({{"command", "UPLOAD"},
                       {"src_locations", Json::array({std::string(m->group(1))})},
                       {"autoCompress", false},
                       {"stageInfo",
                        {{"locationType", "S3"},
                         {"location", location},
                         {"region", kRegion},
                         {"endPoint", nullptr},
                         {"isClientSideEncrypted", false},
                         {"creds", {{"AWS_KEY_ID", kKeyId}, {"AWS_SECRET_KEY", kSecret}, {"AWS_TOKEN", s3_token}}}}},
                       {"encryptionMaterial", nullptr}});
    }
    if (statement.sql.find("AI_TRANSCRIBE") != std::string::npos) return transcribe(statement);
    if (auto m = remove.full_match(statement.sql)) {
      if (remove_fails) return failure("091003", "Failure using stage area.", {{"sqlState", "XX000"}});
      const auto key = key_of(std::string(m->group(1)));
      objects.erase(*key);
      return rows(Json::array({Json::array({std::string(m->group(1)).substr(1), "removed"})}));
    }
    return failure("001003", "SQL compilation error: syntax error", {{"sqlState", "42000"}});
  }

  std::string transcribe(const RecordedStatement& statement) {
    static const core::Regex call(R"(SELECT AI_TRANSCRIBE\(TO_FILE\(\?\)(?:, \{'timestamp_granularity': '(word|speaker)'\})?\) AS "transcript")");
    if (!call.full_match(statement.sql) || statement.bindings.size() != 1 || statement.bindings[0].first != "TEXT" ||
        !statement.bindings[0].second)
      return failure("001003", "SQL compilation error: unexpected AI_TRANSCRIBE call", {{"sqlState", "42000"}});
    const auto key = key_of(*statement.bindings[0].second);
    if (!key || (!objects.contains(*key) && !held.contains(*key)))
      return failure("253006", "File not found on the stage.", {{"sqlState", "22000"}});
    if (transcription_error) return transcription_error->dump();
    if (running_polls != 0) {
      polls_left = running_polls;
      return Json{{"data", {{"getResultUrl", "/queries/q1/result"}, {"queryId", "q1"}, {"queryAbortsAfterSecs", 300}}},
                  {"code", "333334"},
                  {"message", "Asynchronous execution in progress. Use provided query id to perform query monitoring and management."},
                  {"success", true}}
          .dump();
    }
    return result();
  }

  std::string result() const { return rows(Json::array({Json::array({cell ? Json(*cell) : Json(nullptr)})})); }

  void query(const RecordedRequest& request, ScriptedResponse& res) {
    const Json body = Json::parse(request.body, nullptr, false);
    RecordedStatement statement;
    statement.accept = request.header("Accept").value_or("");
    if (body.is_object()) {
      statement.sql = body.value("sqlText", "");
      const Json bindings = body.value("bindings", Json::object());
      for (std::size_t i = 1; bindings.is_object() && bindings.contains(std::to_string(i)); ++i) {
        const Json& b = bindings[std::to_string(i)];
        std::optional<std::string> value;
        if (b.contains("value") && b["value"].is_string()) value = b["value"].get<std::string>();
        statement.bindings.emplace_back(b.value("type", ""), value);
      }
    }
    std::lock_guard lock(mutex);
    if (!authorised(request)) {
      res.body = failure("390104", "Invalid session token.");
      return;
    }
    if (expire_session) {
      res.body = failure("390112", "Your session has expired. Please login again.");
      return;
    }
    statements.push_back(statement);
    res.body = statement_answer(statement);
  }

  void poll(const RecordedRequest& request, ScriptedResponse& res) {
    std::lock_guard lock(mutex);
    if (!authorised(request)) {
      res.body = failure("390104", "Invalid session token.");
      return;
    }
    if (running_polls < 0 || --polls_left > 0) {
      res.body = Json{{"data", {{"getResultUrl", "/queries/q1/result"}, {"queryId", "q1"}}},
                      {"code", "333333"},
                      {"message", "Query execution in progress."},
                      {"success", true}}
                     .dump();
      return;
    }
    res.body = result();
  }

  void renew(const RecordedRequest& request, ScriptedResponse& res) {
    const Json body = Json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex);
    const std::string old = body.is_object() ? body.value("oldSessionToken", "") : "";
    auto it = live.find(old);
    if (it == live.end() || request.header("Authorization") != "Snowflake Token=\"" + it->second + "\"" ||
        body.value("requestType", "") != "RENEW") {
      res.body = failure("390115", "Master token is invalid.");
      return;
    }
    ++renewals;
    expire_session = false;
    live.erase(it);
    const auto [token, master_token] = new_session();
    res.body = envelope({{"sessionToken", token}, {"validityInSeconds", 3600}, {"masterToken", master_token}});
  }

  void close(const RecordedRequest& request, ScriptedResponse& res) {
    std::lock_guard lock(mutex);
    const auto session = session_of(request);
    if (request.param("delete") != "true" || !session) {
      res.body = failure("390104", "Invalid session token.");
      return;
    }
    ++closes;
    live.erase(*session);
    res.body = Json{{"code", nullptr}, {"data", nullptr}, {"message", nullptr}, {"success", true}}.dump();
  }

  // The request signed again with what the stand-in handed out must give
  // the same Authorization.
  bool signature_ok(const RecordedRequest& request, const std::string& token_now) const {
    static const core::Regex shape(
        R"(AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/s3/aws4_request, SignedHeaders=([a-z0-9;-]+), Signature=[0-9a-f]{64})");
    const std::string authorization = request.header("Authorization").value_or("");
    auto m = shape.full_match(authorization);
    if (!m || m->group(1) != kKeyId || m->group(3) != kRegion) return false;
    if (request.header("x-amz-security-token") != token_now) return false;
    if (request.header("x-amz-content-sha256") != core::hex_lower(core::sha256(request.body))) return false;
    clients::aws::SigV4Request sig;
    sig.method = request.method;
    sig.host = request.header("Host").value_or("");
    sig.canonical_uri = request.target;
    sig.region = kRegion;
    sig.amz_date = request.header("x-amz-date").value_or("");
    sig.payload_hash = core::hex_lower(core::sha256(request.body));
    const std::string names(m->group(4));
    const std::set<std::string> added = {"host", "x-amz-content-sha256", "x-amz-date", "x-amz-security-token"};
    std::size_t at = 0;
    while (at <= names.size()) {
      const auto end = std::min(names.find(';', at), names.size());
      const std::string name = names.substr(at, end - at);
      if (!added.contains(name)) {
        auto value = request.header(name);
        if (!value) return false;
        sig.headers.emplace_back(name, *value);
      }
      at = end + 1;
    }
    for (const auto& [name, value] : clients::aws::sigv4_sign(sig, {kKeyId, kSecret, token_now}))
      if (name == "Authorization") return value == authorization;
    return false;
  }

  void s3_put(const RecordedRequest& request, ScriptedResponse& res) {
    std::function<void(const RecordedRequest&)> hook;
    {
      std::lock_guard lock(mutex);
      hook = s3_hook;
    }
    if (hook) hook(request);
    std::lock_guard lock(mutex);
    res.content_type = "application/xml";
    if (expire_s3) {
      expire_s3 = false;
      s3_token = "stand-in-s3-token-" + std::to_string(std::stoi(s3_token.substr(s3_token.rfind('-') + 1)) + 1);
      ++rejected_puts;
      res.status = 400;
      res.body = "<Error><Code>ExpiredToken</Code><Message>The provided token has expired.</Message></Error>";
      return;
    }
    const bool digest_ok =
        request.header("x-amz-meta-sfc-digest") == core::base64_encode(core::sha256(request.body));
    if (!digest_ok || !signature_ok(request, s3_token)) {
      ++rejected_puts;
      res.status = 403;
      res.body = "<Error><Code>SignatureDoesNotMatch</Code></Error>";
      return;
    }
    objects[request.matches.at(0)] = request.body;
    res.headers.emplace_back("ETag", "\"" + core::hex_lower(core::sha256(request.body)).substr(0, 32) + "\"");
    res.body.clear();
  }
};

SnowflakeStandIn::SnowflakeStandIn(SnowflakeStandInOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  Impl* impl = impl_.get();
  impl->snowflake.route("POST", "/session/v1/login-request",
                        [impl](const RecordedRequest& rq, ScriptedResponse& rs) { impl->login(rq, rs); });
  impl->snowflake.route("POST", "/queries/v1/query-request",
                        [impl](const RecordedRequest& rq, ScriptedResponse& rs) { impl->query(rq, rs); });
  impl->snowflake.route("GET", "/queries/q1/result",
                        [impl](const RecordedRequest& rq, ScriptedResponse& rs) { impl->poll(rq, rs); });
  impl->snowflake.route("POST", "/queries/v1/abort-request", [impl](const RecordedRequest&, ScriptedResponse& rs) {
    std::lock_guard lock(impl->mutex);
    ++impl->aborts;
    rs.body = envelope(nullptr);
  });
  impl->snowflake.route("POST", "/session/token-request",
                        [impl](const RecordedRequest& rq, ScriptedResponse& rs) { impl->renew(rq, rs); });
  impl->snowflake.route("POST", "/session",
                        [impl](const RecordedRequest& rq, ScriptedResponse& rs) { impl->close(rq, rs); });
  impl->s3.route("PUT", std::string("/") + kBucket + "/(.+)",
                 [impl](const RecordedRequest& rq, ScriptedResponse& rs) { impl->s3_put(rq, rs); });
}

SnowflakeStandIn::~SnowflakeStandIn() = default;

int SnowflakeStandIn::port() const { return impl_->snowflake.port(); }
std::string SnowflakeStandIn::s3_endpoint() const { return impl_->s3.url(""); }
LoopbackServer& SnowflakeStandIn::server() { return impl_->snowflake; }
LoopbackServer& SnowflakeStandIn::s3_server() { return impl_->s3; }

core::Mapping SnowflakeStandIn::session_config() const {
  return core::Mapping{{"account", impl_->options.account}, {"user", impl_->options.user},
                       {"password", impl_->options.password}, {"host", "127.0.0.1"},
                       {"port", static_cast<std::int64_t>(port())}, {"protocol", "http"}};
}

void SnowflakeStandIn::accept_public_key(const std::string& public_key_pem) {
  BioPtr bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())), &BIO_free);
  PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key) throw std::runtime_error("not a PEM public key");
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key.get(), &der);
  const std::string fingerprint =
      core::base64_encode(core::sha256(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length))));
  OPENSSL_free(der);
  std::lock_guard lock(impl_->mutex);
  impl_->public_key = std::move(key);
  impl_->fingerprint = fingerprint;
}

void SnowflakeStandIn::hold_stage_file(const std::string& stage_file_path) {
  std::lock_guard lock(impl_->mutex);
  impl_->held.insert(key_of(stage_file_path).value());
}

void SnowflakeStandIn::set_transcription_cell(std::optional<std::string> cell) {
  std::lock_guard lock(impl_->mutex);
  impl_->cell = std::move(cell);
}

void SnowflakeStandIn::fail_transcription(std::string code, std::string sql_state, std::string message) {
  std::lock_guard lock(impl_->mutex);
  impl_->transcription_error = Json::parse(failure(code, message, {{"sqlState", sql_state}}));
}

void SnowflakeStandIn::set_running_polls(int polls) {
  std::lock_guard lock(impl_->mutex);
  impl_->running_polls = polls;
}

void SnowflakeStandIn::fail_remove(bool fail) {
  std::lock_guard lock(impl_->mutex);
  impl_->remove_fails = fail;
}

void SnowflakeStandIn::expire_s3_token_once() {
  std::lock_guard lock(impl_->mutex);
  impl_->expire_s3 = true;
}

void SnowflakeStandIn::expire_session_once() {
  std::lock_guard lock(impl_->mutex);
  impl_->expire_session = true;
}

void SnowflakeStandIn::on_statement(std::function<std::optional<std::string>(const RecordedStatement&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->custom = std::move(handler);
}

void SnowflakeStandIn::on_s3_put(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->s3_hook = std::move(hook);
}

std::vector<RecordedStatement> SnowflakeStandIn::statements() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->statements;
}

std::vector<std::string> SnowflakeStandIn::statement_texts() const {
  std::vector<std::string> out;
  for (const auto& statement : statements()) out.push_back(statement.sql);
  return out;
}

std::optional<std::string> SnowflakeStandIn::stage_object(const std::string& stage_file_path) const {
  const auto key = key_of(stage_file_path);
  std::lock_guard lock(impl_->mutex);
  if (!key) return std::nullopt;
  auto it = impl_->objects.find(*key);
  if (it == impl_->objects.end()) return std::nullopt;
  return it->second;
}

std::size_t SnowflakeStandIn::stage_object_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->objects.size();
}

int SnowflakeStandIn::logins() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->logins;
}
int SnowflakeStandIn::closes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closes;
}
int SnowflakeStandIn::renewals() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->renewals;
}
int SnowflakeStandIn::aborts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->aborts;
}
int SnowflakeStandIn::rejected_s3_puts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->rejected_puts;
}

}  // namespace quor::testing
