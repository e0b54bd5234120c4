#include "quor/pipeline/lm_based_router.h"

#include <algorithm>
#include <cstdlib>

#include "quor/core/exceptions.h"
#include "quor/core/logging.h"
#include "quor/core/text.h"
#include "quor/inference/builder/build_lm_invoker.h"

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quor::pipeline {
namespace {

constexpr const char* kAnswerInstruction = "Answer with one label only.";

core::Logger& logger() {
  static const auto log = core::LoggerManager().get_logger("quor.pipeline.lm_based_router");
  return *log;
}

std::vector<std::string> label_names(const std::vector<RouteLabel>& labels) {
  std::vector<std::string> names;
  for (const auto& l : labels) names.push_back(l.label);
  return names;
}

std::string system_prompt(const std::vector<RouteLabel>& labels) {
  std::string prompt = "You sort images into categories. The categories, each a label and what it covers:\n";
  for (const auto& l : labels) prompt += "- " + l.label + ": " + l.description + "\n";
  prompt += "Reply with exactly one of these labels, written as above, and nothing else.";
  return prompt;
}

std::vector<RouteLabel> domain_specific_labels() {
  return {{"general_image", "photographs, illustrations and any image that fits no other label"},
          {"engineering_diagram", "engineering and technical drawings, schematics, blueprints and circuit diagrams"},
          {"healthcare_x_ray", "medical X-ray radiographs"},
          {"healthcare_mri_ct_scan", "medical MRI or CT scan slices"},
          {"diagram", "flowcharts, process, sequence and architecture diagrams of boxes joined by arrows"},
          {"organizational_chart", "organisation charts: people, roles or teams in a reporting hierarchy"}};
}

bool is_word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool is_trimmed(char c) {
  return c == '"' || c == '\'' || c == '`' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_trimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_trimmed(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

namespace detail {

std::optional<std::string> label_in_reply(std::string_view reply, const std::vector<RouteLabel>& labels) {
  const std::string lowered = core::ascii_lower(reply);
  std::string_view text = trim(lowered);
  if (!text.empty() && text.back() == '.') text = trim(text.substr(0, text.size() - 1));
  for (const auto& l : labels) {
    if (text == l.label) return l.label;
  }
  std::optional<std::string> first;
  std::size_t first_at = std::string::npos;
  for (const auto& l : labels) {
    for (std::size_t at = lowered.find(l.label); at != std::string::npos; at = lowered.find(l.label, at + 1)) {
      const bool starts = at == 0 || !is_word_char(lowered[at - 1]);
      const std::size_t end = at + l.label.size();
      const bool ends = end == lowered.size() || !is_word_char(lowered[end]);
      if (starts && ends) {
        if (at < first_at) {
          first_at = at;
          first = l.label;
        }
        break;
      }
    }
  }
  return first;
}

}  // namespace detail

LMBasedRouter::LMBasedRouter(std::vector<RouteLabel> labels, std::string default_route,
                             inference::LMInvokerPtr lm_invoker)
    : BaseRouter(label_names(labels), std::move(default_route)),
      labels_(std::move(labels)),
      lm_invoker_(std::move(lm_invoker)),
      system_prompt_(system_prompt(labels_)) {
  if (!lm_invoker_) throw core::ValueError("LMBasedRouter needs an LM invoker");
}

std::shared_ptr<LMBasedRouter> LMBasedRouter::from_preset(std::string_view modality, std::string_view preset_name) {
  detail::check_router_preset("LMBasedRouter", modality, preset_name, {"domain_specific"});
  const char* configured = std::getenv("DEFAULT_ROUTER_LM_MODEL_ID");
  const std::string model_id = configured != nullptr && *configured != '\0' ? configured : DEFAULT_ROUTER_LM_MODEL;
  return std::make_shared<LMBasedRouter>(domain_specific_labels(), "general_image", inference::build_lm_invoker(model_id));
}

core::Task<std::string> LMBasedRouter::route(inference::AttachmentPtr attachment) {
  if (!attachment) throw core::ValueError("LMBasedRouter.route needs an image attachment");
  std::vector<inference::Message> messages;
  messages.push_back({inference::MessageRole::SYSTEM, {core::Value(system_prompt_)}});
  messages.push_back({inference::MessageRole::USER,
                      {inference::attachment_value(std::move(attachment)), core::Value(kAnswerInstruction)}});
  inference::LMOutput output = co_await lm_invoker_->invoke(std::move(messages));
  if (std::optional<std::string> label = detail::label_in_reply(output.text, labels_)) co_return *label;
  logger().warning("The router model answered no known label (%r); using the default route %r", output.text.substr(0, 200),
                   default_route());
  co_return default_route();
}

}  // namespace quor::pipeline
