#include "quor/multimodal/media_toolkit/registration.h"

#include <mutex>

#include "quor/multimodal/media_toolkit/class_descriptor.h"
#include "quor/multimodal/media_toolkit/keyframe_extractor/keyframe_extractor.h"
#include "quor/multimodal/media_toolkit/processor/processor.h"
#include "quor/multimodal/media_toolkit/segmenter/segmenter.h"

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
    add(processor::AudioExtractionProcessor::descriptor());
    add(processor::backends::BaseGstreamerProcessor::descriptor());
    add(processor::GstAudioExtractionProcessor::descriptor());
    add(processor::FrameSamplingProcessor::descriptor());
    add(processor::GstFrameSamplingProcessor::descriptor());
    add(processor::VideoClipProcessor::descriptor());
    add(processor::GstVideoClipProcessor::descriptor());
    add(segmenter::BaseSegmenter::descriptor());
    add(segmenter::FixedDurationSegmenter::descriptor());
    add(keyframe_extractor::BaseKeyframeExtractor::descriptor());
  });
}

}  // namespace quor::multimodal::media_toolkit
