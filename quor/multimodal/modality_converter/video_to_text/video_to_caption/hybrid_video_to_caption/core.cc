#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/logging.h"
#include "quor/core/text.h"
#include "quor/multimodal/exceptions/configuration.h"
#include "quor/multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"
#include "quor/multimodal/media_toolkit/processor/frame_sampling_processor/gst_backend.h"
#include "quor/multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "quor/multimodal/utils/text_utils.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption {
namespace {

using media_toolkit::processor::GstAudioExtractionConfig;
using media_toolkit::processor::GstAudioExtractionProcessor;
using media_toolkit::processor::GstFrameSamplingProcessor;
using media_toolkit::processor::GstVideoClipProcessor;

constexpr std::string_view kCoreLogger =
    "quor_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption.core";
constexpr std::string_view kAudioConfigNextStep = "Pass a dict of audio extraction options with valid values.";
constexpr std::string_view kUnknownComponentStep = "Unknown component {}; use {}.";
constexpr std::string_view kAudioExtractorWarning =
    "Could not load GstAudioExtractionProcessor (%s). This usually means GStreamer or its plugins are missing; on "
    "Ubuntu/Debian install libgstreamer1.0-0, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, "
    "gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly and gstreamer1.0-libav.";

exceptions::ComponentConfigError config_error(std::string_view component, std::string parameter,
                                              std::string next_step) {
  return exceptions::ComponentConfigError({.component = std::string(component),
                                           .parameter = std::move(parameter),
                                           .next_step = std::move(next_step),
                                           .debug_info = CONFIG_DEBUG_INFO});
}

std::vector<std::string> names_of(const RequiredComponent& item) {
  if (const auto* key = std::get_if<std::string>(&item)) return {*key};
  return std::get<std::vector<std::string>>(item);
}

// Without a chain or a flag of the caller's, the base gets
// denormalize_time = false: flows give seconds, so nothing converts them.
core::Options base_options(core::Options options) {
  if (!options.contains("postprocessors") && !options.contains("denormalize_time"))
    options.set("denormalize_time", false);
  return options;
}

// The record to validate: an output_format given as text is left out, since
// the record's own format check would word an unsupported format as an
// invalid dict; it is normalised on its own afterwards.
core::Value config_without_output_format(const core::Value& config) {
  if (!config.is_mapping()) return config;
  const core::Value* format = config.as_mapping().find("output_format");
  if (!format || !format->is_str()) return config;
  core::Mapping rest = config.as_mapping();
  rest.erase("output_format");
  return core::Value(std::move(rest));
}

}  // namespace

const core::Mapping CONFIG_DEBUG_INFO{{"stage", "configure"}, {"modality", "video"}};

FlowRegistry::FlowRegistry(const FlowRegistry& other) {
  std::lock_guard lock(other.mutex_);
  entries_ = other.entries_;
}

std::optional<FlowRegistration> FlowRegistry::find(std::string_view mode) const {
  std::lock_guard lock(mutex_);
  if (const FlowRegistration* entry = entries_.find(mode)) return *entry;
  return std::nullopt;
}

bool FlowRegistry::set(std::string mode, FlowRegistration registration) {
  std::lock_guard lock(mutex_);
  const bool replaced = entries_.contains(mode);
  entries_.set(std::move(mode), std::move(registration));
  return replaced;
}

std::vector<std::string> FlowRegistry::modes() const {
  std::lock_guard lock(mutex_);
  return entries_.keys();
}

FlowRegistry& HybridVideoToCaption::flow_registry() {
  // The built-in modes come first, before any caller can register.
  static FlowRegistry registry = [] {
    FlowRegistry builtin;
    _register_flow_in(builtin, "HybridVideoToCaption", PipelineMode::DIRECT_LM_CAPTION, flows::flow_direct_lm_caption,
                      {std::vector<std::string>{std::string(COMPONENT_VIDEO_CAPTIONER),
                                                std::string(COMPONENT_IMAGE_CAPTIONER)}});
    _register_flow_in(builtin, "HybridVideoToCaption", PipelineMode::E2E_COMPREHENSIVE, flows::flow_e2e_comprehensive,
                      {std::vector<std::string>{std::string(COMPONENT_VIDEO_CAPTIONER),
                                                std::string(COMPONENT_IMAGE_CAPTIONER),
                                                std::string(COMPONENT_TRANSCRIBER)}});
    return builtin;
  }();
  return registry;
}

