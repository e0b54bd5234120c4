#include "quor/clients/snowflake/connector.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <istream>
#include <streambuf>
#include <utility>

#include <fmt/format.h>

#include "quor/clients/aws/s3_client.h"
#include "quor/clients/snowflake/snowflake_error.h"
#include "quor/clients/snowflake/stage_path.h"
#include "quor/core/base64.h"
#include "quor/core/digest.h"
#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/jwt.h"
#include "quor/core/logging.h"
#include "quor/core/parse_json.h"
#include "quor/core/redact.h"
#include "quor/core/regex.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/core/url_parts.h"

namespace quor::clients::snowflake {
namespace {

using core::Json;

// The C client's id: the result-format parameters below are the ones it
// names, so the server answers in JSON.
constexpr const char* kClientAppId = "C API";
constexpr const char* kClientAppVersion = "1.0.0";
constexpr const char* kUserAgent = "quor-multimodal/1.0 (Linux)";
constexpr const char* kSessionExpired = "390112";
constexpr double kRequestTimeout = 120;  // the server holds a result poll up to about 45 s
constexpr double kCloseTimeout = 5;
constexpr int kJwtLifetimeSeconds = 60;
// What one answer may hold, and what the rows of a whole result may take
// held in memory.
constexpr std::size_t kMaxAnswerBytes = core::MAX_JSON_ANSWER_BYTES;
constexpr std::size_t kMaxResultBytes = core::MAX_JSON_ANSWER_BYTES;
// The bookkeeping malloc adds to each block.
constexpr std::size_t kAllocationOverhead = 16;

const std::shared_ptr<core::Logger>& logger() {
  static const auto logger = core::LoggerManager().get_logger("quor.clients.snowflake");
  return logger;
}


// Field names are read case-insensitively: real answers write "rowtype",
// some servers "rowType".
const Json* field(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(std::string(name)); it != object.end()) return &*it;
  const std::string wanted = core::ascii_lower(name);
  for (auto it = object.begin(); it != object.end(); ++it)
    if (core::ascii_lower(it.key()) == wanted) return &it.value();
  return nullptr;
}

Json* field(Json& object, std::string_view name) { return const_cast<Json*>(field(std::as_const(object), name)); }

// The same of an answer read as values.
core::Value* field(core::Value& object, std::string_view name) {
  if (!object.is_mapping()) return nullptr;
  core::Mapping& members = object.as_mapping();
  if (core::Value* exact = members.find(name)) return exact;
  const std::string wanted = core::ascii_lower(name);
  for (auto& [key, value] : members)
    if (core::ascii_lower(key) == wanted) return &value;
  return nullptr;
}

std::string text_field(const Json& object, std::string_view name) {
  const Json* value = field(object, name);
  if (value == nullptr || value->is_null()) return {};
  return value->is_string() ? value->get<std::string>() : value->dump();
}

bool is_present(const Json* value) {
  return value != nullptr && !value->is_null() && !(value->is_object() && value->empty()) &&
         !(value->is_array() && value->empty());
}

[[noreturn]] void result_too_large() {
  throw SnowflakeError("", "", fmt::format("the result is larger than {} MiB", kMaxResultBytes >> 20));
}

// A result chunk as JSON text: its rows, which come separated by commas
// without the enclosing list, between "[" and "]". A gzip chunk is inflated
// as the text is read, so the inflated text is never held whole and a chunk
// inflating past what is left of the result's budget stops there.
class ChunkText : public std::streambuf {
 public:
  ChunkText(std::string_view body, std::size_t budget) : body_(body), budget_(budget) {
    gzip_ = body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1f && static_cast<unsigned char>(body[1]) == 0x8b;
    if (!gzip_) return;
    if (inflateInit2(&stream_, 15 + 32) != Z_OK) throw core::RuntimeError("zlib could not start");
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream_.avail_in = static_cast<uInt>(body.size());
    buffer_.resize(65536);
  }
  ~ChunkText() override {
    if (gzip_) inflateEnd(&stream_);
  }
  ChunkText(const ChunkText&) = delete;
  ChunkText& operator=(const ChunkText&) = delete;

