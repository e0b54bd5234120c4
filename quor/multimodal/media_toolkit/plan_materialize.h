// What the plan-then-materialise components (segmenters, keyframe
// extractors) share: one input attachment, its plans materialised strictly in
// order, and every output's metadata checked against the plan record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/media_toolkit/media_toolkit.h"

namespace quor::multimodal::media_toolkit::detail {

// The single attachment `input` holds; TypeError "{component} plans one
// attachment at a time, got a list. Use process_batch for several." for a list.
inference::AttachmentPtr single_planned_input(const MediaToolkit& component, MediaValue input);

template <class Component, class Plan>
using MaterializeStep = core::Task<inference::AttachmentPtr> (Component::*)(inference::AttachmentPtr, Plan,
                                                                            std::int64_t);

// Awaits `materialize` on `component` for each plan with its zero-based
// position, each after the previous one finished; the first failure
// propagates and drops the outputs so far.
template <class Component, class Plan>
core::Task<std::vector<inference::AttachmentPtr>> materialize_in_order(Component& component,
                                                                       inference::AttachmentPtr attachment,
                                                                       std::vector<Plan> plans,
                                                                       MaterializeStep<Component, Plan> materialize) {
  std::vector<inference::AttachmentPtr> outputs;
  outputs.reserve(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    inference::AttachmentPtr output =
        co_await (component.*materialize)(attachment, std::move(plans[i]), static_cast<std::int64_t>(i));
    outputs.push_back(std::move(output));
  }
  co_return outputs;
}

// Validates the metadata of each output (one attachment or a list, in order)
// as a Plan record; the first ValidationError propagates. An attachment's
// metadata is always a mapping, so only the record's own rules can refuse
// it. A null output is a TypeError.
template <class Plan>
void check_output_metadata(const MediaValue& outputs) {
  auto check = [](const inference::AttachmentPtr& output) {
    if (!output) throw core::TypeError("Expected an Attachment output, got None");
    Plan::model_validate(core::Value(output->metadata));
  };
  if (const auto* items = std::get_if<std::vector<inference::AttachmentPtr>>(&outputs)) {
    for (const inference::AttachmentPtr& item : *items) check(item);
  } else {
    check(std::get<inference::AttachmentPtr>(outputs));
  }
}

}  // namespace quor::multimodal::media_toolkit::detail
