// The package surfaces name the captioners their modules define.
#include "quor/multimodal/modality_converter/video_to_text/package.h"

#include <type_traits>

#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/package.h"

namespace quor::multimodal::modality_converter::video_to_text {

static_assert(std::is_same_v<LMBasedVideoToCaption, video_to_caption::LMBasedVideoToCaption>);
static_assert(std::is_base_of_v<video_to_caption::BaseVideoToCaption, LMBasedVideoToCaption>);
static_assert(std::is_base_of_v<BaseVideoToText, video_to_caption::BaseVideoToCaption>);
static_assert(std::is_same_v<HybridVideoToCaption, video_to_caption::HybridVideoToCaption>);
static_assert(std::is_same_v<HybridVideoToCaption,
                             video_to_caption::hybrid_video_to_caption::HybridVideoToCaption>);
static_assert(std::is_base_of_v<video_to_caption::BaseVideoToCaption, HybridVideoToCaption>);

}  // namespace quor::multimodal::modality_converter::video_to_text
