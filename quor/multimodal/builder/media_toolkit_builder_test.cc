#include "quor/multimodal/builder/media_toolkit_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/core/text.h"
#include "quor/multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"
#include "quor/multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"
#include "quor/multimodal/media_toolkit/segmenter/fixed_duration_segmenter.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::builder {
namespace {

using core::List;
using core::Mapping;
using core::Value;
using media_toolkit::processor::GstAudioExtractionProcessor;
using media_toolkit::processor::GstVideoClipProcessor;

constexpr std::string_view kLogger = "quor_multimodal.builder.media_toolkit_builder";

std::string sorted_class_names() {
  std::vector<std::string> names;
  for (const auto* cls : MediaToolkit::registry()) names.push_back(cls->name);
  std::sort(names.begin(), names.end());
  return core::py_repr(Value(names));
}

TEST(BuildMediaToolkitTest, ABackendByMemberByTextOrNone) {
  testing::LogCapture log{kLogger};
  const std::optional<BackendKey> backends[] = {MediaBackend::GSTREAMER, BackendKey("gstreamer"), std::nullopt};
  for (const auto& backend : backends) {
    auto component = build_media_toolkit("AudioExtractionProcessor", backend);
    EXPECT_TRUE(std::dynamic_pointer_cast<GstAudioExtractionProcessor>(component));
  }
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "Building media toolkit component class_name=AudioExtractionProcessor backend=gstreamer",
                             "Building media toolkit component class_name=AudioExtractionProcessor backend=gstreamer",
                             "Building media toolkit component class_name=AudioExtractionProcessor backend=default"}));
  // A failing call is logged too; the core's error passes.
  EXPECT_THROW(build_media_toolkit("AudioExtractionProcessor", BackendKey("ffmpeg")), core::ValueError);
  EXPECT_THROW(build_media_toolkit("NoSuchProcessor"), core::ValueError);
  EXPECT_EQ(log.size(), 5u);
  // A concrete processor ignores processor backends.
  EXPECT_TRUE(std::dynamic_pointer_cast<GstVideoClipProcessor>(
      build_media_toolkit("VideoClipProcessor", std::nullopt, ProcessorBackends{{"VideoClipProcessor", "gstreamer"}})));
}

TEST(BuildMediaToolkitBulkTest, EveryProblemOfEverySpecInOneErrorAndNothingBuilt) {
  testing::LogCapture log{kLogger};
  const List specs = {
      Mapping{{"name", "AudioExtractionProcessor"}, {"kwargs", List{1}}, {"processor_backends", 3}},
      Mapping{{"name", "VideoClipProcessor"}},
      Mapping{{"kwargs", Mapping{{"backend", "gstreamer"}}}},
      Mapping{{"name", "Nope"}, {"processor_backends", 5}},
      Mapping{{"name", "AudioExtractionProcessor"},
              {"kwargs", Mapping{{"backend", "ffmpeg"}}},
              {"processor_backends",
               Mapping{{"VideoClipProcessor", "vlc"}, {"Ghost", "x"}, {"FrameSamplingProcessor", Value()}}}},
      Value("AudioExtractionProcessor"),
      Mapping{{"name", 42}},
      Mapping{{"name", "GstAudioExtractionProcessor"},
              {"kwargs", Mapping{{"backend", "anything"}}},
              {"processor_backends", "yes"}},
      Mapping{{"name", "AudioExtractionProcessor"}, {"kwargs", Value()}, {"processor_backends", Mapping{}}},
      Mapping{{"name", "VideoClipProcessor"}, {"kwargs", Mapping{{"backend", MediaBackend::GSTREAMER}}},
              {"processor_backends", false}},
  };
  const List before = specs;
  try {
    build_media_toolkit_bulk(specs);
    FAIL() << "expected ValueError";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(e.message(),
              "Invalid specs:\n"
              "  - spec[0] 'AudioExtractionProcessor': 'kwargs' must be a dict, got list\n"
              "  - spec[2]: missing 'name' field: {'kwargs': {'backend': 'gstreamer'}}\n"
              "  - spec[3]: unknown class name 'Nope'. Available: " +
                  sorted_class_names() +
                  "\n"
                  "  - spec[4] 'AudioExtractionProcessor': backend 'ffmpeg' is not registered. Available: "
                  "['gstreamer']\n"
                  "  - spec[4] 'AudioExtractionProcessor': processor_backends['VideoClipProcessor']: backend 'vlc' "
                  "is not registered. Available: ['gstreamer']\n"
                  "  - spec[4] 'AudioExtractionProcessor': processor_backends key 'Ghost' is an unknown class name\n"
                  "  - spec[5]: must be a dict, got str\n"
                  "  - spec[6]: 'name' must be a str, got int\n"
                  "  - spec[7] 'GstAudioExtractionProcessor': 'processor_backends' must be a dict, got str");
  }
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(specs, before);
  EXPECT_TRUE(build_media_toolkit_bulk({}).empty());
  EXPECT_EQ(log.size(), 0u);
}

