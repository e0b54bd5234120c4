// The converter factory: a converter for a source and target modality, a
// task and an approach, built from a preset, an LM request-processor
// configuration ("lmrp_config"), a model id (audio transcripts) or plain
// constructor options. Synchronous; keeps no state between calls, so calls
// may run concurrently. A Snowflake build given a "session_config" logs in
// at construction and may block on that login.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "quor/core/str_enum.h"
#include "quor/core/value.h"
#include "quor/multimodal/builder/helper/build_converter_strategy.h"
#include "quor/multimodal/builder/helper/ordered_table.h"
#include "quor/multimodal/builder/helper/resolve_transcript_approach.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/modality_converter/converter_descriptor.h"

namespace quor::multimodal::builder {

using modality_converter::ConverterDescriptor;
using modality_converter::ConverterPtr;
using helper::ApproachArg;
using helper::ModelIdArg;
using helper::StrategyArg;
using ModalityArg = core::EnumArg<Modality>;
using TaskArg = core::EnumArg<ModalityConverterTask>;

// A class reference: a class's descriptor or its class path (module path "."
// class name).
using ConverterRef = std::variant<const ConverterDescriptor*, std::string>;

inline constexpr std::string_view _BASE_ATT_PATH =
    "quor_multimodal.modality_converter.audio_to_text.audio_to_transcript";
extern const std::string _QWEN_ASR_PATH;
extern const std::string _WHISPER_PATH;
extern const std::string _PROSA_PATH;
extern const std::string _GOOGLE_CLOUD_PATH;
extern const std::string _SNOWFLAKE_PATH;
extern const std::string _LM_BASED_PATH;
extern const std::string _GEMINI_CLASS_PATH;
extern const std::string _YOUTUBE_PATH;

// The constructor options of the legacy Gemini transcriber other than
// "postprocessors" and "lm_request_processor".
extern const core::TextSet _GEMINI_KWARGS_KEYS;

extern const helper::OrderedTable<std::string_view, std::string> ASR_TRANSCRIPT_PROVIDER_REGISTRY;
extern const helper::OrderedTable<std::string_view, std::string> LM_TRANSCRIPT_PROVIDER_REGISTRY;
extern const helper::OrderedTable<std::string_view, std::string> TRANSCRIPT_FETCH_PROVIDER_REGISTRY;

// source modality → target modality → task → approach → class reference.
// The AUTO task's level has no approaches and one entry for "no approach".
struct ApproachLevel {
  helper::OrderedTable<ModalityConverterApproach, ConverterRef> approaches{};
  std::optional<ConverterRef> no_approach{};
};
using TaskLevel = helper::OrderedTable<ModalityConverterTask, ApproachLevel>;
using TargetLevel = helper::OrderedTable<Modality, TaskLevel>;
extern const helper::OrderedTable<Modality, TargetLevel> MODALITY_CONVERTER_REGISTRY;

// The class a reference names. The image classes are ready with the builder;
// an audio class is set up on its first resolution, once even when resolved
// concurrently. ImportError "No module named '<module>'" for an unknown
// module path (a path without "." has an empty one, and the message then
// ends " (class path '<path>')"), "cannot import name
// '<class>' from '<module>'" for an unknown class of a known module.
const ConverterDescriptor& _resolve_converter_class(const ConverterRef& converter_ref);

// The parameters of build_modality_converter; enumeration arguments take a
// member or any text, which the messages then show.
struct ConverterBuildParams {
  ModalityArg source_modality;
  ModalityArg target_modality;
  TaskArg task_type = ModalityConverterTask::AUTO;
  std::optional<ApproachArg> approach_type{};
  std::optional<std::string> preset{};
  // Read only for the TRANSCRIPT task.
  std::optional<ModelIdArg> model_id{};
  std::optional<StrategyArg> strategy{};
  // Further named options: "lmrp_config", from_preset overrides such as
  // "lm_invoker_kwargs", or constructor options. Never changed.
  core::Options kwargs{};
};

// A new converter. ValueError for a source, target, task or approach the
// registry does not hold, an approach given with AUTO or missing without it;
// TypeError for an option the class's constructor does not take (every
// strategy but PRESET); the errors of provider selection, strategy and the
// class pass unchanged. Nothing is caught or wrapped.
ConverterPtr build_modality_converter(const ConverterBuildParams& params);

// The named-call form: the seven parameters bound by name from `named` and
// `spread` (an option map spread into the call), the remaining entries of
// both as further named options. Enumeration values are texts (or members,
// stored as text), "model_id" a text or an inference::ModelId object, each
// optional one may be null. TypeError "build_modality_converter() got
// multiple values for keyword argument '<name>'" for a name in both sources,
// "build_modality_converter() missing 1 required positional argument:
// '<name>'" for a missing modality, and for a value of the wrong kind.
ConverterPtr build_modality_converter(core::Options named, core::Options spread = {});

// The selection steps of an audio transcript build.

// The class path for the approach asked for, its canonical approach, the
// provider a legacy approach implies and the model id.
std::string _resolve_transcript_converter_class_ref(const ApproachArg& approach_type,
                                                    const ApproachArg& resolved_approach,
                                                    const std::optional<std::string>& legacy_provider,
                                                    const std::optional<ModelIdArg>& model_id,
                                                    const core::Options& kwargs);
// The preset to build with and a new option mapping with the model id folded
// in: for LM_BASED into "lm_invoker_kwargs" (with the credentials moved
// there), otherwise as "model" and "base_url".
std::pair<std::optional<std::string>, core::Options> _prepare_audio_transcript_kwargs(
    const ModelIdArg& model_id, const std::optional<std::string>& preset, const core::Options& kwargs,
    const ApproachArg& resolved_approach);
std::pair<StrategyArg, std::optional<std::string>> _determine_transcript_build_strategy(
    const std::optional<std::string>& preset, const ConverterRef& converter_class_ref, const core::Options& kwargs);
bool _uses_gemini_kwargs_contract(const core::Options& kwargs);
// TypeError "<Class>.__init__() does not accept argument(s): [...]. Accepted
// arguments: [...]." naming, sorted, the options not in the class's list.
void _validate_kwargs_against_init(const ConverterDescriptor& converter_class, const core::Options& kwargs);

namespace detail {
// Whether the class of an audio class path has been set up.
bool is_loaded(std::string_view path);
}  // namespace detail

}  // namespace quor::multimodal::builder