 protected:
  int_type underflow() override {
    while (true) {
      switch (part_) {
        case Part::Open:
          part_ = Part::Rows;
          return serve(kOpen, 1);
        case Part::Rows:
          if (!gzip_) {
            part_ = Part::Close;
            if (body_.empty()) break;
            return serve(body_.data(), body_.size());
          }
          if (const std::size_t n = inflate_some()) return serve(buffer_.data(), n);
          part_ = Part::Close;
          break;
        case Part::Close:
          part_ = Part::End;
          return serve(kClose, 1);
        case Part::End:
          return traits_type::eof();
      }
    }
  }

 private:
  enum class Part { Open, Rows, Close, End };
  static constexpr const char* kOpen = "[";
  static constexpr const char* kClose = "]";

  int_type serve(const char* data, std::size_t size) {
    char* begin = const_cast<char*>(data);
    setg(begin, begin, begin + size);
    return traits_type::to_int_type(*begin);
  }
  // The next bytes inflated into the buffer; none at the end of the stream.
  std::size_t inflate_some() {
    while (status_ != Z_STREAM_END) {
      stream_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
      stream_.avail_out = static_cast<uInt>(buffer_.size());
      status_ = inflate(&stream_, Z_NO_FLUSH);
      if (status_ != Z_OK && status_ != Z_STREAM_END) throw SnowflakeError("", "", "a result chunk is not valid gzip data");
      const std::size_t n = buffer_.size() - stream_.avail_out;
      produced_ += n;
      if (produced_ > budget_) result_too_large();
      if (n > 0) return n;
    }
    return 0;
  }

  std::string_view body_;
  std::size_t budget_;
  bool gzip_ = false;
  z_stream stream_{};
  int status_ = Z_OK;
  std::string buffer_;
  std::size_t produced_ = 0;
  Part part_ = Part::Open;
};

// Cells are moved out of the parsed answer, never copied: a transcript cell
// may be most of it.
Row to_row(core::Value& cells) {
  if (!cells.is_list()) throw SnowflakeError("", "", "a result row is not a list");
  Row row = std::move(cells.as_list());
  for (core::Value& cell : row)
    if (!cell.is_none() && !cell.is_str()) cell = core::Value(cell.to_json().dump());
  return row;
}

// What a row takes held in a result: its place, its cells, and the text of
// those too long to sit inside their cell. A small row costs many times its
// text, so the text alone would not bound the result.
std::size_t row_cost(const Row& row) {
  static const std::size_t inline_text = std::string().capacity();
  std::size_t cost = sizeof(Row) + kAllocationOverhead + row.capacity() * sizeof(core::Value);
  for (const core::Value& cell : row)
    if (cell.is_str() && cell.as_str().capacity() > inline_text) cost += cell.as_str().size() + kAllocationOverhead;
  return cost;
}

// The rows of a result as they are read, each counted against the budget
// when it is built, so that reading stops as soon as the budget is passed.
struct ResultRows {
  std::vector<Row> rows;
  std::size_t cost = 0;

