// A concrete GStreamer processor for the tests of this folder: it exposes the
// base's operations and lets a test replace the element registry.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quor/multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"

namespace quor::multimodal::media_toolkit::processor::backends::testing {

class TestGst : public BaseGstreamerProcessor {
 public:
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<TestGst>("tests.gst", "TestGst");
    return d;
  }
  explicit TestGst(core::Options o)
      : MediaToolkit(require_gstreamer(descriptor())),
        BaseGstreamerProcessor(Setup{.config = o.get("config", core::Value()),
                                     .enable_video = o.get("enable_video", true).as_bool(),
                                     .enable_audio = o.get("enable_audio", true).as_bool()}) {}

  // When set, the registry and the run-time probe answer from these sets.
  std::optional<std::set<std::string>> registered;
  std::set<std::string> unusable;
  // Names _new_uid hands out first, then random ones.
  std::vector<std::string> planned_uids;
  // When set, replaces the first extract chain by one that cannot link.
  bool spoil_first_chain = false;

  bool _is_element_available(const std::string& name) const override {
    return registered ? registered->contains(name) : BaseGstreamerProcessor::_is_element_available(name);
  }
  bool _is_encoder_runtime_usable(const std::string& name) const override {
    return registered ? !unusable.contains(name) : BaseGstreamerProcessor::_is_encoder_runtime_usable(name);
  }
  std::optional<std::vector<ElementRef>> _build_audio_reencode_elements(
      std::optional<std::int64_t> sample_rate, std::optional<std::int64_t> channels) const override {
    auto chain = BaseGstreamerProcessor::_build_audio_reencode_elements(sample_rate, channels);
    if (chain && spoil_first_chain && !spoiled_.exchange(true)) {
      // Video caps between resampler and encoder: "a_resample -> a_caps" cannot link.
      ElementRef filter = make_element("capsfilter", "a_caps");
      CapsRef caps(gst_caps_from_string("video/x-raw"));
      g_object_set(filter.get(), "caps", caps.get(), nullptr);
      chain->insert(chain->end() - 1, std::move(filter));
    }
    return chain;
  }
  std::string _new_uid() const override {
    std::lock_guard lock(uid_mutex_);
    if (next_uid_ < planned_uids.size()) return planned_uids[next_uid_++];
    return BaseGstreamerProcessor::_new_uid();
  }

  using BaseGstreamerProcessor::_replace_config;

 protected:
  core::Task<inference::AttachmentPtr> _process_single(inference::AttachmentPtr attachment) override {
    co_return attachment;
  }
  core::Task<bool> _execute_pipeline(std::string, std::string) override { co_return true; }

 private:
  mutable std::atomic<bool> spoiled_{false};
  mutable std::mutex uid_mutex_;
  mutable std::size_t next_uid_ = 0;
};

}  // namespace quor::multimodal::media_toolkit::processor::backends::testing
