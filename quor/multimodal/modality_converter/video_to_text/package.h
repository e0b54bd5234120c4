// The video-to-text converters ready for use. The template every video
// converter derives from, BaseVideoToText, is in video_to_text.h.
#pragma once

#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/package.h"

namespace quor::multimodal::modality_converter::video_to_text {

using video_to_caption::LMBasedVideoToCaption;
using video_to_caption::HybridVideoToCaption;

}  // namespace quor::multimodal::modality_converter::video_to_text
