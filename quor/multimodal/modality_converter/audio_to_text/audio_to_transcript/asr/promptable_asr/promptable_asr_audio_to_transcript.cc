#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/promptable_asr_audio_to_transcript.h"

#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/language.h"
#include "quor/core/text.h"
#include "quor/core/warnings.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr {
namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

bool is_number(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

PromptComponents render_builder(const inference::PromptBuilder& builder, const core::Mapping& context) {
  std::vector<std::string> system_parts, user_parts;
  for (const auto& message : builder.format(context)) {
    std::vector<std::string> texts;
    for (const auto& item : message.contents)
      if (item.is_str()) texts.push_back(item.as_str());
    std::string text = core::py_strip(join(texts, " "));
    if (text.empty()) continue;
    if (message.role == inference::MessageRole::SYSTEM) {
      system_parts.push_back(std::move(text));
    } else if (message.role == inference::MessageRole::USER) {
      user_parts.push_back(std::move(text));
    }
  }
  return {core::py_strip(join(system_parts, "\n\n")), core::py_strip(join(user_parts, "\n\n"))};
}

}  // namespace

namespace detail {

std::string render_template_leniently(const std::string& tmpl, const core::Mapping& context) {
  core::Mapping values = context;
  for (const auto& name : core::template_fields(tmpl)) {
    if (name.empty() || is_number(name))
      throw core::ValueError("Format string contains positional fields: " + core::py_repr(core::Value(tmpl)));
    if (!values.contains(name)) values[name] = core::Value(std::string());
  }
  return core::format_template(tmpl, values);
}

}  // namespace detail

Prompt PromptableASRBasedAudioToTranscript::prompt() const {
  std::lock_guard lock(mutex_);
  return prompt_;
}

void PromptableASRBasedAudioToTranscript::set_prompt(Prompt prompt) {
  std::lock_guard lock(mutex_);
  prompt_ = std::move(prompt);
}

void PromptableASRBasedAudioToTranscript::set_prompt_context(const std::optional<core::Mapping>& prompt_context) {
  PromptComponents rendered = _resolve_prompt_components(prompt_context);
  std::lock_guard lock(mutex_);
  resolved_ = std::move(rendered);
}

void PromptableASRBasedAudioToTranscript::set_prompt_context(const core::Mapping& prompt_context) {
  set_prompt_context(std::optional<core::Mapping>(prompt_context));
}

void PromptableASRBasedAudioToTranscript::replace_prompt(std::shared_ptr<inference::PromptBuilder> prompt) {
  set_prompt(Prompt(std::shared_ptr<const inference::PromptBuilder>(std::move(prompt))));
}

void PromptableASRBasedAudioToTranscript::clear_prompt_context() {
  std::lock_guard lock(mutex_);
  resolved_.reset();
}

std::optional<PromptComponents> PromptableASRBasedAudioToTranscript::_resolved_prompt_components() const {
  std::lock_guard lock(mutex_);
  return resolved_;
}

PromptComponents PromptableASRBasedAudioToTranscript::_resolve_prompt_components(
    const std::optional<core::Mapping>& prompt_context) const {
  Prompt current = prompt();
  if (std::holds_alternative<std::monostate>(current)) return {};
  const core::Mapping context = prompt_context.value_or(core::Mapping{});
  if (const auto* text = std::get_if<std::string>(&current)) {
    if (text->empty()) return {};
    return {"", core::py_strip(detail::render_template_leniently(*text, context))};
  }
  const auto& builder = std::get<std::shared_ptr<const inference::PromptBuilder>>(current);
  if (!builder) return {};
  try {
    return render_builder(*builder, context);
  } catch (const core::ValueError&) {
    return {core::py_strip(detail::render_template_leniently(builder->system_template(), context)),
            core::py_strip(detail::render_template_leniently(builder->user_template(), context))};
  }
}

std::optional<std::string> PromptableASRBasedAudioToTranscript::_request_prompt_text() const {
  std::optional<PromptComponents> cached = _resolved_prompt_components();
  PromptComponents pair = cached ? std::move(*cached) : _resolve_prompt_components();
  std::vector<std::string> parts;
  if (!pair.first.empty()) parts.push_back(pair.first);
  if (!pair.second.empty()) parts.push_back(pair.second);
  if (parts.empty()) return std::nullopt;
  return join(parts, "\n\n");
}

std::optional<std::string> PromptableASRBasedAudioToTranscript::_to_iso(const std::optional<std::string>& lang) const {
  if (!lang || lang->empty()) return std::nullopt;
  core::check_optional_packages(std::string(LANGUAGE_LOOKUP_MODULE), "audio");
  auto code = core::language_code_from_name(*lang);
  if (!code) _logger().debug("Failed to convert language '%s' to ISO 639-1 code", *lang);
  return code;
}

void _warn_deprecated_string_prompt() {
  static const auto notice = core::deprecated(
      core::DeprecationInfo{"0.3.36", "0.4.0", "0.3.36", "Passing prompt as str is deprecated. Use PromptBuilder instead."},
      "_warn_deprecated_string_prompt", [] {});
  notice();
}

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr
