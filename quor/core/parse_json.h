// The one way text from outside (a peer's answer, a model's output, an outside
// program's report) becomes Json. nlohmann's ordered_json copies a deep member
// recursively as its parent grows, so text nested tens of thousands of levels
// deep would overflow the stack while being built; the depth is checked first.
//
//   core::Json body = core::parse_json(response.body.view());
//   if (body.is_discarded()) ...             // not JSON
//   // too deep: core::ValueError(JSON_TOO_DEEP_MESSAGE), which a client
//   // re-raises as its own error kind with the same text.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/core/value.h"

namespace quor::core {

// The largest JSON answer a peer may send unless its protocol names another.
inline constexpr std::size_t MAX_JSON_ANSWER_BYTES = std::size_t{64} << 20;  // 64 MiB

inline constexpr std::string_view JSON_TOO_DEEP_MESSAGE = "the answer nests deeper than 512 levels";
static_assert(MAX_JSON_DEPTH == 512, "JSON_TOO_DEEP_MESSAGE names the bound");

// Parses `text`; text that is not JSON gives a discarded value. Text nested
// deeper than MAX_JSON_DEPTH raises ValueError(JSON_TOO_DEEP_MESSAGE) before
// anything is built.
Json parse_json(std::string_view text);

// What a reader keeps of an answer, so that a large one is never held as a
// whole tree of values, which costs several times its text. A default
// selection keeps the whole value. Lists are transparent: a selection applies
// to each element (and element of a nested list) too.
//
//   std::vector<Segment> segments;
//   JsonSelection segment;
//   segment.member("text").member("start").member("end");
//   segment.each([&](Value v) { segments.push_back(to_segment(v)); });
//   JsonSelection keep;
//   keep.member("language").member("segments", std::move(segment));
//
// A selection is read from by one parse at a time; its sink runs on the
// parsing thread.
class JsonSelection {
 public:
  using Sink = std::function<void(Value element)>;

  // Of an object, keeps only the members named (each read by `inner`); the
  // others are skipped as they are read, nothing of them built.
  JsonSelection& member(std::string key, JsonSelection inner);
  JsonSelection& member(std::string key);  // kept whole
  // Keeps the members not named too, whole, beside the named ones.
  JsonSelection& others();
  // Of a list that is this selection's value itself, keeps only the first
  // `count` elements; the later ones are read and dropped.
  JsonSelection& first(std::size_t count);
  // Of a list that is this selection's value itself, hands each element to
  // `sink` as soon as it is read, in order, instead of keeping it: the list
  // reads as empty. An exception from the sink ends the parse and reaches
  // the caller.
  JsonSelection& each(Sink sink);

  // The selection a member is read by; null when it is skipped.
  const JsonSelection* member_selection(std::string_view key) const;
  bool keeps_all_members() const noexcept { return members_.empty(); }
  bool keeps_other_members() const noexcept { return others_; }
  std::size_t kept_elements() const noexcept { return first_; }
  const Sink& sink() const noexcept { return sink_; }

 private:
  std::vector<std::pair<std::string, JsonSelection>> members_;  // a few: looked up in order
  bool others_ = false;
  std::size_t first_ = static_cast<std::size_t>(-1);
  Sink sink_;
};

// Parses `text` straight into a Value, with no Json tree in between, so a
// large answer is held once, and only what `selection` keeps of it; none for
// text that is not JSON (whatever was already handed to a sink). Numbers and
// repeated keys read as Value::from_json reads them; too deep: ValueError as
// parse_json, before any sink runs.
std::optional<Value> parse_json_value(std::string_view text, const JsonSelection& selection = {});
// The same for text read from `in` as it is parsed (a stream that inflates
// an answer, say), so that the text is never held whole. Nesting deeper
// than MAX_JSON_DEPTH raises the same ValueError where it is met, after the
// sinks have had what came before. An exception of the stream's buffer
// reaches the caller.
std::optional<Value> parse_json_value(std::istream& in, const JsonSelection& selection = {});

// For the body of a refusal, whose fields only add detail to the error raised
// for it anyway: text that is not JSON or nests too deep gives a discarded
// value. Never raises.
Json parse_json_or_discarded(std::string_view text) noexcept;

}  // namespace quor::core
