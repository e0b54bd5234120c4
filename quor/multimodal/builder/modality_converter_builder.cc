#include "quor/multimodal/builder/modality_converter_builder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/google_cloud_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/snowflake_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/gemini_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"
#include "quor/multimodal/utils/safe_logger.h"

namespace quor::multimodal::builder {
namespace {

namespace att = modality_converter::audio_to_text::audio_to_transcript;
namespace itt = modality_converter::image_to_text;
using Approach = ModalityConverterApproach;
using Strategy = ModalityConverterBuildStrategy;
using Task = ModalityConverterTask;

utils::SafeLogger& logger() {
  static const std::shared_ptr<utils::SafeLogger> instance =
      utils::get_safe_logger("quor_multimodal.builder.modality_converter_builder");
  return *instance;
}

std::string att_path(std::string_view suffix) { return std::string(_BASE_ATT_PATH) + std::string(suffix); }

}  // namespace

const std::string _QWEN_ASR_PATH = att_path(".asr.promptable_asr.qwen_asr_audio_to_text.ASRBasedQwenAudioToText");
const std::string _WHISPER_PATH =
    att_path(".asr.promptable_asr.openai_whisper_audio_to_text.ASRBasedOpenAIAudioToText");
const std::string _PROSA_PATH = att_path(".asr.prosa_audio_to_text.ASRBasedProsaAudioToText");
const std::string _GOOGLE_CLOUD_PATH = att_path(".asr.google_cloud_audio_to_text.ASRBasedGoogleCloudAudioToText");
const std::string _SNOWFLAKE_PATH = att_path(".asr.snowflake_audio_to_text.ASRBasedSnowflakeAudioToText");
const std::string _LM_BASED_PATH = att_path(".lm_based.lm_based_audio_to_transcript.LMBasedAudioToTranscript");
const std::string _GEMINI_CLASS_PATH = att_path(".lm_based.gemini_audio_to_text.LMBasedGeminiAudioToText");
const std::string _YOUTUBE_PATH =
    att_path(".transcript_fetch.youtube_transcript_audio_to_text.FetchBasedYouTubeAudioToText");

const core::TextSet _GEMINI_KWARGS_KEYS = {"api_key",    "model",           "prompt",           "system_prompt",
                                           "user_prompt", "max_retries",    "timeout",          "credentials_path",
                                           "credentials_info", "project_id", "location"};

const helper::OrderedTable<std::string_view, std::string> ASR_TRANSCRIPT_PROVIDER_REGISTRY{{
    {"whisper", _WHISPER_PATH},
    {"prosa", _PROSA_PATH},
    {"qwen", _QWEN_ASR_PATH},
    {"google_cloud", _GOOGLE_CLOUD_PATH},
    {"snowflake", _SNOWFLAKE_PATH},
}};
const helper::OrderedTable<std::string_view, std::string> LM_TRANSCRIPT_PROVIDER_REGISTRY{{
    {"default", _LM_BASED_PATH},
    {"gemini", _LM_BASED_PATH},
}};
const helper::OrderedTable<std::string_view, std::string> TRANSCRIPT_FETCH_PROVIDER_REGISTRY{{
    {"youtube", _YOUTUBE_PATH},
}};

const helper::OrderedTable<Modality, TargetLevel> MODALITY_CONVERTER_REGISTRY{{
    {Modality::IMAGE,
     TargetLevel{{{Modality::TEXT,
                   TaskLevel{{
                       {Task::CAPTIONING,
                        ApproachLevel{.approaches = {{{Approach::LM_BASED,
                                                       &itt::image_to_caption::LMBasedImageToCaption::descriptor()}}}}},
                       {Task::MERMAID,
                        ApproachLevel{.approaches = {{{Approach::LM_BASED,
                                                       &itt::image_to_mermaid::LMBasedImageToMermaid::descriptor()}}}}},
                       {Task::AUTO,
                        ApproachLevel{.no_approach = &itt::image_to_caption::LMBasedImageToCaption::descriptor()}},
                   }}}}}},
    {Modality::AUDIO,
     TargetLevel{{{Modality::TEXT, TaskLevel{{
                                       {Task::TRANSCRIPT, ApproachLevel{.approaches = {{
                                                                            {Approach::LM_BASED, _LM_BASED_PATH},
                                                                            {Approach::ASR, _QWEN_ASR_PATH},
                                                                            {Approach::TRANSCRIPT_FETCH, _YOUTUBE_PATH},
                                                                            {Approach::QWEN, _QWEN_ASR_PATH},
                                                                            {Approach::GEMINI, _GEMINI_CLASS_PATH},
                                                                            {Approach::GOOGLE_CLOUD, _GOOGLE_CLOUD_PATH},
                                                                            {Approach::WHISPER, _WHISPER_PATH},
                                                                            {Approach::PROSA, _PROSA_PATH},
                                                                            {Approach::YOUTUBE, _YOUTUBE_PATH},
                                                                            {Approach::SNOWFLAKE, _SNOWFLAKE_PATH},
                                                                        }}}},
                                       {Task::AUTO, ApproachLevel{.no_approach = _QWEN_ASR_PATH}},
                                   }}}}}},
}};

namespace {

// The closed table of converter classes reachable by path. An audio class is
// set up (its descriptor built) on the first resolution of its path.
struct ClassEntry {
  std::string_view module;
  std::string_view class_name;
  const ConverterDescriptor& (*describe)();
  std::once_flag once{};
  std::atomic<const ConverterDescriptor*> descriptor{nullptr};
};

std::array<ClassEntry, 10>& class_table() {
  static std::array<ClassEntry, 10> table{{
      {"quor_multimodal.modality_converter.image_to_text.image_to_caption", "LMBasedImageToCaption",
       &itt::image_to_caption::LMBasedImageToCaption::descriptor},
      {"quor_multimodal.modality_converter.image_to_text.image_to_mermaid", "LMBasedImageToMermaid",
       &itt::image_to_mermaid::LMBasedImageToMermaid::descriptor},
      {"quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.promptable_asr.qwen_asr_audio_to_text",
       "ASRBasedQwenAudioToText", &att::asr::promptable_asr::ASRBasedQwenAudioToText::descriptor},
      {"quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.promptable_asr."
       "openai_whisper_audio_to_text",
       "ASRBasedOpenAIAudioToText", &att::asr::promptable_asr::ASRBasedOpenAIAudioToText::descriptor},
      {"quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.prosa_audio_to_text",
       "ASRBasedProsaAudioToText", &att::asr::ASRBasedProsaAudioToText::descriptor},
      {"quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.google_cloud_audio_to_text",
       "ASRBasedGoogleCloudAudioToText", &att::asr::ASRBasedGoogleCloudAudioToText::descriptor},
      {"quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.snowflake_audio_to_text",
       "ASRBasedSnowflakeAudioToText", &att::asr::ASRBasedSnowflakeAudioToText::descriptor},
      {"quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.lm_based.lm_based_audio_to_transcript",
       "LMBasedAudioToTranscript", &att::lm_based::LMBasedAudioToTranscript::descriptor},
      {"quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.lm_based.gemini_audio_to_text",
       "LMBasedGeminiAudioToText", &att::lm_based::LMBasedGeminiAudioToText::descriptor},
      {"quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.transcript_fetch."
       "youtube_transcript_audio_to_text",
       "FetchBasedYouTubeAudioToText", &att::transcript_fetch::FetchBasedYouTubeAudioToText::descriptor},
  }};
  return table;
}

std::pair<std::string_view, std::string_view> split_path(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, dot), path.substr(dot + 1)};
}

