#include "quor/core/parse_json.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/exceptions.h"

namespace quor::core {
namespace {

// Whether lists and objects nest deeper than `limit` in `text`, counted
// outside strings: one linear pass, no allocation. Exact for valid JSON; for
// any other text the parser's verdict follows anyway.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    switch (*p) {
      case '[':
      case '{':
        if (++depth > limit) return true;
        ++p;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        ++p;
        break;
      case '"': {
        // Skip the string: its brackets are text. memchr keeps long strings
        // (base64 audio, transcripts) at memory speed.
        ++p;
        while (p < end) {
          const void* hit = std::memchr(p, '"', static_cast<std::size_t>(end - p));
          if (hit == nullptr) return false;
          const char* quote = static_cast<const char*>(hit);
          std::size_t backslashes = 0;
          for (const char* b = quote; b > p && b[-1] == '\\'; --b) ++backslashes;
          p = quote + 1;
          if (backslashes % 2 == 0) break;
        }
        break;
      }
      default:
        ++p;
    }
  }
  return false;
}

// Builds the Value as nlohmann's SAX parser reads the text, each finished
// list or mapping moved into its parent.
class ValueBuilder {
 public:
  bool null() { return add(Value()); }
  bool boolean(bool b) { return add(Value(b)); }
  bool number_integer(Json::number_integer_t i) { return add(Value(static_cast<std::int64_t>(i))); }
  bool number_unsigned(Json::number_unsigned_t u) {
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return add(Value(static_cast<double>(u)));
    return add(Value(static_cast<std::int64_t>(u)));
  }
  bool number_float(Json::number_float_t d, const Json::string_t&) { return add(Value(static_cast<double>(d))); }
  bool string(Json::string_t& s) { return add(Value(std::move(s))); }
  bool binary(Json::binary_t& b) { return add(Value(Bytes(b.data(), b.size()))); }
  bool start_object(std::size_t) {
    stack_.push_back({.object = true});
    return true;
  }
  bool key(Json::string_t& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    stack_.push_back({.object = false});
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<Value> take() { return std::move(root_); }

 private:
  struct Frame {
    bool object;
    List list{};
    Mapping mapping{};
    std::string key{};
  };

  bool add(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
    } else if (Frame& frame = stack_.back(); frame.object) {
      frame.mapping.set(std::move(frame.key), std::move(value));
    } else {
      frame.list.push_back(std::move(value));
    }
    return true;
  }
  bool close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return frame.object ? add(Value(std::move(frame.mapping))) : add(Value(std::move(frame.list)));
  }

  std::vector<Frame> stack_;
  std::optional<Value> root_;
};

}  // namespace

std::optional<Value> parse_json_value(std::string_view text) {
  if (nests_deeper_than(text, MAX_JSON_DEPTH)) throw ValueError(std::string(JSON_TOO_DEEP_MESSAGE));
  ValueBuilder builder;
  if (!Json::sax_parse(text, &builder)) return std::nullopt;
  return builder.take();
}

Json parse_json(std::string_view text) {
  if (nests_deeper_than(text, MAX_JSON_DEPTH)) throw ValueError(std::string(JSON_TOO_DEEP_MESSAGE));
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

Json parse_json_or_discarded(std::string_view text) noexcept {
  if (nests_deeper_than(text, MAX_JSON_DEPTH)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace quor::core
