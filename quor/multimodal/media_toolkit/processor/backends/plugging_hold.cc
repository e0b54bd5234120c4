#include "quor/multimodal/media_toolkit/processor/backends/plugging_hold.h"

namespace quor::multimodal::media_toolkit::processor::backends {
namespace {

// How long one look at the element's lock sleeps: decodebin hands the state
// back a few instructions after it lets the element's thread run.
constexpr gulong HOLD_POLL_MICROSECONDS = 200;

struct Hold {
  GstElement* element;  // owns the pad the probe is on
  GThread* plugging_thread;
};

// Sees the element's first input, pulled or pushed, then goes.
GstPadProbeReturn hold_first_input(GstPad* pad, GstPadProbeInfo*, gpointer data) {
  const auto* hold = static_cast<const Hold*>(data);
  // Input that comes on decodebin's own thread comes after the trial (or
  // within it, where waiting would wait for itself).
  if (g_thread_self() == hold->plugging_thread) return GST_PAD_PROBE_REMOVE;
  // A flushing pad is being shut down, its thread about to be joined.
  while (gst_element_is_locked_state(hold->element) && !GST_PAD_IS_FLUSHING(pad)) g_usleep(HOLD_POLL_MICROSECONDS);
  return GST_PAD_PROBE_REMOVE;
}

void hold_sink_pad(const GValue* item, gpointer data) {
  auto* pad = GST_PAD(g_value_get_object(item));
  auto* element = static_cast<GstElement*>(data);
  const auto input =
      GstPadProbeType(GST_PAD_PROBE_TYPE_PULL | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
  gst_pad_add_probe(pad, input, hold_first_input, new Hold{element, g_thread_self()},
                    [](gpointer hold) { delete static_cast<Hold*>(hold); });
}

bool is_decodebin(GstBin* bin) {
  GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(bin));
  return factory && g_str_equal(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "decodebin");
}

// Emitted on the thread that plugs the element, inside decodebin's trial.
void on_element_added(GstBin*, GstBin* parent, GstElement* element, gpointer) {
  if (!is_decodebin(parent)) return;
  GstIterator* pads = gst_element_iterate_sink_pads(element);
  while (gst_iterator_foreach(pads, hold_sink_pad, element) == GST_ITERATOR_RESYNC) gst_iterator_resync(pads);
  gst_iterator_free(pads);
}

}  // namespace

void hold_pulls_while_plugging(GstElement* bin) {
  g_signal_connect(bin, "deep-element-added", G_CALLBACK(on_element_added), nullptr);
}

}  // namespace quor::multimodal::media_toolkit::processor::backends
