// An enumeration field of the transformer records: a member of E, or after
// an unvalidated assignment any text (so the text reaches the messages).
// Validation takes a member or its text and stores the member; a dump writes
// the text.
#pragma once

#include <string>

#include "quor/core/record.h"
#include "quor/core/str_enum.h"

namespace quor::multimodal::modality_transformer::schema {

template <class E>
class EnumField : public core::EnumArg<E> {
 public:
  using core::EnumArg<E>::EnumArg;
  EnumField(core::EnumArg<E> arg) : core::EnumArg<E>(std::move(arg)) {}

  // ValueError for a text that is no member's value.
  static EnumField from_value(const core::Value& value) { return EnumField(E::from_value(core::record::to_str(value))); }
  core::Value to_value() const { return core::Value(this->text()); }
};

}  // namespace quor::multimodal::modality_transformer::schema
