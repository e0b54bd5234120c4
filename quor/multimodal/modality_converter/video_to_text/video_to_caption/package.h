// The video captioners ready for use. The captioner template,
// BaseVideoToCaption, is in video_to_caption.h.
#pragma once

#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"