  void add(core::Value& cells) {
    Row row = to_row(cells);
    cost += row_cost(row);
    if (cost > kMaxResultBytes) result_too_large();
    rows.push_back(std::move(row));
  }
  std::size_t left() const noexcept { return kMaxResultBytes - std::min(cost, kMaxResultBytes); }
  void clear() {
    std::vector<Row>().swap(rows);
    cost = 0;
  }
};

Json binding(const core::Value& value) {
  using Kind = core::Value::Kind;
  switch (value.kind()) {
    case Kind::None: return {{"type", "TEXT"}, {"value", nullptr}};
    case Kind::Str: return {{"type", "TEXT"}, {"value", value.as_str()}};
    case Kind::Bool: return {{"type", "BOOLEAN"}, {"value", value.as_bool() ? "true" : "false"}};
    case Kind::Int: return {{"type", "FIXED"}, {"value", std::to_string(value.as_int())}};
    case Kind::Float: return {{"type", "REAL"}, {"value", core::py_float_repr(value.as_float())}};
    default: throw core::TypeError(fmt::format("a Snowflake binding cannot be of type {}", value.type_name()));
  }
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

aws::S3Endpoint stage_endpoint(const Json& stage_info, const std::string& bucket, const std::string& region) {
  if (const char* override_url = std::getenv(STAGE_S3_ENDPOINT_ENV); override_url && *override_url) {
    std::string url = override_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return {url, true};
  }
  const std::string end_point = text_field(stage_info, "endPoint");
  if (!end_point.empty()) return {fmt::format("https://{}.{}", bucket, end_point), false};
  const Json* regional = field(stage_info, "useS3RegionalUrl");
  const Json* regional_any = field(stage_info, "useRegionalUrl");
  if ((regional && regional->is_boolean() && regional->get<bool>()) ||
      (regional_any && regional_any->is_boolean() && regional_any->get<bool>())) {
    const std::string suffix = region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
    return {fmt::format("https://{}.s3.{}.{}", bucket, region, suffix), false};
  }
  return {fmt::format("https://{}.s3.amazonaws.com", bucket), false};
}

}  // namespace

struct SnowflakeConnector::Impl {
  ConnectionParams params;
  std::string base_url;
  std::string account_name;  // upper case, cut at the first "."
  std::string authenticator;  // upper case
  std::shared_ptr<core::RsaPrivateKey> key;
  std::string token;
  std::string master_token;
  std::int64_t sequence = 0;
  // Every credential sent so far (password, JWTs, OAuth and programmatic
  // access tokens, session and master tokens, the result mask key), masked
  // in each message built from an answer.
  std::vector<std::string> sent_secrets;
  // The rows of the last statement answer, built as it is read.
  ResultRows rowset;

  void sent(const std::string& secret) {
    if (!secret.empty() && std::find(sent_secrets.begin(), sent_secrets.end(), secret) == sent_secrets.end())
      sent_secrets.push_back(secret);
  }
  std::string masked(std::string text) const {
    return core::mask_secrets(std::move(text), std::vector<std::string_view>(sent_secrets.begin(), sent_secrets.end()));
  }

  std::string url(std::string_view path, const std::vector<std::pair<std::string, std::string>>& query) const {
    std::string out = base_url + std::string(path);
    char sep = out.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [k, v] : query) {
      out += sep + core::url_encode(k) + "=" + core::url_encode(v);
      sep = '&';
    }
    return out;
  }

