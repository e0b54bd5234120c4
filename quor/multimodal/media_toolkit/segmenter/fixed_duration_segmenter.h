// The segmenter of explicit window lengths, laid end to end from a start time
// and cut out of the video by the video clip processor.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/media_toolkit/segmenter/base_segmenter.h"

namespace quor::multimodal::media_toolkit::segmenter {

// Plans one window per duration, each starting where the previous one ended
// (ends by running addition), whatever the media's length. Each window is
// cut by the composite's cached "VideoClipProcessor" (one instance for every
// window and video), and the clip comes back named
// "{stem}_segment_{index}{suffix}" with the plan's fields as metadata.
//
// A window whose end is not after its start, and any audio input, are logged
// as errors and give a copy of the input (data, name, MIME type, extension
// and URL) whose metadata is the plan's fields, so consumers still read the
// window.
//
// Overlapping process calls on one event loop are fine (the clip processor
// takes its window before it first suspends); several threads at once are
// not (the nested-processor cache is unlocked).
class FixedDurationSegmenter : public BaseSegmenter {
 public:
  static const ClassDescriptor& descriptor();

  // ValueError "segment_durations must not be empty" for none, "All segment
  // durations must be greater than 0" when one is not (NaN included). The
  // durations are copied; start_time is not checked.
  explicit FixedDurationSegmenter(std::vector<double> segment_durations, double start_time = 0.0);
  // Options "segment_durations" (list of numbers; absent or null reads as
  // empty) and "start_time" (number); TypeError naming any other option or a
  // value of the wrong type.
  explicit FixedDurationSegmenter(core::Options options);

  const std::vector<double>& segment_durations() const noexcept { return segment_durations_; }
  double start_time() const noexcept { return start_time_; }

 protected:
  core::Task<std::vector<core::Segment>> _segment(inference::AttachmentPtr attachment) override;
  // The clip processor's errors pass through unchanged.
  core::Task<inference::AttachmentPtr> _materialize(inference::AttachmentPtr attachment, core::Segment segment,
                                                    std::int64_t segment_index) override;

 private:
  std::vector<double> segment_durations_;
  double start_time_;
};

namespace detail {
// The stem and suffix of an output name: the input's file name, else
// "media.{extension}", else "media.bin"; its last path component split at
// the last dot unless that dot is its first or last character.
std::pair<std::string, std::string> _segment_name_parts(const inference::Attachment& attachment);
}  // namespace detail

}  // namespace quor::multimodal::media_toolkit::segmenter
