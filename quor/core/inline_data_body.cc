#include "quor/core/inline_data_body.h"

#include <fmt/format.h>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::core {

Bytes dump_request_json(const Json& tree) {
  try {
    return Bytes(tree.dump());
  } catch (const Json::type_error& e) {
    std::string_view detail = e.what();
    if (auto bracket = detail.find("] "); bracket != std::string_view::npos) detail.remove_prefix(bracket + 2);
    throw ValueError(fmt::format("Cannot send text that is not valid UTF-8 ({})", detail));
  }
}

InlineDataBody::InlineDataBody() : nonce_(uuid4()) {}

std::string InlineDataBody::inline_base64(const Bytes& data, std::string prefix) {
  std::string token = fmt::format("quor-inline-{}-{}", nonce_, pieces_.size());
  pieces_.push_back({token, data, std::move(prefix)});
  return token;
}

Bytes InlineDataBody::finish(const Json& tree) const {
  Bytes serialised = dump_request_json(tree);
  if (pieces_.empty()) return serialised;
  std::string_view dumped = serialised.view();
  std::size_t total = dumped.size();
  for (const auto& piece : pieces_) total += piece.prefix.size() + (piece.data.size() + 2) / 3 * 4;
  std::string out;
  out.reserve(total);
  std::size_t pos = 0;
  // Tokens appear in the order they were made: the tree keeps insertion order.
  for (const auto& piece : pieces_) {
    std::string quoted = "\"" + piece.token + "\"";
    std::size_t at = dumped.find(quoted, pos);
    if (at == std::string::npos) throw RuntimeError("inline data token missing from the request body");
    out.append(dumped.substr(pos, at + 1 - pos));
    out += piece.prefix;
    base64_append(out, piece.data.view());
    out += '"';
    pos = at + quoted.size();
  }
  out.append(dumped.substr(pos));
  return Bytes(std::move(out));
}

}  // namespace quor::core