  // One request and its parsed envelope. Of a statement's answer (given the
  // rows wanted) the rows are read apart into `rowset`, only those wanted:
  // a transcript cell may be most of the answer, and neither it nor the rows
  // past those wanted are ever copied into a tree.
  Json send(const std::string& method, const std::string& url, const std::optional<Json>& body, const char* accept,
            const std::string& auth_token, double timeout, std::optional<std::size_t> rows_wanted = std::nullopt) {
    core::HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}, {"Accept", accept}, {"User-Agent", kUserAgent}};
    if (!auth_token.empty()) request.headers.emplace_back("Authorization", fmt::format("Snowflake Token=\"{}\"", auth_token));
    if (body) request.body = core::Bytes(body->dump());
    request.timeout_seconds = timeout;
    request.follow_redirects = false;  // the token must not travel to another host
    request.max_body_bytes = kMaxAnswerBytes;
    core::HttpResponse response = core::http_send(request);
    if (response.status != 200)
      throw SnowflakeError("", "", fmt::format("HTTP {} from {}", response.status, core::redact_url(url)));
    Json envelope;
    try {
      envelope = rows_wanted ? statement_envelope(response.body.view(), *rows_wanted) : core::parse_json(response.body.view());
    } catch (const core::ValueError& e) {
      throw SnowflakeError("", "", e.message());
    }
    if (envelope.is_discarded())
      throw SnowflakeError("", "", fmt::format("the answer of {} is not JSON", core::redact_url(url)));
    return envelope;
  }

  Json statement_envelope(std::string_view text, std::size_t rows_wanted) {
    rowset.clear();
    core::JsonSelection rows, data, keep;
    rows.first(rows_wanted).each([this](core::Value row) { rowset.add(row); });
    // The casings answers use are read as they come; any other is kept whole
    // and read after.
    data.member("rowset", rows).member("rowSet", std::move(rows)).others();
    keep.member("data", std::move(data)).others();
    std::optional<core::Value> envelope = core::parse_json_value(text, keep);
    if (!envelope) return Json(Json::value_t::discarded);
    if (core::Value* data_value = field(*envelope, "data"))
      if (core::Value* rest = field(*data_value, "rowset"); rest && rest->is_list()) {
        for (core::Value& row : rest->as_list()) {
          if (rowset.rows.size() >= rows_wanted) break;
          rowset.add(row);
        }
        core::List().swap(rest->as_list());
      }
    return envelope->to_json();
  }

  static std::string code_of(const Json& envelope) { return text_field(envelope, "code"); }
  static bool succeeded(const Json& envelope) {
    const Json* ok = field(envelope, "success");
    return ok != nullptr && ok->is_boolean() && ok->get<bool>();
  }

  [[noreturn]] void raise(const Json& envelope) const {
    const Json* data = field(envelope, "data");
    std::string message = text_field(envelope, "message");
    std::string sql_state;
    if (data != nullptr) {
      sql_state = text_field(*data, "sqlState");
      const std::string extra = text_field(*data, "errorMessage");
      if (!extra.empty() && extra != message) message += message.empty() ? extra : " " + extra;
    }
    if (message.empty()) message = "Snowflake refused the request";
    throw SnowflakeError(masked(code_of(envelope)), masked(std::move(sql_state)), masked(std::move(message)));
  }

  // A call made with the session token; a session that expired is renewed
  // once and the call made again.
  Json authorised(const std::string& method, const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& query, const std::optional<Json>& body,
                  const char* accept, double timeout, std::optional<std::size_t> rows_wanted = std::nullopt) {
    if (token.empty()) throw core::RuntimeError("the Snowflake session is closed");
    Json envelope = send(method, url(path, with_ids(query)), body, accept, token, timeout, rows_wanted);
    if (!succeeded(envelope) && code_of(envelope) == kSessionExpired) {
      renew();
      envelope = send(method, url(path, with_ids(query)), body, accept, token, timeout, rows_wanted);
    }
    return envelope;
  }

  static std::vector<std::pair<std::string, std::string>> with_ids(
      std::vector<std::pair<std::string, std::string>> query) {
    query.emplace_back("requestId", core::uuid4());
    query.emplace_back("request_guid", core::uuid4());
    return query;
  }

  void renew() {
    logger()->debug("Renewing the Snowflake session");
    const Json body = {{"oldSessionToken", token}, {"requestType", "RENEW"}};
    const Json envelope = send("POST", url("/session/token-request", with_ids({})), body, "application/json",
                               master_token, kRequestTimeout);
    if (!succeeded(envelope)) raise(envelope);
    const Json* data = field(envelope, "data");
    const std::string fresh = data ? text_field(*data, "sessionToken") : std::string();
    if (fresh.empty()) throw SnowflakeError("", "", "the session renewal answer holds no token");
    token = fresh;
    sent(token);
    if (const std::string master = text_field(*data, "masterToken"); !master.empty()) {
      master_token = master;
      sent(master_token);
    }
  }

  std::string jwt() const {
    const std::string user = core::ascii_upper(params.user);
    const std::string subject = account_name + "." + user;
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const Json claims = {{"iss", subject + ".SHA256:" + key->public_key_sha256_base64()},
                         {"sub", subject},
                         {"iat", now},
                         {"exp", now + kJwtLifetimeSeconds}};
    return core::make_rs256_jwt(*key, Json::object(), claims);
  }

  using Deadline = std::chrono::steady_clock::time_point;

  [[noreturn]] void statement_timed_out() const {
    throw core::TimeoutError(
        fmt::format("the Snowflake query did not finish within {} seconds", core::py_float_repr(params.query_timeout)));
  }

  // The time-out of one exchange of a statement: the statement's deadline
  // bounds it, so a peer that never answers cannot hold the call past it.
  static double exchange_seconds(Deadline deadline) {
    const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
    return std::clamp(left.count(), 0.001, kRequestTimeout);
  }

  // The data of a finished statement and the deadline that bounds it; its
  // first `max_rows` inline rows are left in `rowset`.
  std::pair<Json, Deadline> run(const std::string& sql, const std::vector<core::Value>& bindings, const char* accept,
                                std::size_t max_rows) {
    Json bound = Json::object();
    for (std::size_t i = 0; i < bindings.size(); ++i) bound[std::to_string(i + 1)] = binding(bindings[i]);
    const Json body = {{"sqlText", sql},
                       {"asyncExec", false},
                       {"sequenceId", ++sequence},
                       {"querySubmissionTime", static_cast<std::int64_t>(std::time(nullptr)) * 1000},
                       {"isInternal", false},
                       {"parameters",
                        {{"QUERY_RESULT_FORMAT", "JSON"},
                         {"C_API_QUERY_RESULT_FORMAT", "JSON"},
                         {"ODBC_QUERY_RESULT_FORMAT", "JSON"}}},
                       {"bindings", bound},
                       {"queryContextDTO", Json::object()}};
    const auto request_id = core::uuid4();
    logger()->debug("Snowflake statement: %s", sql);
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<Deadline::duration>(
                                                                     std::chrono::duration<double>(params.query_timeout));
    std::string query_id;
    auto exchange = [&](const std::string& method, const std::string& path, const std::optional<Json>& sent_body,
                        const char* accepted) {
      const double seconds = exchange_seconds(deadline);
      try {
        return authorised(method, path, {}, sent_body, accepted, seconds, max_rows);
      } catch (const core::TimeoutError&) {
        // An exchange cut short by the deadline ends the statement.
        if (seconds >= kRequestTimeout) throw;
        abort(query_id, request_id);
        statement_timed_out();
      }
    };
    Json envelope = exchange("POST", "/queries/v1/query-request", body, accept);
    double pause = 0.5;
    while (true) {
      const std::string code = code_of(envelope);
      if (code != "333333" && code != "333334") break;
      const Json* data = field(envelope, "data");
      const std::string result_path = data ? text_field(*data, "getResultUrl") : std::string();
      if (data) query_id = text_field(*data, "queryId");
      if (!result_path.starts_with('/')) throw SnowflakeError(code, "", "a running query came without a result path");
      if (std::chrono::steady_clock::now() + std::chrono::duration<double>(pause) > deadline) {
        abort(query_id, request_id);
        statement_timed_out();
      }
      if (!core::wait_unless_stopped(core::current_stop_token(), std::chrono::duration<double>(pause)))
        throw core::CancelledError("the Snowflake query was cancelled");
      pause = std::min(pause * 2, 5.0);
      envelope = exchange("GET", result_path, std::nullopt, "application/snowflake");
    }
    if (!succeeded(envelope)) raise(envelope);
    Json* data = field(envelope, "data");
    if (data == nullptr || !data->is_object()) throw SnowflakeError("", "", "the query answer holds no data");
    return {std::move(*data), deadline};
  }

  // Best effort: the time-out is what the caller hears about.
  void abort(const std::string& query_id, const std::string& request_id) {
    try {
      const Json body = {{"requestId", request_id}, {"queryId", query_id}};
      authorised("POST", "/queries/v1/abort-request", {}, body, "application/json", kCloseTimeout);
    } catch (const std::exception& e) {
      logger()->debug("Aborting the Snowflake query failed: %s", e.what());
    }
  }

  // The first `max_rows` rows of a finished statement. Chunks are fetched
  // only while rows are still wanted, each within the statement's deadline;
  // the rows may take kMaxResultBytes in all, and a chunk's text (a cell
  // being read is held too) what is left of it.
  std::vector<Row> rows_of(Json data, Deadline deadline, std::size_t max_rows) {
    const std::string format = core::ascii_lower(text_field(data, "queryResultFormat"));
    if (format == "arrow" || is_present(field(data, "rowsetBase64")))
      throw core::NotImplementedError(
          "Snowflake answered in Arrow format, which this client does not read; only JSON results are supported");
    ResultRows result = std::exchange(rowset, {});
    if (result.rows.size() >= max_rows) return std::move(result.rows);
    const Json* chunks = field(data, "chunks");
    if (chunks == nullptr || !chunks->is_array()) return std::move(result.rows);
    core::Headers chunk_headers;
    if (const Json* given = field(data, "chunkHeaders"); is_present(given) && given->is_object()) {
      for (auto it = given->begin(); it != given->end(); ++it) {
        chunk_headers.emplace_back(it.key(), it.value().is_string() ? it.value().get<std::string>() : it.value().dump());
        sent(chunk_headers.back().second);
      }
    } else if (const std::string qrmk = text_field(data, "qrmk"); !qrmk.empty()) {
      chunk_headers = {{"x-amz-server-side-encryption-customer-algorithm", "AES256"},
                       {"x-amz-server-side-encryption-customer-key", qrmk}};
      sent(qrmk);
    }
    for (const auto& chunk : *chunks) {
      if (result.rows.size() >= max_rows) break;
      const std::size_t budget = result.left();
      core::HttpRequest request;
      request.url = text_field(chunk, "url");
      request.headers = chunk_headers;
      const double seconds = exchange_seconds(deadline);
      request.timeout_seconds = seconds;
      request.max_body_bytes = std::max<std::size_t>(budget, 1);
      core::HttpResponse response;
      try {
        response = core::http_send(request);
      } catch (const core::TimeoutError&) {
        if (seconds >= kRequestTimeout) throw;
        statement_timed_out();
      }
      if (response.status != 200) throw SnowflakeError("", "", fmt::format("HTTP {} for a result chunk", response.status));
      // Rows past those asked for are read past, never built.
      core::JsonSelection wanted;
      wanted.first(max_rows - result.rows.size()).each([&result](core::Value row) { result.add(row); });
      ChunkText text(response.body.view(), budget);
      std::istream in(&text);
      std::optional<core::Value> parsed;
      try {
        parsed = core::parse_json_value(in, wanted);
      } catch (const SnowflakeError&) {
        throw;
      } catch (const core::ValueError& e) {
        throw SnowflakeError("", "", e.message());
      }
      if (!parsed) throw SnowflakeError("", "", "a result chunk is not JSON");
    }
    return std::move(result.rows);
  }
};

