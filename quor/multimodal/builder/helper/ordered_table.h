// The builders' fixed tables: entries in a listed order, looked up by a key's
// text, so a string-enumeration member and its text find the same entry.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/core/str_enum.h"
#include "quor/core/text.h"
#include "quor/core/value.h"

namespace quor::multimodal::builder::helper {

// K is a string-enumeration member or a text. Read-only once built.
template <class K, class V>
struct OrderedTable {
  std::vector<std::pair<K, V>> entries;

  const V* find(std::string_view key) const {
    for (const auto& [k, value] : entries) {
      if (std::string_view(k) == key) return &value;
    }
    return nullptr;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.emplace_back(std::string_view(entry.first));
    return out;
  }
  // The keys in list notation, in table order: members in their debug form
  // ("[<Modality.IMAGE: 'image'>]"), texts quoted.
  std::string keys_repr() const {
    std::string out = "[";
    for (const auto& entry : entries) {
      if (out.size() > 1) out += ", ";
      if constexpr (core::StrEnumMember<K>) {
        out += entry.first.repr();
      } else {
        out += core::py_repr(core::Value(std::string_view(entry.first)));
      }
    }
    return out + "]";
  }
  // The keys as texts, sorted by code point, in list notation.
  std::string sorted_keys_repr() const {
    std::vector<std::string> sorted = keys();
    std::sort(sorted.begin(), sorted.end());
    return core::py_repr(core::Value(std::move(sorted)));
  }
};

}  // namespace quor::multimodal::builder::helper