ClassEntry* find_entry(std::string_view path) {
  const auto [module, class_name] = split_path(path);
  for (ClassEntry& entry : class_table()) {
    if (entry.module == module && entry.class_name == class_name) return &entry;
  }
  return nullptr;
}

// The texts of a sorted list, in list notation.
std::string sorted_repr(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return core::py_repr(core::Value(std::move(items)));
}

bool lmrp_config_given(const core::Options& kwargs) {
  const core::Value* config = kwargs.find(helper::LMRP_CONFIG_KEY);
  return config && core::is_truthy(*config);
}

const std::string& provider_ref(const helper::OrderedTable<std::string_view, std::string>& registry,
                                const std::string& provider, std::string_view kind) {
  if (const std::string* ref = registry.find(provider)) return *ref;
  throw core::ValueError("Unsupported " + std::string(kind) + " provider '" + provider +
                         "'. Supported providers: " + registry.sorted_keys_repr());
}

// The first of the candidates that is given and not empty.
std::string first_non_empty(const std::optional<std::string>& a, const std::optional<std::string>& b,
                            std::string_view fallback) {
  if (a && !a->empty()) return *a;
  if (b && !b->empty()) return *b;
  return std::string(fallback);
}

bool is_empty_text(const ModelIdArg& model_id) {
  const auto* text = std::get_if<std::string>(&model_id);
  return text && text->empty();
}

}  // namespace