SnowflakeConnector::SnowflakeConnector(ConnectionParams params) : impl_(std::make_unique<Impl>()) {
  static const core::Regex account_shape(R"([A-Za-z0-9][A-Za-z0-9_.-]*)");
  static const core::Regex host_shape(R"([A-Za-z0-9._-]+|\[[0-9A-Fa-f:.]+\]|::1)");
  if (params.account.empty()) throw core::ValueError("a Snowflake connection needs an account");
  if (params.user.empty()) throw core::ValueError("a Snowflake connection needs a user");
  if (!account_shape.full_match(params.account)) throw core::ValueError("the Snowflake account is not a valid account identifier");

  const std::string protocol = core::ascii_lower(params.protocol.value_or("https"));
  const std::string host = params.host.value_or(params.account + ".snowflakecomputing.com");
  if (!host_shape.full_match(host)) throw core::ValueError("the Snowflake host is not a valid host name");
  if (protocol != "https" && protocol != "http")
    throw core::ValueError(fmt::format("unsupported Snowflake protocol {}", core::py_repr(protocol)));
  if (protocol == "http" && !core::is_loopback_host(host))
    throw core::ValueError("the Snowflake protocol \"http\" is allowed only for a loopback host");
  if (params.port && (*params.port < 1 || *params.port > 65535)) throw core::ValueError("the Snowflake port is out of range");
  const std::string shown_host = host.find(':') != std::string::npos && !host.starts_with('[') ? "[" + host + "]" : host;
  impl_->base_url = fmt::format("{}://{}", protocol, shown_host);
  if (params.port) impl_->base_url += fmt::format(":{}", *params.port);

  impl_->account_name = core::ascii_upper(params.account.substr(0, params.account.find('.')));
  const bool has_key = params.private_key.has_value() || params.private_key_file.has_value();
  const std::string authenticator = core::ascii_upper(params.authenticator.value_or(has_key ? "SNOWFLAKE_JWT" : "SNOWFLAKE"));
  if (authenticator == "SNOWFLAKE_JWT") {
    if (!has_key) throw core::ValueError("key-pair authentication needs private_key or private_key_file");
    const std::string pem = params.private_key
                                ? *params.private_key
                                : std::string(core::read_file(*params.private_key_file, core::PathInErrors::OMITTED).view());
    std::optional<std::string_view> phrase;
    if (params.private_key_file_pwd) phrase = *params.private_key_file_pwd;
    impl_->key = std::make_shared<core::RsaPrivateKey>(pem, phrase);
  } else if (authenticator == "OAUTH" || authenticator == "PROGRAMMATIC_ACCESS_TOKEN") {
    if (!params.token || params.token->empty())
      throw core::ValueError(fmt::format("the Snowflake authenticator {} needs a token", core::py_repr(authenticator)));
  } else if (authenticator != "SNOWFLAKE") {
    throw core::NotImplementedError(fmt::format(
        "the Snowflake authenticator {} is not supported; use SNOWFLAKE, SNOWFLAKE_JWT, OAUTH or "
        "PROGRAMMATIC_ACCESS_TOKEN",
        core::py_repr(authenticator)));
  }
  impl_->authenticator = authenticator;
  impl_->params = std::move(params);
}

