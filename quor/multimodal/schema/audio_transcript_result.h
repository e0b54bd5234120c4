// Structured metadata of an audio-to-text result.
#pragma once

#include <string_view>
#include <vector>

#include "quor/core/record.h"
#include "quor/core/schema/multimodal.h"
#include "quor/core/value.h"

namespace quor::multimodal::schema {

struct AudioTranscriptMetadata {
  // The timestamped segments, in order. Items may be given as AudioTranscript
  // objects or as mappings with its field names.
  std::vector<core::AudioTranscript> segments{};

  static constexpr std::string_view record_name = "AudioTranscriptMetadata";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("segments", self.segments);
  }
  static AudioTranscriptMetadata model_validate(const core::Value& input) {
    return core::record::validate<AudioTranscriptMetadata>(input);
  }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }
  AudioTranscriptMetadata model_copy(const core::Mapping& updates) const {
    return core::record::copy_with(*this, updates);
  }
};

}  // namespace quor::multimodal::schema
