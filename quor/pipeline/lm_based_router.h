// A router that asks a multimodal language model which label fits an image.
// One instance may serve concurrent route calls: it never changes after
// construction, and its invoker serves several requests at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/inference/lm_invoker/lm_invoker.h"
#include "quor/pipeline/router.h"

namespace quor::pipeline {

struct RouteLabel {
  std::string label;
  std::string description;  // one line
};

class LMBasedRouter : public BaseRouter {
 public:
  // ValueError when the default is not a label or `lm_invoker` is null.
  LMBasedRouter(std::vector<RouteLabel> labels, std::string default_route, inference::LMInvokerPtr lm_invoker);

  // Preset "domain_specific" for modality "image": six labels, default
  // "general_image". The model is DEFAULT_ROUTER_LM_MODEL_ID, read now, else
  // DEFAULT_ROUTER_LM_MODEL; its invoker is built now, sending nothing.
  // ValueError naming another modality or preset.
  static std::shared_ptr<LMBasedRouter> from_preset(std::string_view modality, std::string_view preset_name);

  const std::vector<RouteLabel>& labels() const noexcept { return labels_; }
  const inference::LMInvokerPtr& lm_invoker() const noexcept { return lm_invoker_; }

  // One request: a system prompt listing each label with its description,
  // then the image and "Answer with one label only.". The reply names the
  // label (see detail::label_in_reply); one that names none gives the default
  // route with a warning. Invoker errors pass through.
  core::Task<std::string> route(inference::AttachmentPtr attachment) override;

 private:
  const std::vector<RouteLabel> labels_;
  const inference::LMInvokerPtr lm_invoker_;
  const std::string system_prompt_;
};

namespace detail {
// The label a reply names: the reply itself, lower-cased and trimmed of
// blanks, quotes, backticks and a final full stop, when it is a label; else
// the label that occurs first in it as a whole word; else nullopt.
std::optional<std::string> label_in_reply(std::string_view reply, const std::vector<RouteLabel>& labels);
}  // namespace detail

}  // namespace quor::pipeline
