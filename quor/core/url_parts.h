// Splits URL texts by the generic URL syntax, the way media sources are named:
// scheme (lower-cased), authority after "//", path, query after "?", fragment
// after "#". Nothing is percent-decoded.
#pragma once

#include <string>
#include <string_view>

namespace quor::core {

struct UrlParts {
  std::string scheme;
  std::string netloc;
  std::string path;
  std::string params;  // ";..." of the last path segment, only from parse_url
  std::string query;
  std::string fragment;
};

// Raises ValueError "Invalid IPv6 URL" for an unbalanced or misplaced bracketed host.
UrlParts split_url(std::string_view text);
// split_url, and for http, https and scheme-less texts also moves a ";params"
// part of the last path segment out of the path.
UrlParts parse_url(std::string_view text);
// The text after the last "/" (the whole text when there is none).
std::string last_path_segment(std::string_view path);
// 127.0.0.0/8, ::1 (without brackets) and "localhost" in any letter case.
bool is_loopback_host(std::string_view host);
// Whether a URL that carries a key or token may be used: https to any host,
// plain http only to a loopback host.
bool is_https_or_loopback_url(std::string_view url);
// `text` as one path segment: percent-encoded ("/" included), with "." and
// ".." written as escapes, so that an id a server gave cannot step out of the
// path it is put in.
std::string url_path_segment(std::string_view text);
// The host of an authority ("user@[::1]:80" -> "::1").
std::string_view netloc_host(std::string_view netloc);

}  // namespace quor::core
