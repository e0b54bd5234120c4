#include "quor/multimodal/media_toolkit/segmenter/fixed_duration_segmenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/task.h"
#include "quor/multimodal/exceptions/backend.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"
#include "quor/multimodal/media_toolkit/segmenter/segmenter.h"
#include "quor/testing/gst_log_watch.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/media_probe.h"

namespace quor::multimodal::media_toolkit::segmenter {
namespace {

using inference::Attachment;
using inference::AttachmentPtr;
using Windows = std::vector<std::pair<std::optional<double>, std::optional<double>>>;

constexpr double FRAME = 0.1;  // the made videos run at 10 frames per second

core::Mapping plan_mapping(std::optional<double> start, std::optional<double> end) {
  return core::Segment{.start_time = start, .end_time = end}.model_dump();
}

Windows windows_of(const std::vector<core::Segment>& plans) {
  Windows out;
  for (const core::Segment& s : plans) out.emplace_back(s.start_time, s.end_time);
  return out;
}

std::vector<AttachmentPtr> process(FixedDurationSegmenter& s, AttachmentPtr a) {
  return std::get<std::vector<AttachmentPtr>>(core::syncify(s.process(a)));
}

const AttachmentPtr& six_second_video() {
  static const AttachmentPtr video =
      Attachment::from_bytes(quor::testing::make_video_mp4(6.0, 160, 120, 10, true), "talk.mp4");
  return video;
}

std::shared_ptr<processor::GstVideoClipProcessor> clipper_of(FixedDurationSegmenter& s) {
  return std::dynamic_pointer_cast<processor::GstVideoClipProcessor>(s.get_processor("VideoClipProcessor"));
}

TEST(FixedDurationSegmenterTest, CutsEachWindowWithOneCachedClipProcessor) {
  quor::testing::GstLogWatch gst_log;
  FixedDurationSegmenter segmenter({2.0, 2.0, 2.0});
  std::shared_ptr<processor::GstVideoClipProcessor> first;
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    std::vector<AttachmentPtr> clips = process(segmenter, six_second_video());
    ASSERT_EQ(clips.size(), 3u);
    for (std::size_t i = 0; i < clips.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(clips[i]->filename, "talk_segment_" + std::to_string(i) + ".mp4");
      EXPECT_EQ(clips[i]->mime_type, "video/mp4");
      EXPECT_EQ(clips[i]->extension, "mp4");
      EXPECT_EQ(clips[i]->metadata, plan_mapping(2.0 * i, 2.0 * i + 2.0));
      quor::testing::MediaProbe probe = quor::testing::probe_media(clips[i]->data);
      EXPECT_NEAR(probe.duration, 2.0, FRAME);
      EXPECT_EQ(probe.count("video"), 1);
    }
    // The processor that cut the clips is the cached one: it keeps the last window.
    std::shared_ptr<processor::GstVideoClipProcessor> clipper = clipper_of(segmenter);
    ASSERT_NE(clipper, nullptr);
    EXPECT_EQ(clipper->clip_config()->default_windows, (std::vector<processor::ClipWindow>{{4.0, 6.0}}));
    if (call == 0) first = clipper;
    EXPECT_EQ(clipper, first);
  }
  EXPECT_EQ(segmenter.list_processors(), std::vector<std::string>{"VideoClipProcessor"});
  EXPECT_EQ(gst_log.lines(), std::vector<std::string>{});
}

TEST(FixedDurationSegmenterTest, AudioInputGivesCopiesCarryingThePlannedWindows) {
  AttachmentPtr wav = Attachment::from_bytes(quor::testing::make_wav(3.0), "speech.wav");
  wav->mime_type = "audio/wav";
  wav->url = "https://example.test/speech.wav";
  wav->metadata = core::Mapping{{"origin", "caller"}};
  FixedDurationSegmenter segmenter({1.0, 1.5}, 0.5);
  quor::testing::LogCapture logs("FixedDurationSegmenter", core::DEBUG);
  std::vector<AttachmentPtr> outputs = process(segmenter, wav);
  const std::string line =
      "FixedDurationSegmenter does not yet support audio attachments (mime_type='audio/wav'). A "
      "GstAudioClipProcessor is needed to clip audio streams. Returning unclipped attachment.";
  EXPECT_EQ(logs.texts_at(core::ERROR), (std::vector<std::string>{line, line}));
  EXPECT_EQ(logs.size(), 2u);
  ASSERT_EQ(outputs.size(), 2u);
  const Windows planned = {{0.5, 1.5}, {1.5, 3.0}};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(outputs[i], wav);
    EXPECT_EQ(outputs[i]->data.chars(), wav->data.chars());  // shared bytes, not a copy
    EXPECT_EQ(outputs[i]->filename, "speech.wav");
    EXPECT_EQ(outputs[i]->mime_type, "audio/wav");
    EXPECT_EQ(outputs[i]->extension, wav->extension);
    EXPECT_EQ(outputs[i]->url, wav->url);
    EXPECT_EQ(outputs[i]->metadata, plan_mapping(planned[i].first, planned[i].second));
  }
  EXPECT_EQ(wav->metadata, (core::Mapping{{"origin", "caller"}}));
  EXPECT_TRUE(segmenter.list_processors().empty());
}

