#include "quor/inference/prompt_builder.h"

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/inference/schema/attachment.h"

namespace quor::inference {
namespace {

constexpr std::string_view kSystemTemplate = "system_template";
constexpr std::string_view kUserTemplate = "user_template";
constexpr std::string_view kKeyDefaults = "key_defaults";

std::string text_option(const core::Value& value, std::string_view name) {
  if (!value.is_str())
    throw core::TypeError(fmt::format("PromptBuilder option '{}' must be str, not {}", name, value.type_name()));
  return value.as_str();
}

}  // namespace

PromptBuilder::PromptBuilder(const core::Options& options) { init(options); }

PromptBuilder::PromptBuilder(std::string system_template, std::string user_template,
                             const core::Options& options) {
  for (std::string_view fixed : {kSystemTemplate, kUserTemplate})
    if (options.contains(fixed))
      throw core::TypeError(
          fmt::format("PromptBuilder() got multiple values for keyword argument '{}'", fixed));
  core::Options all = options;
  all.set(std::string(kSystemTemplate), std::move(system_template));
  all.set(std::string(kUserTemplate), std::move(user_template));
  init(all);
}

void PromptBuilder::init(const core::Options& options) {
  for (const auto& [key, value] : options) {
    if (key == kSystemTemplate) {
      system_template_ = text_option(value, key);
    } else if (key == kUserTemplate) {
      user_template_ = text_option(value, key);
    } else if (key == kKeyDefaults) {
      if (value.is_mapping()) {
        key_defaults_ = value.as_mapping();
      } else if (!value.is_none()) {
        throw core::TypeError(fmt::format("PromptBuilder option 'key_defaults' must be dict, not {}",
                                          value.type_name()));
      }
    } else {
      throw core::TypeError(fmt::format("PromptBuilder() got an unexpected keyword argument {}",
                                        core::py_repr(core::Value(key))));
    }
  }
  for (const std::string* tmpl : {&system_template_, &user_template_})
    for (auto& field : core::template_fields(*tmpl)) prompt_key_set_.insert(std::move(field));
}

std::vector<Message> PromptBuilder::format(const core::Mapping& variables,
                                           const core::List& extra_contents) const {
  core::Mapping values;
  std::vector<std::string> missing;
  for (const auto& key : prompt_key_set_) {
    if (const core::Value* v = variables.find(key)) {
      values.set(key, *v);
    } else if (const core::Value* d = key_defaults_.find(key)) {
      values.set(key, *d);
    } else {
      missing.push_back(core::py_repr(core::Value(key)));
    }
  }
  if (!missing.empty())
    throw core::ValueError(fmt::format("Missing value for prompt key(s): {}", core::join(missing, ", ")));

  std::vector<Message> messages;
  if (!system_template_.empty())
    messages.push_back({MessageRole::SYSTEM, {core::format_template(system_template_, values)}});
  if (!user_template_.empty() || !extra_contents.empty()) {
    Message user{MessageRole::USER, {}};
    if (!user_template_.empty()) user.contents.emplace_back(core::format_template(user_template_, values));
    for (const auto& item : extra_contents) {
      if (!item.is_str() && !item.is<Attachment>())
        throw core::TypeError("extra_contents items must be str or Attachment, not " + item.type_name());
      user.contents.push_back(item);
    }
    messages.push_back(std::move(user));
  }
  return messages;
}

}  // namespace quor::inference
