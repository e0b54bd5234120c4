// Watching GLib's log from a test: the CRITICAL and WARNING lines that
// GStreamer (its core and libraries, whose log domains begin "GStreamer")
// prints while the watch lives, such as a failed assertion.
#pragma once

#include <glib.h>

#include <mutex>
#include <string>
#include <vector>

namespace quor::testing {

// Takes the place of GLib's default log handler while it lives, one watch at
// a time; every line still reaches GLib's own handler. Safe from
// GStreamer's threads.
class GstLogWatch {
 public:
  GstLogWatch() { previous_ = g_log_set_default_handler(&GstLogWatch::record, this); }
  ~GstLogWatch() { g_log_set_default_handler(previous_, nullptr); }
  GstLogWatch(const GstLogWatch&) = delete;
  GstLogWatch& operator=(const GstLogWatch&) = delete;

  // "GStreamer-CRITICAL: <message>" and the like, in the order logged.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  static void record(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    auto* self = static_cast<GstLogWatch*>(data);
    const std::string name = domain ? domain : "";
    if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) && name.starts_with("GStreamer")) {
      const char* kind = (level & G_LOG_LEVEL_CRITICAL) ? "CRITICAL" : "WARNING";
      std::lock_guard lock(self->mutex_);
      self->lines_.push_back(name + "-" + kind + ": " + (message ? message : ""));
    }
    g_log_default_handler(domain, level, message, nullptr);
  }

  GLogFunc previous_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quor::testing
