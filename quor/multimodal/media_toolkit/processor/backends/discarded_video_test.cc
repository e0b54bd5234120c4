#include "quor/multimodal/media_toolkit/processor/backends/discarded_video.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "quor/core/tempfile.h"
#include "quor/multimodal/media_toolkit/processor/backends/gst_handles.h"
#include "quor/multimodal/media_toolkit/processor/backends/test_processor.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::media_toolkit::processor::backends {
namespace {

// What reached the sinks of one decodebin run: buffers and bytes per stream,
// keyed by the caps name of the pad decodebin exposed.
struct Arrivals {
  std::mutex mutex;
  std::map<std::string, int> buffers;
  std::map<std::string, std::size_t> bytes;
  std::multiset<std::string> pads;
};

GstPadProbeReturn count_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto& arrivals = *static_cast<Arrivals*>(data);
  const CapsRef caps(gst_pad_get_current_caps(pad));
  const std::string kind = gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
  std::lock_guard lock(arrivals.mutex);
  ++arrivals.buffers[kind];
  arrivals.bytes[kind] += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
  return GST_PAD_PROBE_OK;
}

struct RunContext {
  GstElement* pipeline;
  Arrivals* arrivals;
};

void to_counting_sink(GstElement*, GstPad* pad, gpointer data) {
  auto& run = *static_cast<RunContext*>(data);
  const CapsRef caps(gst_pad_query_caps(pad, nullptr));
  {
    std::lock_guard lock(run.arrivals->mutex);
    run.arrivals->pads.insert(gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)));
  }
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_bin_add(GST_BIN(run.pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  PadRef sink_pad(gst_element_get_static_pad(sink, "sink"));
  gst_pad_add_probe(sink_pad.get(), GST_PAD_PROBE_TYPE_BUFFER, count_buffer, run.arrivals, nullptr);
  gst_pad_link(pad, sink_pad.get());
}

class DiscardedVideoTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Constructing a processor initialises GStreamer, as in the library.
  testing::TestGst processor{core::Options{{"config", core::Value(core::Mapping{{"timeout", 240}})}}};
  core::TempDir dir;

  static core::Bytes input(const std::string& name) {
    if (name == "av.mp4") return quor::testing::make_video_mp4(2.0, 64, 48, 10, true);
    if (name == "av.webm") return quor::testing::make_video_webm(2.0, 64, 48, 10, true);
    return quor::testing::make_video_mkv_multitrack(2.0);
  }

  // Plays `path` through decodebin into one counting fakesink per pad.
  void play(const std::string& path, bool discard_early, Arrivals& arrivals) {
    ElementRef pipeline(gst_pipeline_new(nullptr));
    gst_object_ref_sink(pipeline.get());
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    g_object_set(src, "location", path.c_str(), nullptr);
    GstElement* dbin = gst_element_factory_make("decodebin", nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), src, dbin, nullptr);
    ASSERT_TRUE(gst_element_link(src, dbin));
    if (discard_early) discard_video_early(pipeline.get(), dbin);
    RunContext run{pipeline.get(), &arrivals};
    g_signal_connect(dbin, "pad-added", G_CALLBACK(to_counting_sink), &run);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    GstRef<GstBus> bus(gst_element_get_bus(pipeline.get()));
    GstMessage* message = gst_bus_timed_pop_filtered(bus.get(), 240 * GST_SECOND,
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message) gst_message_unref(message);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    ASSERT_TRUE(ended) << "the run did not reach its end";
  }
};

// The run still ends, the video pads come out still encoded and carry one
// frame each, and every audio stream arrives whole, as it does without.
TEST_P(DiscardedVideoTest, VideoStopsAfterItsFirstFrameAndAudioArrivesWhole) {
  const std::string path = (std::filesystem::path(dir.path()) / GetParam()).string();
  core::write_file(path, input(GetParam()));
  Arrivals early, plain;
  ASSERT_NO_FATAL_FAILURE(play(path, true, early));
  ASSERT_NO_FATAL_FAILURE(play(path, false, plain));

  int video_streams = 0;
  for (const std::string& kind : early.pads) {
    if (!kind.starts_with("video/")) continue;
    ++video_streams;
    EXPECT_NE(kind, "video/x-raw");
    EXPECT_EQ(early.buffers[kind], 1) << kind;
  }
  EXPECT_EQ(video_streams, 1);
  EXPECT_GT(plain.buffers["video/x-raw"], 10);

  ASSERT_TRUE(plain.bytes.contains("audio/x-raw"));
  EXPECT_GT(plain.buffers["audio/x-raw"], 10);
  EXPECT_EQ(early.buffers["audio/x-raw"], plain.buffers["audio/x-raw"]);
  EXPECT_EQ(early.bytes["audio/x-raw"], plain.bytes["audio/x-raw"]);
  EXPECT_EQ(early.pads.count("audio/x-raw"), plain.pads.count("audio/x-raw"));
}

INSTANTIATE_TEST_SUITE_P(Containers, DiscardedVideoTest, ::testing::Values("av.mp4", "av.webm", "multitrack.mkv"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace quor::multimodal::media_toolkit::processor::backends
