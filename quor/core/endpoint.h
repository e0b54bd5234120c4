// Where a service client's requests go and with which key: an explicit base
// URL, else one from the environment, else the service's public endpoint.
// Shared by the LM invokers and the REST clients.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quor::core {

struct Endpoint {
  std::string base_url;              // without trailing '/'
  std::optional<std::string> api_key;
  bool requires_key = true;          // the public endpoint refuses requests without one
};

// The endpoint is `explicit_url` when given (a self-hosted one: only an
// explicit key goes there), else the URL in the environment variable
// `env_url`, else `public_url`; for these two the key falls back to the first
// set variable of `env_keys`. ValueError for a URL that is not http(s).
Endpoint resolve_endpoint(const std::optional<std::string>& explicit_url, const char* env_url,
                          std::string_view public_url, std::optional<std::string> api_key,
                          std::initializer_list<const char*> env_keys, std::string_view provider);

// The first set, non-empty environment variable of the names, in order.
std::optional<std::string> env_value(std::initializer_list<const char*> names);

}  // namespace quor::core
