// Captions a whole video with one multimodal language-model request per
// attempt: the video and the caption context go to the model, its JSON
// answer is checked against the video's duration and becomes
// VideoCaptionMetadata.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/request_processor/lm_request_processor.h"
#include "quor/inference/request_processor/uses_lm_mixin.h"
#include "quor/inference/schema/attachment.h"
#include "quor/inference/schema/event_emitter.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/preset_video_to_caption.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/video_to_caption.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption {

// How far a segment may end past the measured video duration.
inline constexpr double _DURATION_TOLERANCE_SECONDS = 1.0;
// Diagnostics of every result error raised while checking an answer.
extern const core::Mapping _RESULT_DEBUG_INFO;

// Only an unusable answer (MediaResultOperationError) is asked again, up to
// max_retries attempts in all, without pause; transport retries are the
// invoker's. One instance may serve concurrent conversions: nothing is
// written while captioning, and max_retries is read once per call.
class LMBasedVideoToCaption : public BaseVideoToCaption, public inference::UsesLM {
 public:
  // Options: "max_retries" (integer, default 2; below 1 a ComponentConfigError
  // raised before anything else is set up; TypeError for a non-integer),
  // then those of BaseVideoToCaption ("transform", "postprocessors",
  // "denormalize_time"; others are warned about once). TypeError for a null
  // request processor.
  explicit LMBasedVideoToCaption(inference::LMRequestProcessorPtr lm_request_processor, core::Options options = {});

  // A captioner of class Self (this class or one derived from it,
  // constructed from an LMRequestProcessor and Options) from the preset's
  // components (see get_preset_video_to_caption) and `options`, which win
  // over the preset's entries ("transform" given as null means no
  // transforms). The library's errors come back with the preset diagnostics
  // added; a ValueError or TypeError becomes preset_error's
  // ComponentConfigError caused by it.
  template <class Self = LMBasedVideoToCaption>
  static std::shared_ptr<Self> from_preset(const std::optional<std::string>& preset_name = "default",
                                           const core::Mapping* lm_invoker_kwargs = nullptr,
                                           const core::Mapping* prompt_builder_kwargs = nullptr,
                                           const core::Options& options = {}) {
    static_assert(std::is_base_of_v<LMBasedVideoToCaption, Self>);
    try {
      VideoCaptionPreset preset = get_preset_video_to_caption(preset_name, lm_invoker_kwargs, prompt_builder_kwargs);
      core::Options merged = merge_preset_options(preset, options);
      return UsesLM::from_lm_components<Self>(std::move(preset.prompt_builder), std::move(preset.lm_invoker),
                                              std::move(merged));
    } catch (...) {
      rethrow_preset_failure(std::current_exception());
    }
  }

  const inference::LMRequestProcessorPtr& lm_request_processor() const noexcept { return lm_request_processor_; }
  // Attempts per caption request. Not checked again after construction: keep it at 1 or more.
  int max_retries() const noexcept { return max_retries_.load(); }
  void set_max_retries(int max_retries) noexcept { max_retries_.store(max_retries); }

 protected:
  // For subclasses: `class_name` names the concrete class's logger.
  LMBasedVideoToCaption(std::string_view class_name, inference::LMRequestProcessorPtr lm_request_processor,
                        core::Options options);

  // "filename" (the attachment's, or a fresh UUID + ".mp4") and the caption
  // fields dumped to plain values, restricted to the prompt builder's
  // variables, in that order.
  core::Mapping _build_prompt_params(const inference::Attachment& video_attachment,
                                     const schema::Caption& caption_data) const;
  // MediaOperationConfigError naming, sorted, the template variables that are
  // neither supplied nor defaulted.
  void _check_prompt_variables(const core::Mapping& prompt_params) const;

  // The answer object of an LMOutput, LMOutputItem, JSON text (read
  // leniently) or mapping; MediaResultOperationError for anything else, or
  // for a video_summary that is not text or segments that are not a list of
  // objects.
  core::Mapping _validate_response(const core::Value& response) const;
  // The metadata of a checked answer: segments validated and time-checked,
  // the summary from the captions when the model gave none. Times stay as
  // the model wrote them. MediaResultOperationError on the first fault.
  core::VideoCaptionMetadata _to_video_caption_metadata(const core::Mapping& response_dict,
                                                        std::optional<double> video_duration) const;
  // Sign, MM.SS form (while denormalize_time is on), order and the duration
  // bound (duration + tolerance) of every segment; raises on the first fault.
  void _validate_segment_times(const std::vector<core::VideoSegment>& segments,
                               std::optional<double> video_duration) const;

  // One request. The library's errors pass with the request diagnostics
  // added; other failures become request_error's error; cancellation passes.
  core::Task<core::Value> _process_request(core::Mapping prompt_params, core::List extra_contents,
                                           inference::EventEmitterPtr event_emitter);
  // Options read: "video_duration" and "event_emitter". Never absent: the
  // metadata, or the last attempt's MediaResultOperationError itself, or the
  // first other error.
  core::Task<std::optional<core::VideoCaptionMetadata>> _get_captions(inference::AttachmentPtr video_attachment,
                                                                      schema::Caption caption_data,
                                                                      core::Options options) override;

 private:
  static core::Options base_options(const core::Options& options);
  static core::Options merge_preset_options(const VideoCaptionPreset& preset, const core::Options& options);
  [[noreturn]] static void rethrow_preset_failure(std::exception_ptr error);

  inference::LMRequestProcessorPtr lm_request_processor_;
  std::atomic<int> max_retries_;
};

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption
