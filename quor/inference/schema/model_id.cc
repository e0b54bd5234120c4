#include "quor/inference/schema/model_id.h"

#include <algorithm>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/text.h"

namespace quor::inference {
namespace {

bool takes_base_url(std::string_view provider) {
  return provider == ModelProvider::OPENAI || provider == ModelProvider::OPENAI_CHAT_COMPLETIONS;
}

[[noreturn]] void reject(std::string_view text, std::string_view why) {
  throw core::ValueError(fmt::format("Invalid model id {}: {}", core::py_repr(core::Value(redacted_model_id(text))), why));
}

// "http(s)://host..." with a non-empty host.
bool is_http_base_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (core::starts_with(url, scheme)) {
      std::string_view rest = url.substr(scheme.size());
      return !rest.empty() && rest.front() != '/' && rest.front() != ':';
    }
  }
  return false;
}

// "https://host" + "8080/v1": the split fell on the port's colon, so the text
// holds a bare URL and no model name.
bool looks_like_port(std::string_view url, std::string_view name) {
  std::string_view authority = url.substr(url.find("://") + 3);
  if (authority.find_first_of("/:") != std::string_view::npos) return false;
  std::size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  return digits > 0 && (digits == name.size() || name[digits] == '/');
}

}  // namespace

std::string redacted_model_id(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos || text.find("://", slash) == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, slash + 1)) + core::redact_url(text.substr(slash + 1));
}

const std::vector<std::string>& supported_model_providers() {
  static const std::vector<std::string> providers = [] {
    std::vector<std::string> all = supported_lm_providers();
    all.emplace_back(ModelProvider::TWELVELABS);
    return all;
  }();
  return providers;
}

const std::vector<std::string>& supported_lm_providers() {
  static const std::vector<std::string> providers = {std::string(ModelProvider::GOOGLE),
                                                     std::string(ModelProvider::OPENAI),
                                                     std::string(ModelProvider::OPENAI_CHAT_COMPLETIONS)};
  return providers;
}

ModelId ModelId::from_string(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos)
    reject(text, "expected 'provider/model_name' or 'provider/base_url:model_name'");
  std::string provider(text.substr(0, slash));
  std::string_view rest = text.substr(slash + 1);
  const auto& providers = supported_model_providers();
  if (std::find(providers.begin(), providers.end(), provider) == providers.end()) {
    std::vector<std::string> quoted;
    for (const auto& p : providers) quoted.push_back(core::py_repr(core::Value(p)));
    reject(text, fmt::format("unknown provider {}; supported providers: {}",
                             core::py_repr(core::Value(provider)), core::join(quoted, ", ")));
  }
  ModelId id{.provider = provider, .path = std::nullopt, .name = {}};
  if (rest.find("://") != std::string_view::npos) {
    if (!takes_base_url(provider))
      reject(text, fmt::format("provider {} does not take a base URL", core::py_repr(core::Value(provider))));
    auto colon = rest.find_last_of(':');
    std::string_view url = rest.substr(0, colon);
    std::string_view name = rest.substr(colon + 1);
    // The last ':' of "https://host" alone is the scheme's: there is no name.
    if (url.find("://") == std::string_view::npos) reject(text, "missing model name after the base URL");
    if (looks_like_port(url, name)) reject(text, "missing model name after the base URL");
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    if (!is_http_base_url(url)) reject(text, "the base URL must be an http or https URL with a host");
    if (name.empty()) reject(text, "missing model name after the base URL");
    id.path = std::string(url);
    id.name = std::string(name);
  } else {
    if (rest.empty()) reject(text, "missing model name");
    id.name = std::string(rest);
  }
  return id;
}

std::string ModelId::to_string() const {
  if (path) return provider + "/" + *path + ":" + name;
  return provider + "/" + name;
}

}  // namespace quor::inference
