#include "quor/core/endpoint.h"

#include <cstdlib>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/text.h"
#include "quor/core/value.h"

namespace quor::core {

std::optional<std::string> env_value(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return std::string(v);
  }
  return std::nullopt;
}

Endpoint resolve_endpoint(const std::optional<std::string>& explicit_url, const char* env_url,
                          std::string_view public_url, std::optional<std::string> api_key,
                          std::initializer_list<const char*> env_keys, std::string_view provider) {
  Endpoint out;
  bool self_hosted = explicit_url.has_value();
  if (self_hosted) {
    out.base_url = *explicit_url;
  } else if (auto env = env_value({env_url})) {
    out.base_url = *env;
  } else {
    out.base_url = std::string(public_url);
  }
  while (!out.base_url.empty() && out.base_url.back() == '/') out.base_url.pop_back();
  if (!starts_with(out.base_url, "http://") && !starts_with(out.base_url, "https://"))
    throw ValueError(fmt::format("{} base URL must be an http or https URL, got {}", provider,
                                 py_repr(Value(redact_url(out.base_url)))));
  out.api_key = std::move(api_key);
  if (!out.api_key && !self_hosted) {
    for (const char* name : env_keys)
      if (auto key = env_value({name})) {
        out.api_key = std::move(key);
        break;
      }
  }
  out.requires_key = !self_hosted;
  return out;
}

}  // namespace quor::core