SnowflakeConnector::~SnowflakeConnector() = default;

bool SnowflakeConnector::is_open() const noexcept { return !impl_->token.empty(); }

void SnowflakeConnector::login() {
  const ConnectionParams& p = impl_->params;
  std::vector<std::pair<std::string, std::string>> query;
  if (p.database) query.emplace_back("databaseName", *p.database);
  if (p.schema) query.emplace_back("schemaName", *p.schema);
  if (p.warehouse) query.emplace_back("warehouse", *p.warehouse);
  if (p.role) query.emplace_back("roleName", *p.role);
  Json data = {{"CLIENT_APP_ID", kClientAppId},
               {"CLIENT_APP_VERSION", kClientAppVersion},
               {"ACCOUNT_NAME", impl_->account_name},
               {"LOGIN_NAME", p.user},
               {"CLIENT_ENVIRONMENT", {{"APPLICATION", p.application.value_or("quor-multimodal")}, {"OS", "Linux"}}},
               {"SESSION_PARAMETERS", {{"AUTOCOMMIT", true}}}};
  if (impl_->authenticator == "SNOWFLAKE") {
    data["PASSWORD"] = p.password.value_or("");
    impl_->sent(p.password.value_or(""));
  } else {
    const std::string token = impl_->authenticator == "SNOWFLAKE_JWT" ? impl_->jwt() : *p.token;
    data["AUTHENTICATOR"] = impl_->authenticator;
    data["TOKEN"] = token;
    impl_->sent(token);
  }
  logger()->debug("Logging in to Snowflake account %s as %s", p.account, p.user);
  const Json body = {{"data", std::move(data)}};
  const Json envelope = impl_->send("POST", impl_->url("/session/v1/login-request", Impl::with_ids(query)), body,
                                    "application/snowflake", "", p.login_timeout);
  if (!Impl::succeeded(envelope)) impl_->raise(envelope);
  const Json* answer = field(envelope, "data");
  const std::string token = answer ? text_field(*answer, "token") : std::string();
  if (token.empty()) throw SnowflakeError("", "", "the login answer holds no session token");
  impl_->token = token;
  impl_->master_token = text_field(*answer, "masterToken");
  impl_->sent(impl_->token);
  impl_->sent(impl_->master_token);
}

