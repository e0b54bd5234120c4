// JSON request bodies that carry large media as base64 text.
#pragma once

#include <string>
#include <vector>

#include "quor/core/bytes.h"
#include "quor/core/value.h"

namespace quor::core {

// The serialised JSON of a request body; ValueError when a text in it is not
// valid UTF-8 (no service accepts it, and JSON cannot carry it).
Bytes dump_request_json(const Json& tree);

// A JSON request body whose large inline media are written straight into the
// final text: the JSON tree holds short unique tokens in their place, so the
// serialiser never scans the media.
class InlineDataBody {
 public:
  InlineDataBody();
  // A token to put in the tree where "<prefix><base64 of data>" belongs.
  std::string inline_base64(const Bytes& data, std::string prefix = {});
  // The serialised body with every token replaced.
  Bytes finish(const Json& tree) const;

 private:
  struct Piece {
    std::string token;
    Bytes data;
    std::string prefix;
  };
  std::string nonce_;
  std::vector<Piece> pieces_;
};

}  // namespace quor::core
