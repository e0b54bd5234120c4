#include "quor/multimodal/media_toolkit/processor/backends/track_probe.h"

#include <gst/pbutils/pbutils.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>
#include <exception>
#include <memory>

#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/media_toolkit/processor/backends/gst_handles.h"
#include "quor/multimodal/media_toolkit/processor/backends/plugging_hold.h"
#include "quor/multimodal/utils/av_memory_input.h"

namespace quor::multimodal::media_toolkit::processor::backends {
namespace {

// The discoverer would decode every stream to preroll its sinks; a 4K or 8K
// video then costs hundreds of megabytes of frames. The encoded caps already
// say what each stream is.
gint expose_before_decoders(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer) {
  const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
  return klass && std::strstr(klass, "Decoder") ? AUTOPLUG_SELECT_EXPOSE : AUTOPLUG_SELECT_TRY;
}

// The source's parent is the discoverer's uridecodebin, which hands on
// decodebin's autoplug signals.
void on_source_setup(GstDiscoverer*, GstElement* source, gpointer) {
  GstObject* uridecodebin = gst_object_get_parent(GST_OBJECT(source));
  if (!uridecodebin) return;
  g_signal_connect(uridecodebin, "autoplug-select", G_CALLBACK(expose_before_decoders), nullptr);
  hold_pulls_while_plugging(GST_ELEMENT(uridecodebin));
  gst_object_unref(uridecodebin);
}

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GFree {
  void operator()(gchar* text) const noexcept { g_free(text); }
};
using DiscovererPtr = std::unique_ptr<GstDiscoverer, GObjectUnref>;
using InfoPtr = std::unique_ptr<GstDiscovererInfo, GObjectUnref>;
using TextPtr = std::unique_ptr<gchar, GFree>;

}  // namespace

MediaTracks probe_tracks(const std::string& path) {
  GError* error = nullptr;
  GstDiscoverer* discoverer = gst_discoverer_new(seconds_to_clock_time(TRACK_PROBE_TIMEOUT_SECONDS), &error);
  if (error) g_error_free(error);
  if (!discoverer) return {};
  DiscovererPtr owned_discoverer(discoverer);
  g_signal_connect(discoverer, "source-setup", G_CALLBACK(on_source_setup), nullptr);
  TextPtr uri(gst_filename_to_uri(path.c_str(), nullptr));
  if (!uri) return {};
  error = nullptr;
  GstDiscovererInfo* raw_info = gst_discoverer_discover_uri(discoverer, uri.get(), &error);
  if (error) g_error_free(error);
  if (!raw_info) return {};
  InfoPtr owned_info(raw_info);
  if (gst_discoverer_info_get_result(raw_info) != GST_DISCOVERER_OK) return {};
  MediaTracks tracks{.known = true};
  GList* video = gst_discoverer_info_get_video_streams(raw_info);
  GList* audio = gst_discoverer_info_get_audio_streams(raw_info);
  tracks.has_video = video != nullptr;
  tracks.has_audio = audio != nullptr;
  gst_discoverer_stream_info_list_free(video);
  gst_discoverer_stream_info_list_free(audio);
  const GstClockTime duration = gst_discoverer_info_get_duration(raw_info);
  if (GST_CLOCK_TIME_IS_VALID(duration) && duration > 0)
    tracks.duration = static_cast<double>(duration) / static_cast<double>(GST_SECOND);
  return tracks;
}

void require_video_track(const MediaTracks& tracks, std::string_view task) {
  if (!tracks.known || tracks.has_video) return;
  throw exceptions::MediaOperationFailedError({.task = std::string(task),
                                               .reason = "the input has no video track",
                                               .next_step = "Pass a media file that has a video track."});
}

// The discoverer is not asked: on a muxed file without samples it can miss
// the demuxer's error and wait out its whole time-out.
bool holds_video_frame(const core::Bytes& media) {
  std::unique_ptr<utils::AvMemoryInput> input;
  try {
    input = utils::AvMemoryInput::open(media);
  } catch (const std::exception&) {
    return false;
  }
  if (!input) return false;
  AVFormatContext* context = input->context();
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  if (!packet) return false;
  while (av_read_frame(context, packet.get()) >= 0) {
    const AVStream* stream = context->streams[packet->stream_index];
    av_packet_unref(packet.get());
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return true;
  }
  return false;
}

}  // namespace quor::multimodal::media_toolkit::processor::backends