std::vector<Row> SnowflakeConnector::query(const std::string& sql, const std::vector<core::Value>& bindings,
                                           std::size_t max_rows) {
  auto [data, deadline] = impl_->run(sql, bindings, "application/snowflake", max_rows);
  return impl_->rows_of(std::move(data), deadline, max_rows);
}

void SnowflakeConnector::put(const std::string& local_path, const std::string& stage) {
  static const core::Regex path_shape(R"([A-Za-z0-9._/-]+)");
  if (!path_shape.full_match(local_path) || !local_path.starts_with('/'))
    throw core::ValueError("the local path of a PUT must be absolute and made of A-Z a-z 0-9 . _ / - only");
  if (!is_valid_put_location(stage)) throw core::ValueError("the stage of a PUT is not a valid stage location");
  const core::Bytes body = core::read_file(local_path);
  const std::string digest = core::base64_encode(core::sha256(body.view()));
  const std::string sql =
      fmt::format("PUT 'file://{}' '{}' AUTO_COMPRESS=FALSE SOURCE_COMPRESSION=NONE OVERWRITE=TRUE", local_path, stage);
  for (int attempt = 0;; ++attempt) {
    // File transfers are answered in plain JSON.
    const Json data = impl_->run(sql, {}, "application/json", 0).first;
    if (core::ascii_upper(text_field(data, "command")) != "UPLOAD")
      throw SnowflakeError("", "", "the PUT answer is not an upload instruction");
    if (const Json* material = field(data, "encryptionMaterial");
        is_present(material) && !(material->is_object() && text_field(*material, "queryStageMasterKey").empty()))
      throw core::NotImplementedError("stages with client-side encryption are not supported; use SNOWFLAKE_SSE");
    const Json* info = field(data, "stageInfo");
    if (info == nullptr || !info->is_object()) throw SnowflakeError("", "", "the PUT answer holds no stage information");
    const std::string location_type = core::ascii_upper(text_field(*info, "locationType"));
    if (location_type != "S3")
      throw core::NotImplementedError(
          fmt::format("stages on {} are not supported; only S3 stages are", core::py_repr(location_type)));
    const std::string location = text_field(*info, "location");
    const auto slash = location.find('/');
    const std::string bucket = location.substr(0, slash);
    std::string prefix = slash == std::string::npos ? std::string() : location.substr(slash + 1);
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    if (bucket.empty()) throw SnowflakeError("", "", "the PUT answer names no bucket");
    const std::string region = text_field(*info, "region");
    const Json* creds = field(*info, "creds");
    aws::AwsCredentials credentials;
    if (creds != nullptr) {
      credentials = {text_field(*creds, "AWS_KEY_ID"), text_field(*creds, "AWS_SECRET_KEY"),
                     text_field(*creds, "AWS_TOKEN")};
    }
    const core::Headers headers = {{"x-amz-meta-sfc-digest", digest}, {"Content-Type", "application/octet-stream"}};
    try {
      aws::S3Client::put_object(stage_endpoint(*info, bucket, region), region.empty() ? "us-east-1" : region,
                                credentials, bucket, prefix + base_name(local_path), body, headers);
      return;
    } catch (const aws::S3Error& e) {
      if (e.code() != "ExpiredToken" || attempt > 0) throw;
      logger()->debug("The stage credentials expired; asking for fresh ones");
    }
  }
}

void SnowflakeConnector::close() {
  if (impl_->token.empty()) return;
  const Json envelope = impl_->send("POST", impl_->url("/session", Impl::with_ids({{"delete", "true"}})), Json::object(),
                                    "application/json", impl_->token, kCloseTimeout);
  // An expired session is as good as closed.
  if (!Impl::succeeded(envelope) && Impl::code_of(envelope) != kSessionExpired) impl_->raise(envelope);
  impl_->token.clear();
  impl_->master_token.clear();
}

}  // namespace quor::clients::snowflake
