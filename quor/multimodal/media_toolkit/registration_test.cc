#include "quor/multimodal/media_toolkit/registration.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/multimodal/media_toolkit/keyframe_extractor/keyframe_extractor.h"
#include "quor/multimodal/media_toolkit/package.h"
#include "quor/multimodal/media_toolkit/processor/audio_extraction_processor/base.h"
#include "quor/multimodal/media_toolkit/processor/frame_sampling_processor/base.h"
#include "quor/multimodal/media_toolkit/processor/video_clip_processor/base.h"
#include "quor/multimodal/media_toolkit/segmenter/fixed_duration_segmenter.h"

namespace quor::multimodal::media_toolkit {
namespace {

using Names = std::vector<std::string>;

// The package root's names are the defining units' classes themselves.
static_assert(std::is_same_v<media_toolkit::VideoClipProcessor, processor::VideoClipProcessor>);
static_assert(std::is_same_v<media_toolkit::FrameSamplingProcessor, processor::FrameSamplingProcessor>);
static_assert(std::is_same_v<media_toolkit::AudioExtractionProcessor, processor::AudioExtractionProcessor>);
static_assert(std::is_same_v<media_toolkit::FixedDurationSegmenter, segmenter::FixedDurationSegmenter>);
static_assert(std::is_same_v<processor::MediaToolkit, media_toolkit::MediaToolkit>);

// The library's own classes in registration order (tests of this folder add
// classes of their own to the same process-wide registry).
Names library_classes() {
  Names names;
  for (const ClassDescriptor* cls : MediaToolkit::registry())
    if (cls->module.starts_with("quor.multimodal.")) names.push_back(cls->name);
  return names;
}

TEST(RegistrationTest, LibraryClassesRegisterInLoadOrder) {
  const Names expected = {"BackendSelectableProcessor",  "AudioExtractionProcessor", "BaseGstreamerProcessor",
                          "GstAudioExtractionProcessor", "FrameSamplingProcessor",   "GstFrameSamplingProcessor",
                          "VideoClipProcessor",          "GstVideoClipProcessor",    "BaseSegmenter",
                          "FixedDurationSegmenter",      "BaseKeyframeExtractor"};
  const Names registered = library_classes();
  ASSERT_GE(registered.size(), expected.size());
  EXPECT_EQ(Names(registered.begin(), registered.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  EXPECT_EQ(MediaToolkit::registered_class("BaseSegmenter").full_name(),
            "quor.multimodal.media_toolkit.segmenter.base_segmenter.BaseSegmenter");
  EXPECT_EQ(MediaToolkit::registered_class("BaseKeyframeExtractor").full_name(),
            "quor.multimodal.media_toolkit.keyframe_extractor.base_keyframe_extractor.BaseKeyframeExtractor");
  for (const std::string& name : registered) {
    SCOPED_TRACE(name);
    const bool family =
        name == "AudioExtractionProcessor" || name == "FrameSamplingProcessor" || name == "VideoClipProcessor";
    EXPECT_EQ(MediaToolkit::available_backends_for(name), family ? Names{"gstreamer"} : Names{});
  }
  // Registering again changes nothing.
  register_library_classes();
  EXPECT_EQ(library_classes(), registered);
}

// A class of another unit that takes a library class's name.
namespace impostor {
class FixedDurationSegmenter : public segmenter::BaseSegmenter {
 public:
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<FixedDurationSegmenter>("tests.impostor", "FixedDurationSegmenter");
    return d;
  }
  explicit FixedDurationSegmenter(core::Options) : MediaToolkit(descriptor()) {}

 protected:
  core::Task<std::vector<core::Segment>> _segment(inference::AttachmentPtr) override {
    co_return std::vector<core::Segment>{};
  }
  core::Task<inference::AttachmentPtr> _materialize(inference::AttachmentPtr a, core::Segment, std::int64_t) override {
    co_return a;
  }
};
}  // namespace impostor

TEST(RegistrationTest, ALibraryClassNameCannotBeTakenAgain) {
  try {
    MediaToolkit::register_class(impostor::FixedDurationSegmenter::descriptor());
    ADD_FAILURE() << "registered";
  } catch (const core::TypeError& e) {
    EXPECT_EQ(e.message(),
              "Duplicate processor class name 'FixedDurationSegmenter': already registered by "
              "'quor.multimodal.media_toolkit.segmenter.fixed_duration_segmenter.FixedDurationSegmenter'. Rename the "
              "new class or use a unique name.");
  }
  EXPECT_EQ(&MediaToolkit::registered_class("FixedDurationSegmenter"),
            &segmenter::FixedDurationSegmenter::descriptor());
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit
