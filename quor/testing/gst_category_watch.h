// Watching GStreamer's own debug output from a test: whether an element of a
// debug category ran at all while the watch lived.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <string>
#include <utility>

namespace quor::testing {

// Tells whether a GStreamer debug category logged anything while the watch
// lived, which shows whether an element of that category ran at all.
class GstCategoryWatch {
 public:
  explicit GstCategoryWatch(std::string category) : category_(std::move(category)) {
    gst_debug_set_threshold_for_name(category_.c_str(), GST_LEVEL_DEBUG);
    gst_debug_add_log_function(&GstCategoryWatch::record, this, nullptr);
  }
  ~GstCategoryWatch() {
    gst_debug_remove_log_function_by_data(this);
    gst_debug_unset_threshold_for_name(category_.c_str());
  }
  GstCategoryWatch(const GstCategoryWatch&) = delete;
  GstCategoryWatch& operator=(const GstCategoryWatch&) = delete;
  bool seen() const { return seen_.load(); }

 private:
  static void record(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint, GObject*,
                     GstDebugMessage*, gpointer data) {
    auto* self = static_cast<GstCategoryWatch*>(data);
    if (self->category_ == gst_debug_category_get_name(category)) self->seen_.store(true);
  }

  std::string category_;
  std::atomic<bool> seen_{false};
};

}  // namespace quor::testing
