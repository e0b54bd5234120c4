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
// list or mapping moved into its parent, and only what the selection keeps:
// a skipped member is read past by counting its brackets.
class ValueBuilder {
 public:
  explicit ValueBuilder(const JsonSelection& selection) : root_selection_(&selection) {}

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
  bool start_object(std::size_t) { return open(true); }
  bool key(Json::string_t& k) {
    if (skipped_depth_ > 0) return true;
    Frame& frame = stack_.back();
    frame.key = std::move(k);
    frame.skip_next = false;
    frame.next = nullptr;
    if (frame.selection != nullptr && !frame.selection->keeps_all_members()) {
      frame.next = frame.selection->member_selection(frame.key);
      frame.skip_next = frame.next == nullptr && !frame.selection->keeps_other_members();
    }
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<Value> take() { return std::move(root_); }

 private:
  struct Frame {
    bool object;
    // What this container is read by (null: everything), and whether its
    // own list rules (first, each) apply: they do not to the lists nested
    // in its elements.
    const JsonSelection* selection;
    bool list_rules;
    List list{};
    Mapping mapping{};
    std::string key{};
    std::size_t elements = 0;
    // Of an object: how its next member is read.
    const JsonSelection* next = nullptr;
    bool skip_next = false;
  };

  // How the value about to be read is selected: skipped, or read by a
  // selection whose list rules apply or not.
  struct Slot {
    bool skip;
    const JsonSelection* selection;
    bool list_rules;
  };
  Slot slot() const {
    if (stack_.empty()) return {false, root_selection_, true};
    const Frame& frame = stack_.back();
    if (frame.object) return {frame.skip_next, frame.next, true};
    return {past_kept(frame), frame.selection, false};
  }
  static bool past_kept(const Frame& list) {
    return list.list_rules && list.selection != nullptr && list.elements >= list.selection->kept_elements();
  }

  bool open(bool object) {
    // Text read as a stream is not scanned for its depth beforehand.
    if (++depth_ > MAX_JSON_DEPTH) throw ValueError(std::string(JSON_TOO_DEEP_MESSAGE));
    if (skipped_depth_ > 0) {
      ++skipped_depth_;
      return true;
    }
    const Slot at = slot();
    if (at.skip) {
      skipped_depth_ = 1;
      if (!stack_.back().object) ++stack_.back().elements;
      return true;
    }
    stack_.push_back({.object = object, .selection = at.selection, .list_rules = at.list_rules});
    return true;
  }

  bool add(Value value) {
    if (skipped_depth_ > 0) return true;
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& frame = stack_.back();
    if (frame.object) {
      if (!frame.skip_next) frame.mapping.set(std::move(frame.key), std::move(value));
      return true;
    }
    const bool kept = !past_kept(frame);
    ++frame.elements;
    if (!kept) return true;
    if (frame.list_rules && frame.selection != nullptr && frame.selection->sink())
      frame.selection->sink()(std::move(value));
    else
      frame.list.push_back(std::move(value));
    return true;
  }
  bool close() {
    --depth_;
    if (skipped_depth_ > 0) {
      --skipped_depth_;
      return true;
    }
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return frame.object ? add(Value(std::move(frame.mapping))) : add(Value(std::move(frame.list)));
  }

  const JsonSelection* root_selection_;
  std::vector<Frame> stack_;
  std::size_t skipped_depth_ = 0;
  std::size_t depth_ = 0;
  std::optional<Value> root_;
};

}  // namespace

JsonSelection& JsonSelection::member(std::string key, JsonSelection inner) {
  for (auto& [name, selection] : members_)
    if (name == key) {
      selection = std::move(inner);
      return *this;
    }
  members_.emplace_back(std::move(key), std::move(inner));
  return *this;
}

JsonSelection& JsonSelection::member(std::string key) { return member(std::move(key), JsonSelection()); }

JsonSelection& JsonSelection::others() {
  others_ = true;
  return *this;
}

JsonSelection& JsonSelection::first(std::size_t count) {
  first_ = count;
  return *this;
}

JsonSelection& JsonSelection::each(Sink sink) {
  sink_ = std::move(sink);
  return *this;
}

const JsonSelection* JsonSelection::member_selection(std::string_view key) const {
  for (const auto& [name, selection] : members_)
    if (name == key) return &selection;
  return nullptr;
}

std::optional<Value> parse_json_value(std::string_view text, const JsonSelection& selection) {
  if (nests_deeper_than(text, MAX_JSON_DEPTH)) throw ValueError(std::string(JSON_TOO_DEEP_MESSAGE));
  ValueBuilder builder(selection);
  if (!Json::sax_parse(text, &builder)) return std::nullopt;
  return builder.take();
}

std::optional<Value> parse_json_value(std::istream& in, const JsonSelection& selection) {
  ValueBuilder builder(selection);
  if (!Json::sax_parse(in, &builder)) return std::nullopt;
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
