#include "quor/clients/aws/aws_sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "quor/core/digest.h"
#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::clients::aws {
namespace {

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &length) == nullptr) {
    throw core::RuntimeError("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

std::string trim_spaces(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string aws_uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || (keep_slash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0F]);
    }
  }
  return out;
}

std::string amz_date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::array<char, 17> buffer{};
  std::strftime(buffer.data(), buffer.size(), "%Y%m%dT%H%M%SZ", &tm);
  return buffer.data();
}

core::Headers sigv4_sign(const SigV4Request& request, const AwsCredentials& credentials) {
  const std::string date = request.amz_date.substr(0, 8);

  core::Headers signed_headers = request.headers;
  signed_headers.emplace_back("host", request.host);
  signed_headers.emplace_back("x-amz-content-sha256", request.payload_hash);
  signed_headers.emplace_back("x-amz-date", request.amz_date);
  if (!credentials.session_token.empty()) {
    signed_headers.emplace_back("x-amz-security-token", credentials.session_token);
  }
  std::vector<std::pair<std::string, std::string>> canonical;
  canonical.reserve(signed_headers.size());
  for (const auto& [name, value] : signed_headers) canonical.emplace_back(core::ascii_lower(name), trim_spaces(value));
  std::sort(canonical.begin(), canonical.end());

  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& [k, v] : request.query) query.emplace_back(aws_uri_encode(k, false), aws_uri_encode(v, false));
  std::sort(query.begin(), query.end());

  std::string canonical_request = request.method + "\n" + request.canonical_uri + "\n";
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (i != 0) canonical_request += '&';
    canonical_request += query[i].first + "=" + query[i].second;
  }
  canonical_request += '\n';
  std::string header_names;
  for (const auto& [name, value] : canonical) {
    canonical_request += name + ":" + value + "\n";
    if (!header_names.empty()) header_names += ';';
    header_names += name;
  }
  canonical_request += "\n" + header_names + "\n" + request.payload_hash;

  const std::string scope = date + "/" + request.region + "/" + request.service + "/aws4_request";
  const std::string string_to_sign =
      "AWS4-HMAC-SHA256\n" + request.amz_date + "\n" + scope + "\n" + core::hex_lower(core::sha256(canonical_request));

  std::string key = hmac_sha256("AWS4" + credentials.secret_access_key, date);
  key = hmac_sha256(key, request.region);
  key = hmac_sha256(key, request.service);
  key = hmac_sha256(key, "aws4_request");
  const std::string raw_signature = hmac_sha256(key, string_to_sign);
  const std::string signature = core::hex_lower(raw_signature);

  core::Headers out;
  out.emplace_back("x-amz-date", request.amz_date);
  out.emplace_back("x-amz-content-sha256", request.payload_hash);
  if (!credentials.session_token.empty()) out.emplace_back("x-amz-security-token", credentials.session_token);
  out.emplace_back("Authorization", "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id + "/" + scope +
                                        ", SignedHeaders=" + header_names + ", Signature=" + signature);
  return out;
}

}  // namespace quor::clients::aws
