#include "quor/multimodal/media_toolkit/registration.h"

#include <mutex>

#include "quor/multimodal/media_toolkit/class_descriptor.h"
#include "quor/multimodal/media_toolkit/processor/backend_selectable_processor.h"
#include "quor/multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"
#include "quor/multimodal/media_toolkit/processor/frame_sampling_processor/frame_sampling_processor.h"

namespace quor::multimodal::media_toolkit {
namespace {

void add(const ClassDescriptor& cls) { cls.register_subclass(cls); }

}  // namespace

void register_library_classes() {
  static std::once_flag once;
  std::call_once(once, [] {
    // One line per class, in the order their units load: each family base
    // before its backends, shared bases before the classes that use them.
    add(processor::BackendSelectableProcessor::descriptor());
    add(processor::backends::BaseGstreamerProcessor::descriptor());
    add(processor::FrameSamplingProcessor::descriptor());
    add(processor::GstFrameSamplingProcessor::descriptor());
  });
}

}  // namespace quor::multimodal::media_toolkit
