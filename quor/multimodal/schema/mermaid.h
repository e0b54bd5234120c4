// Options of an image-to-Mermaid conversion, returned beside the diagram text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quor/core/record.h"
#include "quor/core/value.h"

namespace quor::multimodal::schema {

// Additional metadata for mermaid generation.
struct Mermaid {
  // Kind of diagram to generate, such as "flowchart" or "sequence".
  std::optional<std::string> diagram_type{};
  // Additional context or prompt used to generate the diagram.
  std::optional<std::string> context{};

  static constexpr std::string_view record_name = "Mermaid";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("diagram_type", self.diagram_type);
    v("context", self.context);
  }
  static Mermaid model_validate(const core::Value& input) { return core::record::validate<Mermaid>(input); }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }
  Mermaid model_copy(const core::Mapping& updates) const { return core::record::copy_with(*this, updates); }
};

}  // namespace quor::multimodal::schema
