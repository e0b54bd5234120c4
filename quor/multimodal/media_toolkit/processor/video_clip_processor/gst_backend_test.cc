#include "quor/multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/media_probe.h"

namespace quor::multimodal::media_toolkit::processor {
namespace {

namespace fs = std::filesystem;
using inference::Attachment;
using inference::AttachmentPtr;

core::Value windows(std::vector<ClipWindow> w) { return core::record::dump(w); }

class VideoClipTest : public ::testing::Test {
 protected:
  core::TempDir tmp;
  quor::testing::ScopedEnv env{{{"TMPDIR", tmp.path()}}};
  AttachmentPtr video = Attachment::from_bytes(quor::testing::make_video_mp4(3.0, 64, 48, 10, true), "talk.mp4",
                                               core::Mapping{{"origin", "test"}});

  static GstVideoClipProcessor make(core::Options extra = {}) {
    core::Options o{{"config", core::Value(core::Mapping{{"timeout", 240}})}};
    o.update(extra);
    return GstVideoClipProcessor(o);
  }
};

TEST_F(VideoClipTest, OneClipPerWindow) {
  auto p = make({{"windows", windows({{0.5, 1.5}})}});
  AttachmentPtr one = std::get<AttachmentPtr>(core::syncify(p.process(video)));
  EXPECT_EQ(one->filename, "clip_0.500_1.500_talk.mp4");
  EXPECT_EQ(one->mime_type, "video/mp4");
  EXPECT_EQ(one->metadata, (core::Mapping{{"origin", "test"}, {"start_time", 0.5}, {"end_time", 1.5},
                                          {"source_filename", "talk.mp4"}}));
  auto probe = quor::testing::probe_media(one->data);
  EXPECT_NEAR(probe.duration, 1.0, 0.35);
  EXPECT_EQ(probe.count("audio"), 1);
  EXPECT_NEAR(probe.first("video").fps, 10.0, 0.5);

  auto many = std::get<std::vector<AttachmentPtr>>(core::syncify(
      p.process(video, {{"process_config", core::Value(core::Mapping{{"windows", windows({{0, 1}, {2, 2.5}})}})}})));
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[0]->filename, "clip_0.000_1.000_talk.mp4");
  EXPECT_EQ(many[1]->filename, "clip_2.000_2.500_talk.mp4");
  EXPECT_NEAR(quor::testing::probe_media(many[1]->data).duration, 0.5, 0.35);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(VideoClipTest, WindowsAreFixedWhenProcessIsCalled) {
  auto p = make();
  p.set_windows({{0, 1}});
  core::Task<MediaValue> pending = p.process(video);
  p.set_windows({{1, 2}});
  EXPECT_EQ(std::get<AttachmentPtr>(core::syncify(std::move(pending)))->filename, "clip_0.000_1.000_talk.mp4");
  ASSERT_TRUE(p.clip_config()->default_windows);
  EXPECT_EQ(*p.clip_config()->default_windows, (std::vector<ClipWindow>{{1, 2}}));
}

TEST_F(VideoClipTest, WindowValidationAndMissingWindows) {
  auto p = make();
  const std::vector<std::pair<std::vector<ClipWindow>, std::string>> bad = {
      {{}, "windows must not be empty"}, {{{0, 1}, {2.0, 1.0}}, "Invalid window [2.0, 1.0]: end must be > start."}};
  for (const auto& [w, text] : bad) {
    try {
      p.set_windows(w);
      FAIL();
    } catch (const core::ValidationError& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
  try {
    core::syncify(p.process(video));
    FAIL();
  } catch (const core::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "No clipping windows provided. Pass process_config=GstVideoClipProcessConfig(windows=[...]) or set "
              "GstVideoClipConfig(default_windows=[...]) at construction.");
  }
  EXPECT_THROW(GstVideoClipProcessConfig::model_validate(core::Value(core::Mapping{})), core::ValidationError);
  EXPECT_THROW(make({{"windows", core::Value(core::List{core::Value(1)})}}), core::ValidationError);
}

TEST_F(VideoClipTest, InputsThatAreNotClipped) {
  auto p = make({{"windows", windows({{0, 1}})}});
  AttachmentPtr wav = Attachment::from_bytes(quor::testing::make_wav(0.5), "a.wav");
  quor::testing::LogCapture logs("GstVideoClipProcessor", core::WARNING);
  EXPECT_EQ(std::get<AttachmentPtr>(core::syncify(p.process(wav))), wav);
  EXPECT_TRUE(logs.contains(core::WARNING, "Skipping non-video attachment: 'a.wav' (mime_type='audio/x-wav')"));
  auto untyped = std::make_shared<Attachment>(*video);
  untyped->mime_type = "";
  EXPECT_THROW(core::syncify(p.process(untyped)), core::ValueError);

  auto junk = std::make_shared<Attachment>(*video);
  junk->data = core::Bytes(std::string(8192, 'q'));
  junk->filename = "junk.mp4";
  EXPECT_THROW(core::syncify(p.process(junk)), core::RuntimeError);
  EXPECT_TRUE(logs.contains(core::ERROR, "Failed to clip 'junk.mp4' [0.000s \u2013 1.000s]: "));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(VideoClipTest, BuiltByFamilyName) {
  std::shared_ptr<MediaToolkit> built = MediaToolkit::build("VideoClipProcessor", std::nullopt, {});
  auto* clipper = dynamic_cast<VideoClipProcessor*>(built.get());
  ASSERT_NE(dynamic_cast<GstVideoClipProcessor*>(built.get()), nullptr);
  clipper->set_windows({{0, 1}});
  EXPECT_EQ(MediaToolkit::available_backends_for("VideoClipProcessor"), std::vector<std::string>{"gstreamer"});
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit::processor
