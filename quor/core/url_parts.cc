#include "quor/core/url_parts.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/text.h"

namespace quor::core {
namespace {

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

void check_bracketed_netloc(std::string_view netloc) {
  const bool open = netloc.find('[') != std::string_view::npos;
  const bool close = netloc.find(']') != std::string_view::npos;
  if (open != close) throw ValueError("Invalid IPv6 URL");
  if (!open) return;
  const auto at = netloc.rfind('@');
  const std::string_view host_port = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
  const auto bracket = host_port.find('[');
  if (bracket != 0) throw ValueError("Invalid IPv6 URL");
  const auto end = host_port.find(']');
  if (end == std::string_view::npos) throw ValueError("Invalid IPv6 URL");
  const std::string_view port = host_port.substr(end + 1);
  if (!port.empty() && port.front() != ':') throw ValueError("Invalid IPv6 URL");
}

}  // namespace

UrlParts split_url(std::string_view text) {
  std::string url;
  url.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size() && is_c0_or_space(text[start])) ++start;
  for (char c : text.substr(start)) {
    if (c != '\t' && c != '\r' && c != '\n') url.push_back(c);
  }

  UrlParts parts;
  std::string_view rest = url;
  const auto colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z')) &&
      std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    parts.scheme = std::string(rest.substr(0, colon));
    for (char& c : parts.scheme) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    rest.remove_prefix(colon + 1);
  }
  if (rest.substr(0, 2) == "//") {
    const auto delim = std::min(rest.find_first_of("/?#", 2), rest.size());
    parts.netloc = std::string(rest.substr(2, delim - 2));
    rest.remove_prefix(delim);
    check_bracketed_netloc(parts.netloc);
  }
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    parts.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  parts.path = std::string(rest);
  return parts;
}

UrlParts parse_url(std::string_view text) {
  UrlParts parts = split_url(text);
  if (parts.scheme.empty() || parts.scheme == "http" || parts.scheme == "https") {
    const auto slash = parts.path.rfind('/');
    const auto semi = parts.path.find(';', slash == std::string::npos ? 0 : slash);
    if (semi != std::string::npos) {
      parts.params = parts.path.substr(semi + 1);
      parts.path.resize(semi);
    }
  }
  return parts;
}

std::string last_path_segment(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_https_or_loopback_url(std::string_view url) {
  UrlParts parts;
  try {
    parts = split_url(url);
  } catch (const ValueError&) {
    return false;
  }
  if (parts.netloc.empty()) return false;
  return parts.scheme == "https" || (parts.scheme == "http" && is_loopback_host(netloc_host(parts.netloc)));
}

std::string url_path_segment(std::string_view text) {
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return url_encode(text);
}

bool is_loopback_host(std::string_view host) {
  if (ascii_lower(host) == "localhost") return true;
  const std::string text(host);
  unsigned char address[16];
  if (inet_pton(AF_INET, text.c_str(), address) == 1) return address[0] == 127;
  return inet_pton(AF_INET6, text.c_str(), address) == 1 && std::memcmp(address, &in6addr_loopback, 16) == 0;
}

std::string_view netloc_host(std::string_view netloc) {
  if (auto at = netloc.rfind('@'); at != std::string_view::npos) netloc.remove_prefix(at + 1);
  if (netloc.starts_with('[')) return netloc.substr(1, netloc.find(']') - 1);
  return netloc.substr(0, netloc.find(':'));
}

}  // namespace quor::core