const ConverterDescriptor& _resolve_converter_class(const ConverterRef& converter_ref) {
  if (const auto* descriptor = std::get_if<const ConverterDescriptor*>(&converter_ref)) return **descriptor;
  const std::string& path = std::get<std::string>(converter_ref);
  ClassEntry* entry = find_entry(path);
  if (!entry) {
    const auto [module, class_name] = split_path(path);
    const bool known_module = std::any_of(class_table().begin(), class_table().end(),
                                          [&module = module](const ClassEntry& e) { return e.module == module; });
    if (known_module) {
      throw core::ImportError("cannot import name '" + std::string(class_name) + "' from '" + std::string(module) +
                              "'");
    }
    // An empty module name alone would not say which path was asked for.
    const std::string asked = module.empty() ? " (class path '" + path + "')" : "";
    throw core::ImportError("No module named '" + std::string(module) + "'" + asked);
  }
  std::call_once(entry->once, [entry] { entry->descriptor.store(&entry->describe()); });
  return *entry->descriptor.load();
}

namespace detail {
bool is_loaded(std::string_view path) {
  const ClassEntry* entry = find_entry(path);
  return entry && entry->descriptor.load() != nullptr;
}
}  // namespace detail

bool _uses_gemini_kwargs_contract(const core::Options& kwargs) {
  return std::any_of(kwargs.begin(), kwargs.end(),
                     [](const core::Mapping::Entry& entry) { return _GEMINI_KWARGS_KEYS.contains(entry.first); });
}

void _validate_kwargs_against_init(const ConverterDescriptor& converter_class, const core::Options& kwargs) {
  if (kwargs.empty() || converter_class.accepts_extra) return;
  std::vector<std::string> invalid;
  for (const auto& [key, value] : kwargs) {
    const auto& names = converter_class.init_args;
    if (std::find(names.begin(), names.end(), key) == names.end()) invalid.push_back(key);
  }
  if (invalid.empty()) return;
  throw core::TypeError(converter_class.name + ".__init__() does not accept argument(s): " +
                        sorted_repr(std::move(invalid)) + ". Accepted arguments: " +
                        sorted_repr(converter_class.init_args) + ".");
}

std::string _resolve_transcript_converter_class_ref(const ApproachArg& approach_type,
                                                    const ApproachArg& resolved_approach,
                                                    const std::optional<std::string>& legacy_provider,
                                                    const std::optional<ModelIdArg>& model_id,
                                                    const core::Options& kwargs) {
  std::optional<std::string> inferred_provider;
  if (model_id && !is_empty_text(*model_id)) {
    const inference::ModelId parsed = helper::_coerce_model_id(*model_id);
    try {
      inferred_provider = helper::determine_transcript_provider(parsed);
    } catch (const core::ValueError&) {
      // A provider of the model id's own that some registry serves still
      // chooses; the approach's registry then decides.
      std::string normalized = parsed.provider;
      std::replace(normalized.begin(), normalized.end(), '-', '_');
      if (!ASR_TRANSCRIPT_PROVIDER_REGISTRY.find(normalized) && !LM_TRANSCRIPT_PROVIDER_REGISTRY.find(normalized) &&
          !TRANSCRIPT_FETCH_PROVIDER_REGISTRY.find(normalized)) {
        throw;
      }
      inferred_provider = std::move(normalized);
    }
  }
  if (resolved_approach == Approach::ASR) {
    return provider_ref(ASR_TRANSCRIPT_PROVIDER_REGISTRY,
                        first_non_empty(inferred_provider, legacy_provider, helper::DEFAULT_ASR_PROVIDER), "ASR");
  }
  if (resolved_approach == Approach::TRANSCRIPT_FETCH) {
    return provider_ref(TRANSCRIPT_FETCH_PROVIDER_REGISTRY,
                        first_non_empty(inferred_provider, legacy_provider, helper::DEFAULT_TRANSCRIPT_FETCH_PROVIDER),
                        "transcript-fetch");
  }
  if (resolved_approach == Approach::LM_BASED) {
    if (approach_type == Approach::GEMINI) return _GEMINI_CLASS_PATH;
    if (!model_id && _uses_gemini_kwargs_contract(kwargs) && !lmrp_config_given(kwargs)) return _GEMINI_CLASS_PATH;
    return provider_ref(LM_TRANSCRIPT_PROVIDER_REGISTRY,
                        first_non_empty(inferred_provider, legacy_provider, helper::DEFAULT_LM_PROVIDER), "LM");
  }
  throw core::ValueError("Unsupported resolved transcript approach '" + resolved_approach.text() + "'. Supported: [" +
                         Approach::LM_BASED.repr() + ", " + Approach::ASR.repr() + ", " +
                         Approach::TRANSCRIPT_FETCH.repr() + "]");
}

std::pair<std::optional<std::string>, core::Options> _prepare_audio_transcript_kwargs(
    const ModelIdArg& model_id, const std::optional<std::string>& preset, const core::Options& kwargs,
    const ApproachArg& resolved_approach) {
  const inference::ModelId parsed = helper::_coerce_model_id(model_id);
  const std::string raw_model_id = std::holds_alternative<inference::ModelId>(model_id)
                                       ? std::get<inference::ModelId>(model_id).to_string()
                                       : std::get<std::string>(model_id);
  core::Options build_kwargs = kwargs;
  if (resolved_approach == Approach::LM_BASED) {
    std::optional<std::string> build_preset = preset ? *preset : std::string("default");
    core::Mapping lm_invoker_kwargs;
    if (std::optional<core::Value> given = build_kwargs.pop("lm_invoker_kwargs");
        given && core::is_truthy(*given)) {
      if (!given->is_mapping()) throw core::TypeError("lm_invoker_kwargs must be a dict, got " + given->type_name());
      lm_invoker_kwargs = given->as_mapping();
    }
    auto set_default = [&](std::string_view key, core::Value value) {
      if (!lm_invoker_kwargs.contains(key)) lm_invoker_kwargs.set(std::string(key), std::move(value));
    };
    set_default("model_id", raw_model_id);
    std::optional<core::Value> api_key = build_kwargs.pop("api_key");
    std::optional<core::Value> credentials = build_kwargs.pop("credentials");
    if (api_key && !api_key->is_none()) set_default("api_key", *api_key);
    if (credentials && !credentials->is_none()) set_default("credentials", *credentials);
    for (std::string_view key : {"credentials_path", "project_id", "location"}) {
      if (std::optional<core::Value> moved = build_kwargs.pop(key)) set_default(key, std::move(*moved));
    }
    build_kwargs.set("lm_invoker_kwargs", std::move(lm_invoker_kwargs));
    return {std::move(build_preset), std::move(build_kwargs)};
  }
  if (!build_kwargs.contains("model") && !parsed.name.empty()) build_kwargs.set("model", parsed.name);
  if (!build_kwargs.contains("base_url") && parsed.path && !parsed.path->empty()) {
    build_kwargs.set("base_url", *parsed.path);
  }
  return {preset, std::move(build_kwargs)};
}

