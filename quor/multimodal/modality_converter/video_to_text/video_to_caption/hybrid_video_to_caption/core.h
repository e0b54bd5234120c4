// The hybrid video captioner: a video captioner that runs the flow registered
// for its pipeline mode over up to five optional components and three
// GStreamer utility processors built on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include "quor/core/ordered_map.h"
#include "quor/core/str_enum.h"
#include "quor/core/task.h"
#include "quor/core/type_name.h"
#include "quor/core/value.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/preset.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/video_to_caption.h"
#include "quor/multimodal/schema/caption.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption {

// Named in the captioner's configuration errors.
inline constexpr std::string_view COMPONENT_NAME = "Hybrid video captioner";
// Named in the configuration errors of register_flow.
inline constexpr std::string_view REGISTRY_NAME = "Hybrid flow registry";
// {"stage": "configure", "modality": "video"}: the diagnostics of every
// configuration error raised here.
extern const core::Mapping CONFIG_DEBUG_INFO;

// One required item of a flow: a component key that must be set, or a group
// of keys at least one of which must be set.
using RequiredComponent = std::variant<std::string, std::vector<std::string>>;

struct FlowRegistration {
  FlowHandler handler;
  std::vector<RequiredComponent> required_components;
};

// Flows by mode key, in the order of their first registration. Safe to read
// and extend from any thread; a copy shares the handlers.
class FlowRegistry {
 public:
  FlowRegistry() = default;
  FlowRegistry(const FlowRegistry& other);
  FlowRegistry& operator=(const FlowRegistry&) = delete;

  std::optional<FlowRegistration> find(std::string_view mode) const;
  // Stores under `mode`, replacing an earlier entry in its place; true when
  // there was one.
  bool set(std::string mode, FlowRegistration registration);
  std::vector<std::string> modes() const;

 private:
  mutable std::mutex mutex_;
  core::OrderedMap<FlowRegistration> entries_;
};

struct HybridVideoToCaptionOptions {
  std::shared_ptr<BaseVideoToCaption> video_captioner = nullptr;
  std::shared_ptr<image_to_text::image_to_caption::BaseImageToCaption> image_captioner = nullptr;
  std::shared_ptr<media_toolkit::segmenter::BaseSegmenter> segmenter = nullptr;
  std::shared_ptr<audio_to_text::BaseAudioToText> transcriber = nullptr;
  std::shared_ptr<media_toolkit::keyframe_extractor::BaseKeyframeExtractor> keyframe_extractor = nullptr;
  // A member or any text: the key of the flow to run.
  core::EnumArg<PipelineMode> pipeline_mode = PipelineMode::DIRECT_LM_CAPTION;
  // The audio extractor's "config" as given (a mapping, or null for none).
  core::Value audio_extractor_config = {};
};

// The inherited convert hands each video to the flow registered for the
// pipeline mode, inside the flow error guard: what fails there reaches the
// caller as an error of the library's family. One captioner serves
// overlapping conversions on one event loop, sharing its flow context and
// utility processors; several threads only when its components allow it (a
// segmenter or keyframe extractor serves one thread).
//
// Each class has a flow registry of its own: derive through
// HybridVideoToCaptionSubclass.
class HybridVideoToCaption : public BaseVideoToCaption {
 public:
  // In order: the base's options ("transform", "postprocessors",
  // "denormalize_time"; without either of the last two, no postprocessor
  // runs, since flows give seconds already), then the audio configuration
  // check, then the mode and its components against this class's registry.
  // Each check fails with a ComponentConfigError naming the option.
  explicit HybridVideoToCaption(HybridVideoToCaptionOptions components = {}, core::Options options = {});

  // A captioner of class T (this class, or one derived from it with a public
  // (HybridVideoToCaptionOptions, core::Options) constructor) from a hybrid
  // preset (see preset::get_preset_hybrid_video_to_caption): the preset's
  // components and mode, with every field `overrides` sets laid over them.
  // `options` may hold the preset's option mappings
  // ("video_captioner_kwargs", "image_captioner_kwargs", "segmenter_kwargs",
  // "transcriber_kwargs", "keyframe_extractor_kwargs"; each a mapping or
  // null); the rest go to the constructor. An absent name is "e2e_lm_only".
  // Errors of the preset and of the constructor propagate unchanged.
  template <class T = HybridVideoToCaption>
  static std::shared_ptr<T> from_preset(
      const std::optional<core::EnumArg<HybridPreset>>& preset_name = HybridPreset::E2E_LM_ONLY,
      core::Options options = {}, const preset::HybridPresetConfig& overrides = {}) {
    static_assert(std::is_base_of_v<HybridVideoToCaption, T>);
    const preset::HybridPresetConfig config = preset::_from_preset_config(preset_name, options, overrides);
    HybridVideoToCaptionOptions components;
    if (config.video_captioner) components.video_captioner = *config.video_captioner;
    if (config.image_captioner) components.image_captioner = *config.image_captioner;
    if (config.segmenter) components.segmenter = *config.segmenter;
    if (config.transcriber) components.transcriber = *config.transcriber;
    if (config.keyframe_extractor) components.keyframe_extractor = *config.keyframe_extractor;
    if (config.pipeline_mode) components.pipeline_mode = *config.pipeline_mode;
    if (config.audio_extractor_config) components.audio_extractor_config = *config.audio_extractor_config;
    return std::make_shared<T>(std::move(components), std::move(options));
  }

