// The hybrid video captioner package. Exports, in order:
//   HybridVideoToCaption  The captioner that runs a registered flow per mode.
//   PipelineMode          The built-in pipeline modes.
//   FlowContext           What a flow handler receives.
//   HybridPreset          The presets that assemble a captioner.
#pragma once

#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"