TEST(FixedDurationSegmenterTest, MaterialiseHandlesMissingAndEmptyWindows) {
  struct Case {
    std::string label{};
    std::optional<double> start{}, end{};
    std::vector<std::string> warnings{}, errors{};
    double clipped = 0;  // duration of the clip; 0 when the input comes back unclipped
  };
  const std::string skip = ". Skipping materialization and returning unclipped attachment.";
  const std::string missing = "Segment is missing start_time or end_time. Using defaults. Segment: ";
  const std::vector<Case> cases = {
      {"empty window", 5.0, 5.0, {}, {"Invalid segment boundaries: end_time (5.0) <= start_time (5.0)" + skip}},
      {"no end",
       1.0,
       std::nullopt,
       {missing + "VideoSegment(start_time=1.0, end_time=None, segment_caption=[], keyframes=[], transcripts=[])"},
       {"Invalid segment boundaries: end_time (1.0) <= start_time (1.0)" + skip}},
      {"no start",
       std::nullopt,
       4.0,
       {missing + "VideoSegment(start_time=None, end_time=4.0, segment_caption=[], keyframes=[], transcripts=[])"},
       {},
       4.0},
  };
  FixedDurationSegmenter segmenter({1.0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    quor::testing::LogCapture logs("FixedDurationSegmenter", core::DEBUG);
    core::Segment plan{.start_time = c.start, .end_time = c.end};
    AttachmentPtr out = core::syncify(segmenter.materialize(six_second_video(), plan, 3));
    EXPECT_EQ(logs.texts_at(core::WARNING), c.warnings);
    EXPECT_EQ(logs.texts_at(core::ERROR), c.errors);
    EXPECT_EQ(out->metadata, plan_mapping(c.start, c.end));
    EXPECT_NE(out, six_second_video());
    if (c.clipped > 0) {
      EXPECT_EQ(out->filename, "talk_segment_3.mp4");
      EXPECT_NEAR(quor::testing::probe_media(out->data).duration, c.clipped, FRAME);
    } else {
      EXPECT_EQ(out->filename, "talk.mp4");
      EXPECT_EQ(out->data.chars(), six_second_video()->data.chars());
    }
  }

  auto untyped = std::make_shared<Attachment>(*six_second_video());
  untyped->mime_type.clear();
  try {
    core::syncify(segmenter.materialize(untyped, core::Segment{.start_time = 0.0, .end_time = 1.0}));
    ADD_FAILURE() << "clipped without a MIME type";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(e.message(), "GstVideoClipProcessor needs a MIME type to clip 'talk.mp4', and it has none.");
  }
}

TEST(FixedDurationSegmenterTest, WithoutGStreamerTheFirstMaterialisationFails) {
  FixedDurationSegmenter segmenter({1.0, 1.0});
  core::ScopedUnavailablePackages hide({"gi"});
  EXPECT_EQ(windows_of(core::syncify(segmenter.segment(six_second_video()))), (Windows{{0.0, 1.0}, {1.0, 2.0}}));
  EXPECT_THROW(process(segmenter, six_second_video()), exceptions::MediaBackendUnavailableError);
}

TEST(FixedDurationSegmenterTest, AWindowPastTheDataOfATruncatedFileFailsTheRun) {
  // The header tells 10 s, the data holds about 5: the third window has no frame.
  AttachmentPtr cut = Attachment::from_bytes(quor::testing::make_truncated_faststart_mp4(10.0), "cut.mp4");
  FixedDurationSegmenter segmenter({3.0, 3.0, 3.0});
  try {
    process(segmenter, cut);
    ADD_FAILURE() << "a segment without frames was returned";
  } catch (const exceptions::MediaOperationFailedError& e) {
    EXPECT_EQ(e.message(),
              "The video clip operation failed: the window [6.000s \u2013 9.000s] holds no frames of the input. Check "
              "that the video is complete, or choose a window inside the part of it that holds frames.");
  }
}

TEST(FixedDurationSegmenterTest, ImagesAreRefusedWithTheWholeMessage) {
  FixedDurationSegmenter segmenter({1.0});
  AttachmentPtr png = Attachment::from_bytes(quor::testing::make_png(4, 4), "still.png");
  try {
    process(segmenter, png);
    ADD_FAILURE() << "image accepted";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(e.message(),
              "Mimetype 'image/png' is not supported by FixedDurationSegmenter. Supported mimetypes: ['video/*', "
              "'audio/*']");
  }
}

TEST(FixedDurationSegmenterTest, OutputNameParts) {
  struct Case {
    std::string filename, extension, stem, suffix;
  };
  const std::vector<Case> cases = {
      {"talk.mp4", "mp4", "talk", ".mp4"},
      {"clips/talk.final.mp4", "mp4", "talk.final", ".mp4"},
      {"", "mp4", "media", ".mp4"},
      {"", "", "media", ".bin"},
      {".hidden", "", ".hidden", ""},
      {"a.", "", "a.", ""},
      {"..x", "", ".", ".x"},
      {"/abs/dir/clip.webm", "webm", "clip", ".webm"},
      {"noext", "mp4", "noext", ""},
      {"dir/sub/", "", "sub", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    Attachment a;
    a.filename = c.filename;
    a.extension = c.extension;
    EXPECT_EQ(detail::_segment_name_parts(a), std::make_pair(c.stem, c.suffix));
  }
}

TEST(FixedDurationSegmenterTest, ConstructorChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string empty = "segment_durations must not be empty";
  const std::string positive = "All segment durations must be greater than 0";
  struct Case {
    std::string label;
    core::Options options;
    std::string message;
    bool type_error = false;
  };
  const std::vector<Case> cases = {
      {"empty", {{"segment_durations", core::List{}}}, empty},
      {"absent", {}, empty},
      {"null", {{"segment_durations", nullptr}}, empty},
      {"zero", {{"segment_durations", core::List{5.0, 0.0}}}, positive},
      {"negative", {{"segment_durations", core::List{-1.0}}}, positive},
      {"nan", {{"segment_durations", core::List{1.0, nan}}}, positive},
      {"unknown option",
       {{"segment_durations", core::List{1.0}}, {"overlap", 0.5}},
       "FixedDurationSegmenter() got an unexpected keyword argument 'overlap'",
       true},
      {"text duration",
       {{"segment_durations", core::List{"5"}}},
       "segment_durations must be a list of numbers, got str",
       true},
      {"text start",
       {{"segment_durations", core::List{1}}, {"start_time", "0"}},
       "start_time must be a number, got str",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      FixedDurationSegmenter s(c.options);
      ADD_FAILURE() << "constructed";
    } catch (const core::TypeError& e) {
      EXPECT_TRUE(c.type_error);
      EXPECT_EQ(e.message(), c.message);
    } catch (const core::ValueError& e) {
      EXPECT_FALSE(c.type_error);
      EXPECT_EQ(e.message(), c.message);
    }
  }
  EXPECT_THROW(FixedDurationSegmenter(std::vector<double>{nan}), core::ValueError);

  std::vector<double> durations{2.0, 3};
  FixedDurationSegmenter typed(durations, -1.5);
  durations.push_back(-7.0);
  EXPECT_EQ(typed.segment_durations(), (std::vector<double>{2.0, 3.0}));
  EXPECT_EQ(typed.start_time(), -1.5);
}

TEST(FixedDurationSegmenterTest, PlansLayDurationsEndToEnd) {
  struct Case {
    std::string label;
    std::vector<double> durations;
    double start;
    Windows plans;
  };
  std::vector<double> tenths(10, 0.1);
  Windows tenth_plans;
  double running = 0.0;
  for (double d : tenths) {
    tenth_plans.emplace_back(running, running + d);
    running += d;
  }
  ASSERT_LT(running, 1.0);  // the running sum, not the exact total
  const std::vector<Case> cases = {
      {"default start", {10.0, 5.0}, 0.0, {{0.0, 10.0}, {10.0, 15.0}}},
      {"later start", {5.0}, 30.0, {{30.0, 35.0}}},
      {"negative start", {1.0, 2.0}, -1.0, {{-1.0, 0.0}, {0.0, 2.0}}},
      {"ten tenths", tenths, 0.0, tenth_plans},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FixedDurationSegmenter s(c.durations, c.start);
    std::vector<core::Segment> plans = core::syncify(s.segment(six_second_video()));
    EXPECT_EQ(windows_of(plans), c.plans);
    for (const core::Segment& p : plans)
      EXPECT_EQ(p, (core::Segment{.start_time = p.start_time, .end_time = p.end_time}));
  }
  EXPECT_EQ(*core::syncify(FixedDurationSegmenter(tenths).segment(six_second_video())).back().end_time, running);
}

TEST(FixedDurationSegmenterTest, BuiltByNameWithABackend) {
  std::shared_ptr<MediaToolkit> built = MediaToolkit::build(
      "FixedDurationSegmenter", "gstreamer", {{"segment_durations", core::List{1, 2.5}}, {"start_time", 3}});
  auto* segmenter = dynamic_cast<FixedDurationSegmenter*>(built.get());
  ASSERT_NE(segmenter, nullptr);
  EXPECT_EQ(segmenter->backend, BackendKey("gstreamer"));
  EXPECT_EQ(segmenter->segment_durations(), (std::vector<double>{1.0, 2.5}));
  EXPECT_EQ(segmenter->start_time(), 3.0);
  auto plain = std::dynamic_pointer_cast<FixedDurationSegmenter>(
      MediaToolkit::build("FixedDurationSegmenter", std::nullopt, {{"segment_durations", core::List{1}}}));
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->backend.has_value());
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit::segmenter
