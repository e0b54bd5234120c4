// Making installed GStreamer elements unavailable from a test, as if their
// plugin were missing.
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

namespace quor::testing {

// While alive, the named element factories are out of the default registry:
// nothing in the process can find or make them. Not for use while another
// thread builds pipelines.
class ScopedHiddenElements {
 public:
  explicit ScopedHiddenElements(const std::vector<std::string>& factories) {
    for (const std::string& name : factories) {
      GstPluginFeature* feature = gst_registry_find_feature(gst_registry_get(), name.c_str(), GST_TYPE_ELEMENT_FACTORY);
      if (!feature) continue;
      gst_registry_remove_feature(gst_registry_get(), feature);
      hidden_.push_back(feature);
    }
  }
  ~ScopedHiddenElements() {
    for (GstPluginFeature* feature : hidden_) {
      gst_registry_add_feature(gst_registry_get(), feature);
      gst_object_unref(feature);
    }
  }
  ScopedHiddenElements(const ScopedHiddenElements&) = delete;
  ScopedHiddenElements& operator=(const ScopedHiddenElements&) = delete;

 private:
  std::vector<GstPluginFeature*> hidden_;  // our own references
};

}  // namespace quor::testing
