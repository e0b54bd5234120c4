// The abstract video captioner: the caption pipeline around a subclass's
// _get_captions hook, its postprocessor chain and the time denormalisation.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/modality_converter/postprocessor.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_text.h"
#include "quor/multimodal/schema/caption.h"
#include "quor/multimodal/utils/media_utils.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption {

// A step over the caption metadata, given as a VideoCaptionMetadata object
// Value (shared: a change in place is seen by the next step). It answers the
// next metadata object, or nothing (nullopt or null) to keep the current one;
// any other value is a wrong result. Plain and coroutine steps may be mixed.
using Postprocessor = BasicPostprocessor<core::Value>;

// Converts every segment, keyframe and transcript time of `metadata` from
// MM.SS to seconds, in place, and returns `metadata`. No guard: applied twice
// it converts twice.
core::VideoCaptionMetadata& denormalize_video_caption_metadata(core::VideoCaptionMetadata& metadata);
// The built-in postprocessor, "denormalize_video_caption_metadata": always the
// same object, recognised by identity. A wrapper of it is a caller's step.
const Postprocessor& denormalize_video_caption_metadata_postprocessor();

// Whether the container probe behind the duration read (libavformat) can be
// used: true when linked, false while core::ScopedUnavailablePackages names
// "libavformat".
bool _METADATA_PROBE_AVAILABLE();

// The caption pipeline shared by every video captioner. A conversion writes
// nothing to the instance; the stored chain and flag are guarded, so
// reconfiguring while conversions run affects only later runs.
class BaseVideoToCaption : public BaseVideoToText {
 public:
  // The stored chain, a copy.
  std::vector<Postprocessor> postprocessors() const;
  void set_postprocessors(std::vector<Postprocessor> postprocessors);

  // Deprecated switch of the built-in postprocessor (no warning is emitted).
  // The setter appends the built-in when true and it is missing, and drops
  // every occurrence when false or absent.
  std::optional<bool> denormalize_time() const;
  void set_denormalize_time(std::optional<bool> value);

  // Whether denormalize_time is on.
  bool denormalizes_time() const { return denormalize_time().value_or(false); }

  // A non-blank summary, or else any non-blank segment caption.
  static bool _has_caption_text(const core::VideoCaptionMetadata& video_caption_metadata);

 protected:
  // `class_name` names the concrete class, whose logger receives the one
  // warning "Ignoring unknown keyword arguments: a, b." for options other
  // than "transform" (a transform_value), "postprocessors" (a
  // postprocessors_value) and "denormalize_time" (bool or null). TypeError
  // for a value of the wrong kind under those three.
  BaseVideoToCaption(std::string_view class_name, core::Options options);

  // The stored chain for a caller's list (copied; absent: the built-in alone)
  // and flag (only an explicit false removes the built-in).
  static std::vector<Postprocessor> _resolve_postprocessors(const std::optional<std::vector<Postprocessor>>& postprocessors,
                                                            std::optional<bool> denormalize_time);
  // The chain to run now: the stored one with the built-in appended or
  // removed as the flag reads; a built-in listed more than once runs only
  // at its first place.
  std::vector<Postprocessor> _active_postprocessors() const;

  // The caption pipeline. Options read: the Caption fields (older names
  // included), "delete_multimodal_context" / "delete_attachments_context"
  // (default true: the record's context is emptied after captioning) and
  // "video_duration" (dropped: the probed duration is what _get_captions
  // gets). All others reach _get_captions unchanged. Returns the summary,
  // tag "caption" and the dumped metadata with "video_duration" last.
  core::Task<schema::TextResult> _convert(core::Value source, core::Options options) override;

  // The media of a string source through utils::get_media_binary (images and
  // videos admitted). A ValueError becomes MediaInputInvalidError (stage
  // "source_read", "error_type" its class); the library's own errors and
  // every other failure pass unchanged.
  static core::Task<utils::MediaBinary> _load_video_source(core::Value source);
  // The caption options record, or a MediaOperationConfigError naming the
  // first problem.
  schema::Caption _build_caption_data(const core::Value& source, const core::Options& kwargs) const;
  exceptions::MediaOperationConfigError _caption_config_error(const core::Value& source, std::string parameter,
                                                              std::string next_step) const;

  // Runs the active chain in order. Library errors pass; other errors become
  // MediaUnexpectedOperationError; a wrong result type is
  // _postprocessor_return_type_error's error; nothing logs a warning and
  // keeps the current metadata. Cancellation passes.
  core::Task<core::VideoCaptionMetadata> _run_postprocessors(core::VideoCaptionMetadata video_caption_metadata,
                                                             core::Value source) const;
  // MediaUnexpectedOperationError for the built-in, MediaOperationConfigError
  // for a caller's step; returned, not raised.
  static std::exception_ptr _postprocessor_return_type_error(const Postprocessor& postprocessor,
                                                             const std::string& name, const core::Value& processed,
                                                             const core::Mapping& debug_info);

  // The "no caption text" result error; returned, not raised.
  exceptions::MediaResultOperationError _no_caption_text_error(const core::Value& source) const;
  // One validated VideoSegment per mapping, in order; the record's
  // ValidationError (or a TypeError for an item that is not a mapping) passes.
  std::vector<core::VideoSegment> _build_segments(const core::List& segments_data) const;
  // The container's duration in seconds from the bytes in memory, or absent
  // (with one debug line, or a warning when the probe failed). Never raises
  // for want of a duration.
  std::optional<double> _get_video_duration_seconds(const inference::Attachment& video_attachment) const;

  // The subclass's captions. Options: "video_duration" (float seconds or
  // null) and the caller's remaining options. Absent when nothing was made.
  virtual core::Task<std::optional<core::VideoCaptionMetadata>> _get_captions(
      inference::AttachmentPtr video_attachment, schema::Caption caption_data, core::Options options) = 0;

 private:
  std::string class_name_;
  mutable std::mutex chain_mutex_;
  std::vector<Postprocessor> postprocessors_;
  std::optional<bool> denormalize_time_;
};

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption
