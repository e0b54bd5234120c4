// A text-keyed map that keeps its keys in insertion order, for tables whose
// order shows (registries listed in messages, caches walked in build order).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor::core {

// A key holding an empty or null V is present: contains() tells it from an
// absent key. Lookups are linear, for the handful of entries such tables
// hold. Not synchronised: guard a shared one.
template <class V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) set(entry.first, entry.second);
  }

  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // The value under `key`, or null when the key is absent.
  const V* find(std::string_view key) const noexcept {
    for (const Entry& entry : entries_)
      if (entry.first == key) return &entry.second;
    return nullptr;
  }
  V* find(std::string_view key) noexcept { return const_cast<V*>(std::as_const(*this).find(key)); }
  // Replaces the value in place (the key keeps its position) or appends.
  void set(std::string key, V value) {
    if (V* held = find(key)) {
      *held = std::move(value);
      return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_) out.push_back(entry.first);
    return out;
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace quor::core