TEST(BuildMediaToolkitBulkTest, BuildsInOrderFromACopyOfEachSpec) {
  testing::LogCapture log{kLogger};
  const List specs = {
      Mapping{{"name", "AudioExtractionProcessor"}, {"kwargs", Mapping{{"backend", "gstreamer"}}}, {"extra", 1}},
      Mapping{{"name", "VideoClipProcessor"}, {"processor_backends", Mapping{{"VideoClipProcessor", "gstreamer"}}}},
  };
  const List before = specs;
  const auto components = build_media_toolkit_bulk(specs);
  ASSERT_EQ(components.size(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<GstAudioExtractionProcessor>(components[0]));
  EXPECT_TRUE(std::dynamic_pointer_cast<GstVideoClipProcessor>(components[1]));
  EXPECT_EQ(specs, before);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "Building media toolkit component class_name=AudioExtractionProcessor backend=gstreamer",
                             "Building media toolkit component class_name=VideoClipProcessor backend=default"}));
}

TEST(BuildMediaToolkitBulkTest, AFailedBuildEndsTheCallWithItsError) {
  testing::LogCapture log{kLogger};
  struct Case {
    Mapping second;
    std::string message;
    std::size_t logged;  // the info lines written before the failure
  };
  const Case cases[] = {
      {Mapping{{"name", "VideoClipProcessor"}, {"kwargs", Mapping{{"no_such_option", 1}}}},
       "GstVideoClipProcessor() got an unexpected keyword argument 'no_such_option'", 2},
      {Mapping{{"name", "VideoClipProcessor"}, {"kwargs", Mapping{{"class_name", "X"}}}},
       "build_media_toolkit() got multiple values for argument 'class_name'", 1},
      {Mapping{{"name", "VideoClipProcessor"}, {"kwargs", Mapping{{"processor_backends", Mapping{}}}}},
       "build_media_toolkit() got multiple values for argument 'processor_backends'", 1},
  };
  for (const Case& c : cases) {
    log.clear();
    try {
      build_media_toolkit_bulk({Mapping{{"name", "AudioExtractionProcessor"}}, c.second,
                                Mapping{{"name", "FrameSamplingProcessor"}}});
      ADD_FAILURE() << "expected TypeError";
    } catch (const core::TypeError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    // The first component was built, then dropped; the third never was.
    EXPECT_EQ(log.size(), c.logged);
  }
}

TEST(BuildMediaToolkitBulkTest, ASegmenterWithProcessorBackendsCutsAMadeVideo) {
  const List specs = {Mapping{{"name", "FixedDurationSegmenter"},
                              {"kwargs", Mapping{{"segment_durations", List{1.0, 1.5}}, {"backend", "gstreamer"}}},
                              {"processor_backends", Mapping{{"VideoClipProcessor", "gstreamer"}}}}};
  const auto components = build_media_toolkit_bulk(specs);
  ASSERT_EQ(components.size(), 1u);
  auto segmenter = std::dynamic_pointer_cast<media_toolkit::segmenter::FixedDurationSegmenter>(components[0]);
  ASSERT_TRUE(segmenter);
  EXPECT_TRUE(std::dynamic_pointer_cast<GstVideoClipProcessor>(segmenter->get_processor("VideoClipProcessor")));

  const inference::AttachmentPtr video =
      inference::Attachment::from_bytes(testing::make_video_mp4(3.0, 160, 120, 10, true), "talk.mp4");
  media_toolkit::MediaValue input = video;
  const auto clips = std::get<std::vector<inference::AttachmentPtr>>(core::syncify(segmenter->process(input)));
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(*clips[1]->metadata.find("start_time"), Value(1.0));
  EXPECT_EQ(*clips[1]->metadata.find("end_time"), Value(2.5));

  try {
    build_media_toolkit("FixedDurationSegmenter", std::nullopt, ProcessorBackends{{"VideoClipProcessor", "ffmpeg"}},
                        {{"segment_durations", List{1.0}}});
    ADD_FAILURE() << "expected ValueError";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(e.message(), "VideoClipProcessor does not support backend 'ffmpeg'. Available backends: ['gstreamer']");
  }
}

}  // namespace
}  // namespace quor::multimodal::builder
