// The segmenter package. Exports, in order:
//   BaseSegmenter           The abstract plan-then-materialise segmenter.
//   FixedDurationSegmenter  Windows of given lengths, cut by the video clip processor.
#pragma once

#include "quor/multimodal/media_toolkit/segmenter/base_segmenter.h"
#include "quor/multimodal/media_toolkit/segmenter/fixed_duration_segmenter.h"