  // This class's flows; the built-in modes come first.
  static FlowRegistry& flow_registry();
  // Registers `handler` for `mode` in Class's registry, replacing an earlier
  // one with a warning. ComponentConfigError for a required name outside
  // ALL_COMPONENTS, registering nothing. Captioners built earlier in that
  // mode run the new handler; their components are not checked again.
  template <class Class = HybridVideoToCaption>
  static void register_flow(core::EnumArg<PipelineMode> mode, FlowHandler handler,
                            std::vector<RequiredComponent> required_components = {}) {
    _register_flow_in(Class::flow_registry(), core::unqualified_type_name(typeid(Class)), mode,
                      std::move(handler), std::move(required_components));
  }

  const std::shared_ptr<BaseVideoToCaption> video_captioner;
  const std::shared_ptr<image_to_text::image_to_caption::BaseImageToCaption> image_captioner;
  const std::shared_ptr<media_toolkit::segmenter::BaseSegmenter> segmenter;
  const std::shared_ptr<audio_to_text::BaseAudioToText> transcriber;
  const std::shared_ptr<media_toolkit::keyframe_extractor::BaseKeyframeExtractor> keyframe_extractor;
  // The mode's text ("e2e_comprehensive" for PipelineMode::E2E_COMPREHENSIVE).
  const std::string pipeline_mode;
  const core::Value audio_extractor_config;

 protected:
  // For subclasses: `class_name` names the concrete class in warnings and
  // `registry` is its flow registry.
  HybridVideoToCaption(std::string_view class_name, FlowRegistry& registry, HybridVideoToCaptionOptions components,
                       core::Options options);

  static void _register_flow_in(FlowRegistry& registry, std::string_view class_name, const core::EnumArg<PipelineMode>& mode,
                                FlowHandler handler, std::vector<RequiredComponent> required_components);

  // Looks the handler up at every call (KeyError when the mode has gone),
  // logs the dispatch at debug level, and awaits the handler with the flow
  // context, the video, the settings, "video_duration" and the caller's
  // other options, inside the guard for task "hybrid video caption" and
  // component "caption flow". The handler's result comes back unchanged.
  core::Task<std::optional<core::VideoCaptionMetadata>> _get_captions(inference::AttachmentPtr video_attachment,
                                                                      schema::Caption caption_data,
                                                                      core::Options options) override;

  // The flow context, built on first use with this captioner's components,
  // its processor map itself and the three builders as factories (the frame
  // sampler at 1 frame per second), and reused for every later video.
  FlowContextPtr _get_flow_context();
  // Each builder returns the processor stored under its key (a stored null
  // included) or builds, stores and returns it; later arguments do not
  // matter. Errors propagate (MediaBackendUnavailableError without
  // GStreamer), except that an ImportError or RuntimeError while building
  // the audio extractor logs a warning naming its class and returns null,
  // storing nothing.
  ProcessorPtr _get_audio_extractor();
  ProcessorPtr _get_video_clipper();
  ProcessorPtr _get_frame_sampler(std::int64_t target_fps = 1);

  void _validate_audio_extractor_config() const;
  void _validate_mode_and_components() const;

 private:
  bool has_component(std::string_view key) const;

  FlowRegistry& registry_;
  const std::shared_ptr<ProcessorMap> internal_processors_;
  FlowContextPtr flow_context_;  // guarded by internal_processors_->mutex()
};

// The base of a captioner class with its own flow registry: a copy of the
// parent's, taken when the subclass's registry is first used. Modes
// registered on the subclass stay invisible to its parent; modes registered
// on the parent after that first use stay invisible to the subclass.
//   class MyCaptioner : public HybridVideoToCaptionSubclass<MyCaptioner> { ... };
template <class Derived, class Parent = HybridVideoToCaption>
class HybridVideoToCaptionSubclass : public Parent {
 public:
  static FlowRegistry& flow_registry() {
    static FlowRegistry registry(Parent::flow_registry());
    return registry;
  }
  template <class Class = Derived>
  static void register_flow(core::EnumArg<PipelineMode> mode, FlowHandler handler,
                            std::vector<RequiredComponent> required_components = {}) {
    HybridVideoToCaption::register_flow<Class>(std::move(mode), std::move(handler), std::move(required_components));
  }

 protected:
  explicit HybridVideoToCaptionSubclass(HybridVideoToCaptionOptions components = {}, core::Options options = {})
      : Parent(core::unqualified_type_name(typeid(Derived)), Derived::flow_registry(), std::move(components),
               std::move(options)) {}
  HybridVideoToCaptionSubclass(std::string_view class_name, FlowRegistry& registry,
                               HybridVideoToCaptionOptions components, core::Options options)
      : Parent(class_name, registry, std::move(components), std::move(options)) {}
};

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption
