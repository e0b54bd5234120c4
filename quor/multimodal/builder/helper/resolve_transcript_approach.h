// Helpers for resolving audio transcription approach types.
//
// Transcription approaches used to be named after a provider; the three
// canonical ones (LM_BASED, ASR, TRANSCRIPT_FETCH) pick the implementation by
// a provider name instead. The tables here map each older name to its
// canonical approach and the provider it implies. Built once, never changed:
// safe to read from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quor/core/str_enum.h"
#include "quor/multimodal/builder/helper/ordered_table.h"
#include "quor/multimodal/constants.h"

namespace quor::multimodal::builder::helper {

using ApproachArg = core::EnumArg<ModalityConverterApproach>;

template <class V>
using ApproachTable = OrderedTable<ModalityConverterApproach, V>;

extern const ApproachTable<ModalityConverterApproach> LEGACY_TRANSCRIPT_APPROACH_TO_CANONICAL;
extern const ApproachTable<std::string_view> LEGACY_TRANSCRIPT_APPROACH_PROVIDERS;

inline constexpr std::string_view DEFAULT_ASR_PROVIDER = "qwen";
inline constexpr std::string_view DEFAULT_LM_PROVIDER = "default";
inline constexpr std::string_view DEFAULT_TRANSCRIPT_FETCH_PROVIDER = "youtube";

// Older names, kept for callers; the library reads none of them.
inline const ApproachTable<std::string_view>& LEGACY_TRANSCRIPT_APPROACH_PROVIDER_PRESETS =
    LEGACY_TRANSCRIPT_APPROACH_PROVIDERS;
inline constexpr std::string_view DEFAULT_ASR_PROVIDER_PRESET = DEFAULT_ASR_PROVIDER;
inline constexpr std::string_view DEFAULT_LM_PROVIDER_PRESET = DEFAULT_LM_PROVIDER;
inline constexpr std::string_view DEFAULT_TRANSCRIPT_FETCH_PROVIDER_PRESET = DEFAULT_TRANSCRIPT_FETCH_PROVIDER;

// The canonical approach and the effective provider of `approach_type`: an
// older name gives its canonical approach and `provider` when given (an
// empty text counts), else the provider it implies. Any other value, known
// or not, comes back unchanged with `provider`. Raises nothing.
std::pair<ApproachArg, std::optional<std::string>> resolve_transcript_approach(
    const ApproachArg& approach_type, std::optional<std::string> provider = std::nullopt);

}  // namespace quor::multimodal::builder::helper
