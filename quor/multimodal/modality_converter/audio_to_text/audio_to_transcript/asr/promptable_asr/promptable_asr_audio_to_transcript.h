// The base of the speech-recognition converters whose service takes a text
// prompt: it renders a plain-text or PromptBuilder prompt into a (system
// text, user text) pair, optionally filled from a prompt context, and can
// cache that pair for later requests. The prompt and the cache are guarded,
// so one instance may serve several threads and coroutines at once. A
// conversion takes the cached pair before it first suspends, so coroutines
// on one thread that each set a context and then convert each send their
// own; threads that interleave set_prompt_context and convert can still
// swap them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "quor/core/value.h"
#include "quor/inference/prompt_builder.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/audio_to_text/prompt_context_aware.h"
#include "quor/multimodal/modality_converter/audio_to_text/prompt_replaceable.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr {

// Component name of the optional "audio" extra that the Whisper converter uses.
inline constexpr std::string_view OPENAI_CLIENT_MODULE = "openai";

// Absent, a plain text (deprecated) or a shared prompt builder.
using Prompt = std::variant<std::monostate, std::string, std::shared_ptr<const inference::PromptBuilder>>;
// (system text, user text).
using PromptComponents = std::pair<std::string, std::string>;

class PromptableASRBasedAudioToTranscript : public ASRBasedAudioToTranscript,
                                            public PromptContextAware,
                                            public PromptReplaceable {
 public:
  // The prompt that guides transcription. Replacing it leaves a cached pair
  // in place: it reaches requests after clear_prompt_context or the next
  // set_prompt_context.
  Prompt prompt() const;
  void set_prompt(Prompt prompt);
  // set_prompt with the builder.
  void replace_prompt(std::shared_ptr<inference::PromptBuilder> prompt) override;

  // Renders the prompt with `prompt_context` (an empty or absent one counts
  // as no context) and caches the pair. A rendering error (ValueError for a
  // malformed template) keeps the earlier pair.
  void set_prompt_context(const std::optional<core::Mapping>& prompt_context = std::nullopt);
  void set_prompt_context(const core::Mapping& prompt_context) override;
  // Drops the cached pair: every request then renders the prompt afresh.
  void clear_prompt_context();

  // The cached pair, when one is set.
  std::optional<PromptComponents> _resolved_prompt_components() const;

  // The pair the prompt renders to with `prompt_context`; changes nothing.
  // A PromptBuilder whose format raises ValueError falls back to rendering
  // its two templates leniently; other errors pass.
  PromptComponents _resolve_prompt_components(const std::optional<core::Mapping>& prompt_context = std::nullopt) const;

 protected:
  PromptableASRBasedAudioToTranscript() = default;

  // The text a request carries: the cached pair, else the prompt rendered
  // now without a context; its non-empty texts, system first, joined by a
  // blank line. Absent when both are empty.
  std::optional<std::string> _request_prompt_text() const;

  // The language code of a language name ("english" -> "en") in any letter
  // case; absent for an absent or empty name, and for a name the lookup
  // does not know (logged at debug level).
  std::optional<std::string> _to_iso(const std::optional<std::string>& lang) const;

 private:
  PromptComponents resolve_locked(const Prompt& prompt, const core::Mapping& context) const;

  mutable std::mutex mutex_;
  Prompt prompt_{};
  std::optional<PromptComponents> resolved_{};
};

// Emits the deprecation warning for a plain-text prompt ("Passing prompt as
// str is deprecated. Use PromptBuilder instead.").
void _warn_deprecated_string_prompt();

namespace detail {

// `tmpl` with each named field filled from `context` (py_str of the value;
// "" for a name the context lacks). "{{" and "}}" are literal braces; a stray
// brace, an empty field or a numbered field is a ValueError.
std::string render_template_leniently(const std::string& tmpl, const core::Mapping& context);

}  // namespace detail

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr
