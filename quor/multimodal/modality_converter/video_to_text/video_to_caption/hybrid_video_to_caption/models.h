// The vocabulary shared by the hybrid video captioner, its flows and its
// presets: component, utility and context-file keys, the pipeline modes and
// presets, the flow context handed to every flow, and the flow handler type.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "quor/core/logging.h"
#include "quor/core/ordered_map.h"
#include "quor/core/schema/multimodal.h"
#include "quor/core/str_enum.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/media_toolkit/keyframe_extractor/base_keyframe_extractor.h"
#include "quor/multimodal/media_toolkit/media_toolkit.h"
#include "quor/multimodal/media_toolkit/segmenter/base_segmenter.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_text.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/image_to_caption.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/video_to_caption.h"
#include "quor/multimodal/schema/caption.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption {

// Component keys: each is also the name of the captioner's component and of
// the matching FlowContext field.
inline constexpr std::string_view COMPONENT_VIDEO_CAPTIONER = "video_captioner";
inline constexpr std::string_view COMPONENT_IMAGE_CAPTIONER = "image_captioner";
inline constexpr std::string_view COMPONENT_SEGMENTER = "segmenter";
inline constexpr std::string_view COMPONENT_TRANSCRIBER = "transcriber";
inline constexpr std::string_view COMPONENT_KEYFRAME_EXTRACTOR = "keyframe_extractor";
// The five component keys; iteration is alphabetical, as messages list them.
extern const std::set<std::string, std::less<>> ALL_COMPONENTS;

// Utility processor keys, the keys of FlowContext's processors and
// processor_factories.
inline constexpr std::string_view UTILITY_AUDIO_EXTRACTOR = "audio_extractor";
inline constexpr std::string_view UTILITY_VIDEO_CLIPPER = "video_clipper";
inline constexpr std::string_view UTILITY_FRAME_SAMPLER = "frame_sampler";

// File names of the JSON context attachments handed to captioners.
inline constexpr std::string_view TRANSCRIPT_FILENAME = "transcripts.json";
inline constexpr std::string_view PREVIOUS_CAPTIONS_FILENAME = "previous_captions.json";
inline constexpr std::string_view PREVIOUS_KEYFRAME_CAPTIONS_FILENAME = "previous_keyframe_captions.json";
inline constexpr std::string_view PREVIOUS_SEGMENT_CAPTIONS_FILENAME = "previous_segment_captions.json";

// The built-in pipeline modes; a member's text is its flow registry key.
class PipelineMode : public core::StrEnum<PipelineMode> {
 public:
  static constexpr std::string_view enum_name = "PipelineMode";
  static const PipelineMode DIRECT_LM_CAPTION;
  static const PipelineMode E2E_COMPREHENSIVE;
  static std::span<const PipelineMode* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr PipelineMode PipelineMode::DIRECT_LM_CAPTION{"DIRECT_LM_CAPTION", "direct_lm_caption"};
inline constexpr PipelineMode PipelineMode::E2E_COMPREHENSIVE{"E2E_COMPREHENSIVE", "e2e_comprehensive"};

// The presets that assemble a hybrid captioner.
class HybridPreset : public core::StrEnum<HybridPreset> {
 public:
  static constexpr std::string_view enum_name = "HybridPreset";
  static const HybridPreset E2E_LM_ONLY;
  static const HybridPreset E2E_AUDIO_DRIVEN;
  static const HybridPreset TASMIR_E2E_AUDIO_DRIVEN;
  static std::span<const HybridPreset* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr HybridPreset HybridPreset::E2E_LM_ONLY{"E2E_LM_ONLY", "e2e_lm_only"};
inline constexpr HybridPreset HybridPreset::E2E_AUDIO_DRIVEN{"E2E_AUDIO_DRIVEN", "e2e_audio_driven"};
inline constexpr HybridPreset HybridPreset::TASMIR_E2E_AUDIO_DRIVEN{"TASMIR_E2E_AUDIO_DRIVEN",
                                                                   "tasmir_e2e_audio_driven"};

using ProcessorPtr = std::shared_ptr<media_toolkit::MediaToolkit>;
// Builds one utility processor; null means the processor is unavailable.
using ProcessorFactory = std::function<ProcessorPtr()>;
using ProcessorFactoryMap = core::OrderedMap<ProcessorFactory>;

// The utility processors built so far, by utility key. A key holding null
// records that its factory reported the processor unavailable. Shared by a
// captioner and its flow context; whoever checks and then builds or stores
// holds mutex() throughout (it is recursive, since a factory may store too).
class ProcessorMap : public core::OrderedMap<ProcessorPtr> {
 public:
  std::recursive_mutex& mutex() const noexcept { return mutex_; }

 private:
  mutable std::recursive_mutex mutex_;
};

struct FlowContextOptions {
  std::shared_ptr<BaseVideoToCaption> video_captioner = nullptr;
  std::shared_ptr<image_to_text::image_to_caption::BaseImageToCaption> image_captioner = nullptr;
  std::shared_ptr<media_toolkit::segmenter::BaseSegmenter> segmenter = nullptr;
  std::shared_ptr<audio_to_text::BaseAudioToText> transcriber = nullptr;
  std::shared_ptr<media_toolkit::keyframe_extractor::BaseKeyframeExtractor> keyframe_extractor = nullptr;
  // Held as given, never copied; null: a new empty map of this context's own.
  std::shared_ptr<ProcessorMap> processors = nullptr;
  std::shared_ptr<ProcessorFactoryMap> processor_factories = nullptr;
  // Required.
  std::shared_ptr<core::Logger> logger = nullptr;
};

// What a flow may use: the owner's components (null: absent), its utility
// processors and builders, and its logger. It shares all of them with the
// captioner that built it and owns nothing. Components are fixed at
// construction; get_processor may be called from any thread.
class FlowContext {
 public:
  // core::ValidationError (loc "logger", type "missing") without a logger.
  explicit FlowContext(FlowContextOptions options);

  const std::shared_ptr<BaseVideoToCaption> video_captioner;
  const std::shared_ptr<image_to_text::image_to_caption::BaseImageToCaption> image_captioner;
  const std::shared_ptr<media_toolkit::segmenter::BaseSegmenter> segmenter;
  const std::shared_ptr<audio_to_text::BaseAudioToText> transcriber;
  const std::shared_ptr<media_toolkit::keyframe_extractor::BaseKeyframeExtractor> keyframe_extractor;
  const std::shared_ptr<ProcessorMap> processors;
  const std::shared_ptr<ProcessorFactoryMap> processor_factories;
  const std::shared_ptr<core::Logger> logger;

  // The processor stored under `name` (a stored null included), else the
  // result of its factory, stored under `name` first, null included; null
  // when there is neither. A factory's error propagates and stores nothing,
  // so that factory runs again on the next call. Never suspends.
  ProcessorPtr get_processor(std::string_view name) const;
};

using FlowContextPtr = std::shared_ptr<FlowContext>;

// A flow: called with the flow context, the video, the caption settings and
// the caller's named options ("video_duration" among them); gives the caption
// metadata, or nothing.
using FlowHandler = std::function<core::Task<std::optional<core::VideoCaptionMetadata>>(
    FlowContextPtr ctx, inference::AttachmentPtr video_attachment, schema::Caption caption_data,
    core::Options options)>;

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption
