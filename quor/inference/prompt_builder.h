// Fills a system and a user template ({name} placeholders, {{ and }} for
// literal braces) with prompt variables and returns the ordered messages.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "quor/core/value.h"
#include "quor/inference/schema/message.h"

namespace quor::inference {

class PromptBuilder {
 public:
  // Named options: "system_template", "user_template" (texts, default empty)
  // and "key_defaults" (mapping of variable defaults). Any other option, or
  // an option of the wrong type, is a TypeError naming it. Pass a Mapping,
  // not a bare braced list, which would also fit the two-template form.
  explicit PromptBuilder(const core::Options& options = {});
  // The two templates given directly; `options` repeating either is a
  // TypeError (an option given twice).
  PromptBuilder(std::string system_template, std::string user_template,
                const core::Options& options = {});

  const std::string& system_template() const noexcept { return system_template_; }
  const std::string& user_template() const noexcept { return user_template_; }
  const core::Mapping& key_defaults() const noexcept { return key_defaults_; }
  // The variable names both templates use.
  const std::set<std::string>& prompt_key_set() const noexcept { return prompt_key_set_; }

  // The system message (when its template is not empty), then the user
  // message: the filled user template followed by `extra_contents` in order
  // (texts and attachments). A variable neither given nor defaulted is a
  // ValueError listing the missing names; variables no template uses are
  // ignored.
  std::vector<Message> format(const core::Mapping& variables,
                              const core::List& extra_contents = {}) const;

 private:
  void init(const core::Options& options);

  std::string system_template_;
  std::string user_template_;
  core::Mapping key_defaults_;
  std::set<std::string> prompt_key_set_;
};

}  // namespace quor::inference