void HybridVideoToCaption::_register_flow_in(FlowRegistry& registry, std::string_view class_name,
                                             const core::EnumArg<PipelineMode>& mode, FlowHandler handler,
                                             std::vector<RequiredComponent> required_components) {
  for (const RequiredComponent& item : required_components) {
    for (const std::string& name : names_of(item)) {
      if (!ALL_COMPONENTS.contains(name)) {
        throw config_error(REGISTRY_NAME, "required_components",
                           fmt::format(fmt::runtime(kUnknownComponentStep), name, utils::join_with_or(ALL_COMPONENTS)));
      }
    }
  }
  const std::string& key = mode.text();
  if (registry.set(key, {.handler = std::move(handler), .required_components = std::move(required_components)})) {
    core::LoggerManager().get_logger(kCoreLogger)->warning(
        "register_flow: mode %s already exists in %s and will be overwritten.", core::py_repr(core::Value(key)),
        std::string(class_name));
  }
}

HybridVideoToCaption::HybridVideoToCaption(HybridVideoToCaptionOptions components, core::Options options)
    : HybridVideoToCaption("HybridVideoToCaption", flow_registry(), std::move(components), std::move(options)) {}

HybridVideoToCaption::HybridVideoToCaption(std::string_view class_name, FlowRegistry& registry,
                                           HybridVideoToCaptionOptions components, core::Options options)
    : BaseVideoToCaption(class_name, base_options(std::move(options))),
      video_captioner(std::move(components.video_captioner)),
      image_captioner(std::move(components.image_captioner)),
      segmenter(std::move(components.segmenter)),
      transcriber(std::move(components.transcriber)),
      keyframe_extractor(std::move(components.keyframe_extractor)),
      pipeline_mode(components.pipeline_mode.text()),
      audio_extractor_config(std::move(components.audio_extractor_config)),
      registry_(registry),
      internal_processors_(std::make_shared<ProcessorMap>()) {
  _validate_audio_extractor_config();
  _validate_mode_and_components();
}

void HybridVideoToCaption::_validate_audio_extractor_config() const {
  if (audio_extractor_config.is_none()) return;
  try {
    GstAudioExtractionConfig::model_validate(config_without_output_format(audio_extractor_config));
  } catch (const core::ValidationError&) {
    auto error = config_error(COMPONENT_NAME, "audio_extractor_config", std::string(kAudioConfigNextStep));
    error.set_cause(std::current_exception());
    throw error;
  }
  const core::Value* format =
      audio_extractor_config.is_mapping() ? audio_extractor_config.as_mapping().find("output_format") : nullptr;
  if (!format || !format->is_str()) return;
  try {
    GstAudioExtractionProcessor::_normalize_output_format(format->as_str());
  } catch (const core::ValueError&) {
    const auto& supported = GstAudioExtractionProcessor::SUPPORTED_AUDIO_OUTPUT_FORMATS;  // sorted
    auto error = config_error(COMPONENT_NAME, "audio_extractor_config",
                              "Use output_format " + utils::join_with_or(supported) + ".");
    error.set_cause(std::current_exception());
    throw error;
  }
}

bool HybridVideoToCaption::has_component(std::string_view key) const {
  if (key == COMPONENT_VIDEO_CAPTIONER) return video_captioner != nullptr;
  if (key == COMPONENT_IMAGE_CAPTIONER) return image_captioner != nullptr;
  if (key == COMPONENT_SEGMENTER) return segmenter != nullptr;
  if (key == COMPONENT_TRANSCRIBER) return transcriber != nullptr;
  if (key == COMPONENT_KEYFRAME_EXTRACTOR) return keyframe_extractor != nullptr;
  return false;
}

void HybridVideoToCaption::_validate_mode_and_components() const {
  const std::optional<FlowRegistration> flow = registry_.find(pipeline_mode);
  if (!flow) {
    std::vector<std::string> modes = registry_.modes();
    modes.emplace_back("a mode registered with register_flow()");
    throw config_error(COMPONENT_NAME, "pipeline_mode", "Use " + utils::join_with_or(modes) + ".");
  }
  for (const RequiredComponent& item : flow->required_components) {
    if (const auto* key = std::get_if<std::string>(&item)) {
      if (!has_component(*key))
        throw config_error(COMPONENT_NAME, *key, "Pass it when pipeline_mode is " + pipeline_mode + ".");
      continue;
    }
    const auto& group = std::get<std::vector<std::string>>(item);
    if (std::none_of(group.begin(), group.end(), [&](const std::string& key) { return has_component(key); })) {
      // An empty group can never be met; the error family refuses a blank
      // parameter, so it is named by the generic word.
      throw config_error(COMPONENT_NAME, group.empty() ? "component" : utils::join_with_or(group),
                         "Pass at least one when pipeline_mode is " + pipeline_mode + ".");
    }
  }
}

FlowContextPtr HybridVideoToCaption::_get_flow_context() {
  std::lock_guard lock(internal_processors_->mutex());
  if (!flow_context_) {
    auto factories = std::make_shared<ProcessorFactoryMap>(ProcessorFactoryMap{
        {std::string(UTILITY_AUDIO_EXTRACTOR), [this] { return _get_audio_extractor(); }},
        {std::string(UTILITY_VIDEO_CLIPPER), [this] { return _get_video_clipper(); }},
        {std::string(UTILITY_FRAME_SAMPLER), [this] { return _get_frame_sampler(); }},
    });
    flow_context_ = std::make_shared<FlowContext>(FlowContextOptions{
        .video_captioner = video_captioner,
        .image_captioner = image_captioner,
        .segmenter = segmenter,
        .transcriber = transcriber,
        .keyframe_extractor = keyframe_extractor,
        .processors = internal_processors_,
        .processor_factories = std::move(factories),
        .logger = core::LoggerManager().get_logger(_logger().name()),
    });
  }
  return flow_context_;
}

ProcessorPtr HybridVideoToCaption::_get_audio_extractor() {
  std::lock_guard lock(internal_processors_->mutex());
  if (const ProcessorPtr* stored = internal_processors_->find(UTILITY_AUDIO_EXTRACTOR)) return *stored;
  ProcessorPtr built;
  try {
    built = std::make_shared<GstAudioExtractionProcessor>(core::Options{{"config", audio_extractor_config}});
  } catch (const core::BaseError&) {
    // MediaBackendUnavailableError is a RuntimeError too, and must pass.
    throw;
  } catch (const core::Exception& e) {
    if (!dynamic_cast<const core::ImportError*>(&e) && !dynamic_cast<const core::RuntimeError*>(&e)) throw;
    _logger().warning(std::string(kAudioExtractorWarning), core::short_class_name(std::current_exception()));
    return nullptr;
  }
  internal_processors_->set(std::string(UTILITY_AUDIO_EXTRACTOR), built);
  return built;
}

ProcessorPtr HybridVideoToCaption::_get_video_clipper() {
  std::lock_guard lock(internal_processors_->mutex());
  if (const ProcessorPtr* stored = internal_processors_->find(UTILITY_VIDEO_CLIPPER)) return *stored;
  ProcessorPtr built = std::make_shared<GstVideoClipProcessor>();
  internal_processors_->set(std::string(UTILITY_VIDEO_CLIPPER), built);
  return built;
}

ProcessorPtr HybridVideoToCaption::_get_frame_sampler(std::int64_t target_fps) {
  std::lock_guard lock(internal_processors_->mutex());
  if (const ProcessorPtr* stored = internal_processors_->find(UTILITY_FRAME_SAMPLER)) return *stored;
  ProcessorPtr built = std::make_shared<GstFrameSamplingProcessor>(core::Options{{"target_fps", target_fps}});
  internal_processors_->set(std::string(UTILITY_FRAME_SAMPLER), built);
  return built;
}

core::Task<std::optional<core::VideoCaptionMetadata>> HybridVideoToCaption::_get_captions(
    inference::AttachmentPtr video_attachment, schema::Caption caption_data, core::Options options) {
  const std::optional<FlowRegistration> flow = registry_.find(pipeline_mode);
  if (!flow) throw core::KeyError(core::py_repr(core::Value(pipeline_mode)));
  _logger().debug("HybridVideoToCaption dispatching to flow: %s", core::py_repr(core::Value(pipeline_mode)));
  FlowContextPtr ctx = _get_flow_context();

  // The handler sees "video_duration" first, then the caller's options.
  core::Options flow_options{{"video_duration", options.get("video_duration", core::Value())}};
  for (auto& [name, value] : options)
    if (name != "video_duration") flow_options.set(name, std::move(value));
  try {
    co_return co_await flow->handler(std::move(ctx), std::move(video_attachment), std::move(caption_data),
                                      std::move(flow_options));
  } catch (...) {
    flows::_wrap_unexpected_errors("hybrid video caption", "caption flow");
  }
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption
