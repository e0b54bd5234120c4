#include "quor/multimodal/utils/safe_yaml.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <locale.h>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/anchor.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "quor/core/text.h"

namespace quor::multimodal::utils {
namespace {

constexpr std::string_view TAG_PREFIX = "tag:yaml.org,2002:";

bool all_of(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<core::Value> resolve_int(std::string_view s) {
  int base = 10;
  std::string_view digits = s;
  bool negative = false;
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_oct)) {
    base = 8;
    digits = s.substr(2);
  } else if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex)) {
    base = 16;
    digits = s.substr(2);
  } else {
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (!all_of(digits, is_dec)) return std::nullopt;
  }
  // Accumulate negatively so that INT64_MIN reads back.
  std::int64_t value = 0;
  for (char c : digits) {
    int d = is_dec(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    if (value < (std::numeric_limits<std::int64_t>::min() + d) / base) return core::Value(std::string(s));
    value = value * base - d;
  }
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) return core::Value(std::string(s));
    value = -value;
  }
  return core::Value(value);
}

std::optional<core::Value> resolve_float(std::string_view s) {
  std::string_view body = s;
  double sign = 1;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    sign = body[0] == '-' ? -1 : 1;
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") return core::Value(sign * std::numeric_limits<double>::infinity());
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return core::Value(std::numeric_limits<double>::quiet_NaN());
  // [0-9]+(\.[0-9]*)? or \.[0-9]+, then an optional exponent.
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && is_dec(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_dec(body[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    std::size_t exp_start = i;
    while (i < body.size() && is_dec(body[i])) ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // strtod in the C locale: overflow gives infinity and underflow zero, as
  // the schema reads them.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string digits(body);
  double d = strtod_l(digits.c_str(), nullptr, c_locale);
  return core::Value(sign * d);
}

// The YAML 1.2 core schema for a plain scalar.
core::Value resolve_plain(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return core::Value();
  if (s == "true" || s == "True" || s == "TRUE") return core::Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return core::Value(false);
  if (auto i = resolve_int(s)) return *i;
  if (auto f = resolve_float(s)) return *f;
  return core::Value(s);
}

// A built node: its value, its text when it is a scalar (keys are read as
// text), and what it costs against the limits.
struct Node {
  core::Value value;
  std::optional<std::string> key_text;
  std::size_t nodes = 1;
  std::size_t height = 0;  // containers on the longest path down
};

// Builds plain data from the parser's events, enforcing the limits as it goes.
class Builder : public YAML::EventHandler {
 public:
  explicit Builder(const YamlLimits& limits) : limits_(limits) {}

  core::Value take_root() { return root_ ? std::move(root_->value) : core::Value(); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    count(1);
    finish(Node{core::Value(), std::string("null")}, anchor);
  }

  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw YAMLError("found undefined alias");
    count(it->second.nodes);
    if (stack_.size() + it->second.height > limits_.max_depth) throw_depth();
    finish(it->second, YAML::NullAnchor);
  }

  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    count(1);
    finish(Node{scalar(tag, value), value}, anchor);
  }

  void OnSequenceStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(tag, "seq", core::Value(core::List{}), anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(tag, "map", core::Value(core::Mapping{}), anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    core::Value value;
    YAML::anchor_t anchor;
    std::size_t nodes_before;
    std::size_t child_height = 0;
    std::optional<std::string> pending_key;
  };

  [[noreturn]] void throw_depth() const {
    throw YAMLError(fmt::format("YAML nesting is deeper than the limit of {} levels", limits_.max_depth));
  }

  void count(std::size_t n) {
    if (n > limits_.max_nodes - std::min(nodes_, limits_.max_nodes))
      throw YAMLError(fmt::format("YAML document expands to more than the limit of {} nodes", limits_.max_nodes));
    nodes_ += n;
  }

  static core::Value scalar(const std::string& tag, const std::string& value) {
    if (tag == "?") return resolve_plain(value);
    if (tag == "!" || tag == std::string(TAG_PREFIX) + "str") return core::Value(value);
    for (std::string_view kind : {"null", "bool", "int", "float"}) {
      if (tag != std::string(TAG_PREFIX) + std::string(kind)) continue;
      core::Value v = resolve_plain(value);
      bool fits = (kind == "null" && v.is_none()) || (kind == "bool" && v.is_bool()) ||
                  (kind == "int" && v.is_int()) || (kind == "float" && v.is_number());
      if (!fits) throw YAMLError(fmt::format("could not read '{}' as {}", value, kind));
      return kind == "float" ? core::Value(v.as_float()) : v;
    }
    throw YAMLError(fmt::format("could not determine a constructor for the tag '{}'", tag));
  }

  void open(const std::string& tag, std::string_view kind, core::Value empty, YAML::anchor_t anchor) {
    if (tag != "?" && tag != "!" && tag != std::string(TAG_PREFIX) + std::string(kind))
      throw YAMLError(fmt::format("could not determine a constructor for the tag '{}'", tag));
    count(1);
    if (stack_.size() + 1 > limits_.max_depth) throw_depth();
    stack_.push_back(Frame{std::move(empty), anchor, nodes_ - 1, 0, std::nullopt});
  }

  void close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.pending_key) throw YAMLError("mapping key without a value");
    finish(Node{std::move(frame.value), std::nullopt, nodes_ - frame.nodes_before, frame.child_height + 1},
           frame.anchor);
  }

  void finish(Node node, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) anchors_[anchor] = node;
    if (stack_.empty()) {
      root_ = std::move(node);
      return;
    }
    Frame& parent = stack_.back();
    if (parent.value.is_list()) {
      parent.child_height = std::max(parent.child_height, node.height);
      parent.value.as_list().push_back(std::move(node.value));
    } else if (!parent.pending_key) {
      if (!node.key_text) throw YAMLError("found a mapping key that is not a scalar");
      parent.pending_key = std::move(node.key_text);
    } else {
      parent.child_height = std::max(parent.child_height, node.height);
      parent.value.as_mapping().set(std::move(*parent.pending_key), std::move(node.value));
      parent.pending_key.reset();
    }
  }

  const YamlLimits& limits_;
  std::vector<Frame> stack_;
  std::optional<Node> root_;
  std::unordered_map<YAML::anchor_t, Node> anchors_;
  std::size_t nodes_ = 0;
};

// Counts a further document without building it.
class DocumentSeen : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

}  // namespace

core::Value safe_load_yaml(std::string_view text, const YamlLimits& limits) {
  if (text.size() > limits.max_input_bytes)
    throw YAMLError(fmt::format("YAML input of {} bytes is over the limit of {} bytes", text.size(),
                                limits.max_input_bytes));
  // YAML counts CRLF and a lone CR as line breaks; yaml-cpp knows only the
  // former and would keep a lone CR inside a scalar.
  std::istringstream in{core::normalize_line_breaks(text)};
  Builder builder(limits);
  try {
    YAML::Parser parser(in);
    if (!parser.HandleNextDocument(builder)) return core::Value();
    DocumentSeen rest;
    if (parser.HandleNextDocument(rest)) throw YAMLError("expected a single document in the stream");
  } catch (const YAML::Exception& e) {
    throw YAMLError(e.what());
  }
  return builder.take_root();
}

}  // namespace quor::multimodal::utils
