// Media records shared by the audio, video and media-toolkit parts: transcript
// segments, keyframes, video segments and the video caption metadata.
//
// Each is an aggregate (designated initialisers build one from typed fields),
// with model_validate (a mapping, or the record held as a Value object),
// model_dump (field order) and model_copy (a copy with named fields replaced).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/record.h"
#include "quor/core/value.h"

namespace quor::core {

// Timestamped transcript segment; times in seconds.
struct AudioTranscript {
  std::string text{};
  double start_time = 0.0;
  double end_time = 0.0;
  std::optional<std::string> lang_id{};

  static constexpr std::string_view record_name = "AudioTranscript";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("text", self.text, record::required);
    v("start_time", self.start_time, record::required);
    v("end_time", self.end_time, record::required);
    v("lang_id", self.lang_id);
  }
  static AudioTranscript model_validate(const Value& input) {
    return record::validate<AudioTranscript>(input);
  }
  Mapping model_dump() const { return record::dump_fields(*this); }
  AudioTranscript model_copy(const Mapping& updates) const { return record::copy_with(*this, updates); }
  friend bool operator==(const AudioTranscript&, const AudioTranscript&) = default;
};

// Extracted video keyframe: its caption and its offset into the video.
struct Keyframe {
  std::string caption{};
  double time_offset = 0.0;

  static constexpr std::string_view record_name = "Keyframe";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("caption", self.caption, record::required);
    v("time_offset", self.time_offset, record::required);
  }
  static Keyframe model_validate(const Value& input) { return record::validate<Keyframe>(input); }
  Mapping model_dump() const { return record::dump_fields(*this); }
  Keyframe model_copy(const Mapping& updates) const { return record::copy_with(*this, updates); }
  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

// Video segment information. Times are absent when unknown. When validation
// gets no segment_caption (absent or null), it fills it with the non-blank
// keyframe captions, or else the non-blank transcript texts. A null
// transcripts list reads as empty.
struct VideoSegment {
  std::optional<double> start_time{};
  std::optional<double> end_time{};
  std::vector<std::string> segment_caption{};
  std::vector<Keyframe> keyframes{};
  std::vector<AudioTranscript> transcripts{};

  static constexpr std::string_view record_name = "VideoSegment";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("start_time", self.start_time);
    v("end_time", self.end_time);
    v("segment_caption", self.segment_caption, {.normalise = null_as_empty_list});
    v("keyframes", self.keyframes);
    v("transcripts", self.transcripts, {.normalise = null_as_empty_list});
  }
  void after_validate(const record::Reader& reader);
  static VideoSegment model_validate(const Value& input) { return record::validate<VideoSegment>(input); }
  Mapping model_dump() const { return record::dump_fields(*this); }
  VideoSegment model_copy(const Mapping& updates) const { return record::copy_with(*this, updates); }
  friend bool operator==(const VideoSegment&, const VideoSegment&) = default;

 private:
  static Value null_as_empty_list(const Value& v);
};
using Segment = VideoSegment;

// Metadata for video captioning: the summary and the timed segments.
struct VideoCaptionMetadata {
  std::string video_summary{};
  std::vector<VideoSegment> segments{};

  static constexpr std::string_view record_name = "VideoCaptionMetadata";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("video_summary", self.video_summary, record::required);
    v("segments", self.segments);
  }
  static VideoCaptionMetadata model_validate(const Value& input) {
    return record::validate<VideoCaptionMetadata>(input);
  }
  Mapping model_dump() const { return record::dump_fields(*this); }
  VideoCaptionMetadata model_copy(const Mapping& updates) const { return record::copy_with(*this, updates); }
  friend bool operator==(const VideoCaptionMetadata&, const VideoCaptionMetadata&) = default;
};

}  // namespace quor::core
