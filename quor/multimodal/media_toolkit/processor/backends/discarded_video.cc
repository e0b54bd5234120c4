#include "quor/multimodal/media_toolkit/processor/backends/discarded_video.h"

#include <cstring>

#include "quor/multimodal/media_toolkit/processor/backends/gst_handles.h"

namespace quor::multimodal::media_toolkit::processor::backends {
namespace {

bool has_class(GstElementFactory* factory, const char* word) {
  const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  return klass && std::strstr(klass, word);
}

gint expose_video_undecoded(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer) {
  if (has_class(factory, "Video") && (has_class(factory, "Decoder") || has_class(factory, "Parser")))
    return AUTOPLUG_SELECT_EXPOSE;
  return AUTOPLUG_SELECT_TRY;
}

bool carries_video(GstPad* pad) {
  const CapsRef caps(gst_pad_get_current_caps(pad));
  return caps && gst_caps_get_size(caps.get()) > 0 &&
         g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)), "video/");
}

// A pad's buffers come on its one streaming thread, so the flag needs no
// lock. Caps always precede the first buffer and tell what the stream is.
GstPadProbeReturn pass_first_video_buffer(GstPad* pad, GstPadProbeInfo*, gpointer data) {
  bool& passed_one = *static_cast<bool*>(data);
  if (passed_one) return GST_PAD_PROBE_DROP;
  passed_one = true;
  return carries_video(pad) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_REMOVE;
}

void on_demuxer_pad(GstElement*, GstPad* pad, gpointer) {
  gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    pass_first_video_buffer, new bool(false), [](gpointer data) { delete static_cast<bool*>(data); });
}

void on_element_added(GstBin*, GstBin*, GstElement* element, gpointer) {
  if (has_class(gst_element_get_factory(element), "Demux"))
    g_signal_connect(element, "pad-added", G_CALLBACK(on_demuxer_pad), nullptr);
}

}  // namespace

void discard_video_early(GstElement* pipeline, GstElement* dbin) {
  g_signal_connect(dbin, "autoplug-select", G_CALLBACK(expose_video_undecoded), nullptr);
  g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(on_element_added), nullptr);
}

}  // namespace quor::multimodal::media_toolkit::processor::backends