std::pair<StrategyArg, std::optional<std::string>> _determine_transcript_build_strategy(
    const std::optional<std::string>& preset, const ConverterRef& converter_class_ref, const core::Options& kwargs) {
  if (lmrp_config_given(kwargs)) return {Strategy::LMRP, std::nullopt};
  if (!preset || core::py_strip(*preset).empty()) return {Strategy::KWARGS, std::nullopt};
  const ConverterDescriptor& cls = _resolve_converter_class(converter_class_ref);
  if (cls.from_preset) return {Strategy::PRESET, preset};
  logger().warning(
      "Preset '%s' was provided for %s, but from_preset is not implemented. Falling back to kwargs construction.",
      *preset, cls.name);
  return {Strategy::KWARGS, std::nullopt};
}

ConverterPtr build_modality_converter(const ConverterBuildParams& params) {
  core::Options kwargs = params.kwargs;
  const ModalityArg& source = params.source_modality;
  const ModalityArg& target = params.target_modality;
  const TaskArg& task = params.task_type;
  const TargetLevel* target_map = MODALITY_CONVERTER_REGISTRY.find(source.text());
  if (!target_map) {
    throw core::ValueError("Unsupported source modality: " + source.text() +
                           ". Supported: " + MODALITY_CONVERTER_REGISTRY.keys_repr());
  }
  const TaskLevel* task_map = target_map->find(target.text());
  if (!task_map) {
    throw core::ValueError("Cannot convert " + source.text() + " → " + target.text() +
                           ". Supported targets: " + target_map->keys_repr());
  }
  const ApproachLevel* approach_map = task_map->find(task.text());
  if (!approach_map) {
    throw core::ValueError("Unsupported task '" + task.text() + "' for " + source.text() + " → " + target.text() +
                           ". Available: " + task_map->keys_repr());
  }
  const bool is_audio_transcript = source == Modality::AUDIO && target == Modality::TEXT && task == Task::TRANSCRIPT;
  std::optional<StrategyArg> strategy = params.strategy;
  std::optional<std::string> build_preset;
  ConverterRef converter_class_ref;
  if (task == Task::AUTO) {
    if (params.approach_type) {
      throw core::ValueError(
          "Cannot specify 'approach_type' when task_type is AUTO. Use a specific task or omit approach_type.");
    }
    converter_class_ref = *approach_map->no_approach;
    if (!strategy) strategy = helper::determine_build_strategy(params.preset, kwargs);
    build_preset = params.preset;
  } else {
    if (!params.approach_type) {
      throw core::ValueError("Must specify 'approach_type' for task '" + task.text() +
                             "'. Available: " + approach_map->approaches.keys_repr());
    }
    const ApproachArg& approach = *params.approach_type;
    const ConverterRef* registered = approach_map->approaches.find(approach.text());
    if (!registered) {
      throw core::ValueError("Unsupported approach '" + approach.text() + "' for task '" + task.text() +
                             "'. Available: " + approach_map->approaches.keys_repr());
    }
    if (!is_audio_transcript) {
      converter_class_ref = *registered;
      if (!strategy) strategy = helper::determine_build_strategy(params.preset, kwargs);
      build_preset = params.preset;
    } else {
      const auto [resolved_approach, legacy_provider] = helper::resolve_transcript_approach(approach);
      converter_class_ref = _resolve_transcript_converter_class_ref(approach, resolved_approach, legacy_provider,
                                                                    params.model_id, kwargs);
      // A configuration beside a model id decides the build, so the model id
      // only chooses the class and is not folded into invoker options.
      const bool folds_model_id =
          strategy ? *strategy == Strategy::PRESET : !lmrp_config_given(kwargs);
      if (folds_model_id && params.model_id) {
        std::tie(build_preset, kwargs) =
            _prepare_audio_transcript_kwargs(*params.model_id, params.preset, kwargs, resolved_approach);
      } else if (folds_model_id) {
        build_preset = params.preset;
      }
      if (!strategy) {
        auto decision = _determine_transcript_build_strategy(build_preset, converter_class_ref, kwargs);
        strategy = std::move(decision.first);
        build_preset = std::move(decision.second);
      } else if (*strategy == Strategy::PRESET) {
        if (!_resolve_converter_class(converter_class_ref).from_preset) {
          const std::string& path = std::get<std::string>(converter_class_ref);
          logger().warning(
              "Preset '%s' was provided for %s, but from_preset is not implemented. Falling back to kwargs "
              "construction.",
              params.preset ? core::Value(*params.preset) : core::Value(), path.substr(path.rfind('.') + 1));
          strategy = Strategy::KWARGS;
          build_preset.reset();
        }
      }
    }
  }
  const ConverterDescriptor& converter_class = _resolve_converter_class(converter_class_ref);
  if (*strategy != Strategy::PRESET) {
    core::Options checked = kwargs;
    if (*strategy == Strategy::LMRP) checked.erase(helper::LMRP_CONFIG_KEY);
    _validate_kwargs_against_init(converter_class, checked);
  }
  const helper::ConverterBuildConfig config = helper::build_config_from_params(*strategy, build_preset, kwargs);
  return config.build(converter_class);
}

