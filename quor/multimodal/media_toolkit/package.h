// The media toolkit package: media processing components built by class name.
// Exports, in order:
//   MediaToolkit              The contract and class registry of every component.
//   VideoClipProcessor        The video clip family base.
//   FrameSamplingProcessor    The frame sampling family base.
//   AudioExtractionProcessor  The audio extraction family base.
//   FixedDurationSegmenter    The segmenter of given window lengths.
// The processor package (processor/processor.h) and the segmenter package
// (segmenter/segmenter.h) come with it.
#pragma once

#include "quor/multimodal/media_toolkit/media_toolkit.h"
#include "quor/multimodal/media_toolkit/processor/processor.h"
#include "quor/multimodal/media_toolkit/segmenter/segmenter.h"

namespace quor::multimodal::media_toolkit {

using processor::VideoClipProcessor;
using processor::FrameSamplingProcessor;
using processor::AudioExtractionProcessor;
using segmenter::FixedDurationSegmenter;

}  // namespace quor::multimodal::media_toolkit
