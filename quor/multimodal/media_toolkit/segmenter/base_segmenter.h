// The abstract segmenter: plans time windows over one video or audio
// attachment, then turns each window into an attachment of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/media_toolkit/class_descriptor.h"
#include "quor/multimodal/media_toolkit/composite_mixin.h"
#include "quor/multimodal/media_toolkit/media_toolkit.h"

namespace quor::multimodal::media_toolkit::segmenter {

// A subclass supplies _segment (plans, without touching media bytes) and
// _materialize (one output per plan, whose metadata is a mapping that reads as
// a Segment, normally the plan's own fields). process plans, materialises the
// plans one after another and checks every output once, after the last.
//
// Overlapping calls on one event loop are fine as long as a subclass reads
// its per-call state before it first suspends; several threads at once are
// not (the nested-processor cache is unlocked).
class BaseSegmenter : public CompositeMediaMixin, public virtual MediaToolkit {
 public:
  using CompositeMediaMixin::build_from_registry;
  static const ClassDescriptor& descriptor();

  // {"video/*", "audio/*"}.
  const std::vector<std::string>& supported_mimetypes() const override;

  // The MIME check, then _segment's plans as it returned them.
  core::Task<std::vector<core::Segment>> segment(inference::AttachmentPtr attachment);
  // The MIME check, then _materialize's output, unchecked.
  core::Task<inference::AttachmentPtr> materialize(inference::AttachmentPtr attachment, core::Segment segment,
                                                   std::int64_t segment_index = 0);
  // Returns `attachment` itself (the same attachment or list) once the
  // metadata of each output, in order, validates as a Segment; the first
  // ValidationError propagates. Metadata is never null here, so the check is
  // the record's own validation.
  MediaValue output_validator(MediaValue attachment) const;

 protected:
  BaseSegmenter() {}

  // One attachment (TypeError for a list) and no option but "process_config",
  // which is never read (TypeError naming any other), both checked before
  // planning; returns one output per plan, in plan order.
  core::Task<MediaValue> _process(MediaValue attachment, core::Options options) override;
  // The plans of the attachment. The base body throws NotImplementedError
  // with an empty message.
  virtual core::Task<std::vector<core::Segment>> _segment(inference::AttachmentPtr attachment) = 0;
  // The output of plan number `segment_index`. The base body throws
  // NotImplementedError with an empty message.
  virtual core::Task<inference::AttachmentPtr> _materialize(inference::AttachmentPtr attachment, core::Segment segment,
                                                            std::int64_t segment_index) = 0;
};

}  // namespace quor::multimodal::media_toolkit::segmenter
