// The keyframe extractor package. Exports:
//   BaseKeyframeExtractor  The abstract plan-then-materialise keyframe extractor.
#pragma once

#include "quor/multimodal/media_toolkit/keyframe_extractor/base_keyframe_extractor.h"
