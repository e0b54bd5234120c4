// A concrete keyframe extractor for tests: it plans the offsets it was given
// and materialises each as the PNG of the frame shown at that offset.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/record.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/media_toolkit/keyframe_extractor/base_keyframe_extractor.h"
#include "quor/multimodal/utils/video_utils.h"

namespace quor::multimodal::media_toolkit::keyframe_extractor::testing {

// Option "offsets": the planned times in seconds, in order. Each frame is
// read from a private copy of the video (a folder of its own per frame) on
// the worker pool; the output is named "keyframe_{index}.png" and carries
// {"caption": "", "time_offset": t}.
class TestKeyframeExtractor : public BaseKeyframeExtractor {
 public:
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d =
        describe_class<TestKeyframeExtractor>("tests.keyframe_extractor", "TestKeyframeExtractor");
    return d;
  }
  explicit TestKeyframeExtractor(std::vector<double> offsets)
      : MediaToolkit(descriptor()), offsets(std::move(offsets)) {}
  explicit TestKeyframeExtractor(core::Options options)
      : TestKeyframeExtractor(core::record::convert<std::vector<double>>(options.get("offsets", core::List{}))) {}

  std::vector<double> offsets;

 protected:
  core::Task<std::vector<core::Keyframe>> _extract(inference::AttachmentPtr) override {
    std::vector<core::Keyframe> plans;
    for (double t : offsets) plans.push_back(core::Keyframe{.caption = "", .time_offset = t});
    co_return plans;
  }
  core::Task<inference::AttachmentPtr> _materialize(inference::AttachmentPtr attachment, core::Keyframe keyframe,
                                                    std::int64_t keyframe_index) override {
    auto grab = [video = attachment->data, t = keyframe.time_offset] {
      core::TempDir dir;
      const std::string path = dir.path() + "/video";
      core::write_file(path, video, 0600);
      return utils::extract_video_frame_at_timestamp(path, t, "PNG");
    };
    core::Bytes png = co_await core::asyncify(std::move(grab));
    co_return inference::Attachment::from_bytes(std::move(png), fmt::format("keyframe_{}.png", keyframe_index),
                                                keyframe.model_dump());
  }
};

}  // namespace quor::multimodal::media_toolkit::keyframe_extractor::testing