namespace {

constexpr std::string_view kFactory = "build_modality_converter()";

[[noreturn]] void wrong_kind(std::string_view name, std::string_view kind, const core::Value& value) {
  throw core::TypeError(std::string(kFactory) + " argument '" + std::string(name) + "' must be " + std::string(kind) +
                        ", got " + value.type_name());
}

std::optional<std::string> optional_text(const core::Value* value, std::string_view name) {
  if (!value || value->is_none()) return std::nullopt;
  if (!value->is_str()) wrong_kind(name, "str or None", *value);
  return value->as_str();
}

std::string required_text(const core::Value* value, std::string_view name) {
  if (!value) {
    throw core::TypeError(std::string(kFactory) + " missing 1 required positional argument: '" + std::string(name) +
                          "'");
  }
  if (!value->is_str()) wrong_kind(name, "str", *value);
  return value->as_str();
}

}  // namespace

ConverterPtr build_modality_converter(core::Options named, core::Options spread) {
  for (const auto& [key, value] : spread) {
    if (named.contains(key)) {
      throw core::TypeError(std::string(kFactory) + " got multiple values for keyword argument '" + key + "'");
    }
    named.set(key, value);
  }
  auto take = [&](std::string_view name) { return named.pop(name); };
  const std::optional<core::Value> source = take("source_modality");
  const std::optional<core::Value> target = take("target_modality");
  const std::optional<core::Value> task = take("task_type");
  const std::optional<core::Value> approach = take("approach_type");
  const std::optional<core::Value> preset = take("preset");
  const std::optional<core::Value> model_id = take("model_id");
  const std::optional<core::Value> strategy = take("strategy");
  auto ptr = [](const std::optional<core::Value>& v) { return v ? &*v : nullptr; };

  ConverterBuildParams params{.source_modality = required_text(ptr(source), "source_modality"),
                              .target_modality = required_text(ptr(target), "target_modality")};
  if (task) params.task_type = required_text(ptr(task), "task_type");
  if (auto text = optional_text(ptr(approach), "approach_type")) params.approach_type = *text;
  params.preset = optional_text(ptr(preset), "preset");
  if (model_id && !model_id->is_none()) {
    if (model_id->is_str()) {
      params.model_id = model_id->as_str();
    } else if (auto record = model_id->as<inference::ModelId>()) {
      params.model_id = *record;
    } else {
      wrong_kind("model_id", "str, ModelId or None", *model_id);
    }
  }
  if (auto text = optional_text(ptr(strategy), "strategy")) params.strategy = *text;
  params.kwargs = std::move(named);
  return build_modality_converter(params);
}

}  // namespace quor::multimodal::builder
