// The video captioners ready for use: LMBasedVideoToCaption, then
// HybridVideoToCaption. The captioner template, BaseVideoToCaption, is in
// video_to_caption.h.
#pragma once

#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/hybrid_video_to_caption.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption {

using hybrid_video_to_caption::HybridVideoToCaption;

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption
