#include "quor/core/schema/multimodal.h"

#include "quor/core/text.h"

namespace quor::core {

Value VideoSegment::null_as_empty_list(const Value& v) { return v.is_none() ? Value(List{}) : v; }

void VideoSegment::after_validate(const record::Reader& reader) {
  if (reader.given("segment_caption")) return;
  // Callers rely on every segment carrying a caption: borrow the keyframe
  // captions, or else what was said in the segment.
  for (const Keyframe& keyframe : keyframes) {
    if (!py_isspace(keyframe.caption) && !keyframe.caption.empty())
      segment_caption.push_back(keyframe.caption);
  }
  if (!segment_caption.empty()) return;
  for (const AudioTranscript& transcript : transcripts) {
    if (!py_isspace(transcript.text) && !transcript.text.empty()) segment_caption.push_back(transcript.text);
  }
}

}  // namespace quor::core
