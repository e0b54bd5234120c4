#include "quor/core/inline_data_body.h"

#include <fmt/format.h>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::core {

InlineDataBody::InlineDataBody() : nonce_(uuid4()) {}

std::string InlineDataBody::inline_base64(const Bytes& data, std::string prefix) {
  std::string token = fmt::format("quor-inline-{}-{}", nonce_, pieces_.size());
  pieces_.push_back({token, data, std::move(prefix)});
  return token;
}

Bytes InlineDataBody::finish(const Json& tree) const {
  std::string dumped = tree.dump();
  if (pieces_.empty()) return Bytes(std::move(dumped));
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
    out.append(dumped, pos, at + 1 - pos);
    out += piece.prefix;
    base64_append(out, piece.data.view());
    out += '"';
    pos = at + quoted.size();
  }
  out.append(dumped, pos, std::string::npos);
  return Bytes(std::move(out));
}

}  // namespace quor::core
