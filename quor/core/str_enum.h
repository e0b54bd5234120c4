// String enumerations: members are text. A member compares and hashes like its
// value, equals any member of another enumeration with the same value, prints
// as its value and has a debug form <Enum.NAME: 'value'>.
//
// An enumeration derives from StrEnum<Self>, declares its members as
// `static const Self NAME;`, defines them `inline constexpr` after the class
// (constant-initialised, so usable from any static initialiser) and gives
// `static constexpr std::string_view enum_name` and
// `static std::span<const Self* const> members()` in declaration order.
//
// EnumArg<E> is a parameter that takes a member or any text.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quor::core {

namespace detail {
[[noreturn]] void throw_not_a_member(std::string_view value, std::string_view enum_name);
std::string str_enum_repr(std::string_view enum_name, std::string_view name, std::string_view value);
std::string quoted_text_repr(std::string_view text);
}  // namespace detail

template <class E>
class StrEnum {
 public:
  using str_enum_tag = void;

  constexpr std::string_view name() const noexcept { return name_; }
  constexpr std::string_view value() const noexcept { return value_; }
  std::string str() const { return std::string(value_); }
  // <Modality.IMAGE: 'image'>
  std::string repr() const { return detail::str_enum_repr(E::enum_name, name_, value_); }

  constexpr operator std::string_view() const noexcept { return value_; }

  // The member whose value is exactly `value` (case included); ValueError otherwise.
  static const E& from_value(std::string_view value) {
    for (const E* member : E::members()) {
      if (member->value_ == value) return *member;
    }
    detail::throw_not_a_member(value, E::enum_name);
  }
  // Whether `value` is the value of a member.
  static bool has_value(std::string_view value) noexcept {
    for (const E* member : E::members()) {
      if (member->value_ == value) return true;
    }
    return false;
  }
  // "[<E.A: 'a'>, <E.B: 'b'>]": how a message shows the list of all members.
  static std::string members_repr() {
    std::string out = "[";
    bool first = true;
    for (const E* member : E::members()) {
      if (!first) out += ", ";
      first = false;
      out += member->repr();
    }
    return out + "]";
  }

  friend constexpr bool operator==(const StrEnum& a, std::string_view b) noexcept { return a.value_ == b; }

 protected:
  constexpr StrEnum(std::string_view name, std::string_view value) noexcept : name_(name), value_(value) {}

 private:
  std::string_view name_;
  std::string_view value_;
};

template <class T>
concept StrEnumMember = requires {
  typename T::str_enum_tag;
}
&&std::is_base_of_v<StrEnum<std::remove_cv_t<T>>, std::remove_cv_t<T>>;

// Members of any two enumerations are equal when their values are.
template <class A, class B>
constexpr bool operator==(const StrEnum<A>& a, const StrEnum<B>& b) noexcept {
  return a.value() == b.value();
}

template <StrEnumMember E>
std::ostream& operator<<(std::ostream& os, const E& member) {
  return os << member.value();
}

// An argument that names a member of E or gives a text, made implicitly from
// either. Both forms with the same text are one argument: they compare and hash
// alike, and text() is the lookup key of TextMap tables. The form it was made
// from is kept for messages: repr() is a member's debug form
// (<MediaBackend.GSTREAMER: 'gstreamer'>) or the text quoted ('ffmpeg').
// Comparison is exact: "GSTREAMER" is another argument than "gstreamer". A
// text need not be a member's value, so unknown texts reach the messages.
// A value type; safe to share between threads.
template <StrEnumMember E>
class EnumArg {
 public:
  EnumArg(const E& member) : text_(member.value()), repr_(member.repr()), is_member_(true) {}
  EnumArg(std::string text) : text_(std::move(text)), repr_(detail::quoted_text_repr(text_)) {}
  EnumArg(std::string_view text) : EnumArg(std::string(text)) {}
  EnumArg(const char* text) : EnumArg(std::string(text)) {}

  const std::string& text() const noexcept { return text_; }
  bool is_member() const noexcept { return is_member_; }
  const std::string& repr() const noexcept { return repr_; }

  friend bool operator==(const EnumArg& a, const EnumArg& b) noexcept { return a.text_ == b.text_; }

 private:
  std::string text_;
  std::string repr_;
  bool is_member_ = false;
};

// Transparent hashing for text-keyed tables: a member and its text find the
// same entry.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

}  // namespace quor::core

template <quor::core::StrEnumMember E>
struct std::hash<E> {
  std::size_t operator()(const E& member) const noexcept {
    return std::hash<std::string_view>{}(member.value());
  }
};

template <quor::core::StrEnumMember E>
struct std::hash<quor::core::EnumArg<E>> {
  std::size_t operator()(const quor::core::EnumArg<E>& arg) const noexcept {
    return std::hash<std::string_view>{}(arg.text());
  }
};

// Interpolating an argument writes its text.
template <quor::core::StrEnumMember E>
struct fmt::formatter<quor::core::EnumArg<E>> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const quor::core::EnumArg<E>& arg, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(arg.text(), ctx);
  }
};

// Interpolating a member writes its value.
template <quor::core::StrEnumMember E>
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const E& member, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(member.value(), ctx);
  }
};
