// Owning handles for GStreamer objects, so every exit path drops its refs,
// and the few GStreamer facts the backends share.
#pragma once

#include <gst/gst.h>

#include <cmath>
#include <memory>
#include <string>

namespace quor::multimodal::media_toolkit::processor::backends {

struct GstObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object) gst_object_unref(object);
  }
};
struct GstCapsUnref {
  void operator()(GstCaps* caps) const noexcept {
    if (caps) gst_caps_unref(caps);
  }
};

// A strong reference (never floating) to an element, pad or bus.
template <class T>
using GstRef = std::unique_ptr<T, GstObjectUnref>;
using ElementRef = GstRef<GstElement>;
using PadRef = GstRef<GstPad>;
using CapsRef = std::unique_ptr<GstCaps, GstCapsUnref>;

// A new element of `factory` (named `name`, or GStreamer's default name when
// empty), its floating reference sunk; null when the factory cannot make one.
inline ElementRef make_element(const std::string& factory, const std::string& name = {}) {
  GstElement* element = gst_element_factory_make(factory.c_str(), name.empty() ? nullptr : name.c_str());
  if (element) gst_object_ref_sink(element);
  return ElementRef(element);
}

// decodebin's GstAutoplugSelectResult, whose header is not public.
inline constexpr int AUTOPLUG_SELECT_TRY = 0;
inline constexpr int AUTOPLUG_SELECT_EXPOSE = 1;

// The caps text of `caps` ("" for null).
inline std::string caps_to_string(const GstCaps* caps) {
  if (!caps) return {};
  gchar* text = gst_caps_to_string(caps);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// `seconds` in GStreamer's nanoseconds, rounded to the nearest and kept
// within [0, G_MAXINT64], so the result serves as a clock time, a position
// and a seek bound alike: a negative value gives 0, one past G_MAXINT64
// nanoseconds (about 292 years; infinity included) gives G_MAXINT64, and NaN,
// which names no time, gives GST_CLOCK_TIME_NONE.
inline GstClockTime seconds_to_clock_time(double seconds) noexcept {
  if (std::isnan(seconds)) return GST_CLOCK_TIME_NONE;
  const double nanoseconds = std::round(seconds * static_cast<double>(GST_SECOND));
  if (nanoseconds <= 0) return 0;
  // G_MAXINT64 has no exact double; 2^63 is the first double past it.
  if (nanoseconds >= 0x1p63) return static_cast<GstClockTime>(G_MAXINT64);
  return static_cast<GstClockTime>(nanoseconds);
}

}  // namespace quor::multimodal::media_toolkit::processor::backends
