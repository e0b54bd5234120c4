// Small recording components for the hybrid flow tests: each records what
// it was handed and answers from a script, so a test can assert on the calls
// a flow makes without a model behind it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/media_toolkit/media_toolkit.h"
#include "quor/multimodal/media_toolkit/segmenter/base_segmenter.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/prompt_context_aware.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/image_to_caption.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/video_to_caption.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::testing {

// One convert call as the component saw it.
struct CaptionCall {
  core::Bytes source;
  core::Options options;
  // The attachments and texts of its "multimodal_context", file name or text.
  std::vector<std::string> context_names() const {
    std::vector<std::string> names;
    if (const core::Value* context = options.find("multimodal_context"))
      for (const auto& item : context->as_list()) {
        if (auto attachment = inference::as_attachment(item)) names.push_back(attachment->filename);
        else names.push_back(item.is_str() ? item.as_str() : item.type_name());
      }
    return names;
  }
};

using CaptionScript = std::function<schema::TextResult(std::size_t call_index, const CaptionCall& call)>;

// A transcript line in English.
inline core::AudioTranscript said(std::string text, double start, double end) {
  return {std::move(text), start, end, "en"};
}

inline schema::TextResult caption_answer(std::string text, core::Value metadata = {}) {
  return schema::TextResult{.result = std::move(text), .tag = "caption", .metadata = std::move(metadata)};
}

// A video captioner whose convert records the call and answers `script`
// (default: the summary "video caption N" for the N-th call, from 0).
class RecordingVideoCaptioner : public BaseVideoToCaption {
 public:
  explicit RecordingVideoCaptioner(CaptionScript script = {})
      : BaseVideoToCaption("RecordingVideoCaptioner", {}), script_(std::move(script)) {}

  core::Task<schema::TextResult> convert(core::Value source, core::Options options) override {
    CaptionCall call{source.as_bytes(), std::move(options)};
    const std::size_t index = record(call);
    co_return script_ ? script_(index, call) : caption_answer("video caption " + std::to_string(index));
  }
  std::vector<CaptionCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 protected:
  core::Task<std::optional<core::VideoCaptionMetadata>> _get_captions(inference::AttachmentPtr, schema::Caption,
                                                                      core::Options) override {
    co_return std::nullopt;
  }

 private:
  std::size_t record(CaptionCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return calls_.size() - 1;
  }
  CaptionScript script_;
  mutable std::mutex mutex_;
  std::vector<CaptionCall> calls_;
};

// The same for an image captioner (default answer "image caption N").
class RecordingImageCaptioner : public image_to_text::image_to_caption::BaseImageToCaption {
 public:
  explicit RecordingImageCaptioner(CaptionScript script = {}) : script_(std::move(script)) {}

  core::Task<schema::TextResult> convert(core::Value source, core::Options options) override {
    CaptionCall call{source.as_bytes(), std::move(options)};
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      index = calls_.size() - 1;
    }
    co_return script_ ? script_(index, call) : caption_answer("image caption " + std::to_string(index));
  }
  std::vector<CaptionCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 protected:
  core::Task<std::string> _get_captions(core::Bytes, std::optional<std::string>, schema::Caption,
                                        core::Options) override {
    co_return std::string();
  }

 private:
  CaptionScript script_;
  mutable std::mutex mutex_;
  std::vector<CaptionCall> calls_;
};

// A transcriber that records the prompt context and the audio it gets and
// answers `transcripts` (or raises what `fail` gives).
class RecordingTranscriber : public audio_to_text::BaseAudioToText, public audio_to_text::PromptContextAware {
 public:
  explicit RecordingTranscriber(std::vector<core::AudioTranscript> transcripts = {})
      : transcripts(std::move(transcripts)) {}

  void set_prompt_context(const core::Mapping& prompt_context) override { contexts.push_back(prompt_context); }

  std::vector<core::AudioTranscript> transcripts;
  std::function<void()> fail;
  std::vector<core::Mapping> contexts;
  std::vector<core::Bytes> sources;

 protected:
  core::Task<std::vector<core::AudioTranscript>> _convert(core::Value audio_source, core::Options) override {
    sources.push_back(audio_source.as_bytes());
    if (fail) fail();
    co_return transcripts;
  }
};

using MediaScript = std::function<media_toolkit::MediaValue(const inference::AttachmentPtr& input)>;

// A media toolkit component (frame sampler, clipper, extractor) whose
// process records its input and options and answers `script`.
class RecordingProcessor : public virtual media_toolkit::MediaToolkit {
 public:
  static const media_toolkit::ClassDescriptor& descriptor() {
    static const media_toolkit::ClassDescriptor d =
        media_toolkit::describe_class<RecordingProcessor>("tests.hybrid", "RecordingProcessor");
    return d;
  }
  explicit RecordingProcessor(MediaScript script) : MediaToolkit(descriptor()), script(std::move(script)) {}
  explicit RecordingProcessor(core::Options) : RecordingProcessor(MediaScript{}) {}

  core::Task<media_toolkit::MediaValue> process(media_toolkit::MediaValue attachment,
                                               core::Options options = {}) override {
    inference::AttachmentPtr input = std::get<inference::AttachmentPtr>(attachment);
    inputs.push_back(input);
    options_seen.push_back(options);
    co_return script(input);
  }

  MediaScript script;
  std::vector<inference::AttachmentPtr> inputs;
  std::vector<core::Options> options_seen;

 protected:
  core::Task<media_toolkit::MediaValue> _process(media_toolkit::MediaValue attachment, core::Options) override {
    co_return attachment;
  }
};

// A segmenter that answers `script` for the whole video.
class RecordingSegmenter : public media_toolkit::segmenter::BaseSegmenter {
 public:
  static const media_toolkit::ClassDescriptor& descriptor() {
    static const media_toolkit::ClassDescriptor d =
        media_toolkit::describe_class<RecordingSegmenter>("tests.hybrid", "RecordingSegmenter");
    return d;
  }
  explicit RecordingSegmenter(MediaScript script) : MediaToolkit(descriptor()), script(std::move(script)) {}
  explicit RecordingSegmenter(core::Options) : RecordingSegmenter(MediaScript{}) {}

  core::Task<media_toolkit::MediaValue> process(media_toolkit::MediaValue attachment,
                                               core::Options = {}) override {
    ++calls;
    co_return script(std::get<inference::AttachmentPtr>(attachment));
  }

  MediaScript script;
  int calls = 0;

 protected:
  core::Task<std::vector<core::Segment>> _segment(inference::AttachmentPtr) override {
    std::vector<core::Segment> none;
    co_return none;
  }
  core::Task<inference::AttachmentPtr> _materialize(inference::AttachmentPtr attachment, core::Segment,
                                                    std::int64_t) override {
    co_return attachment;
  }
};

// The components of one flow test and the flow context over them, logging
// to the logger named `Logger`.
template <const char* Logger>
struct FlowParts {
  std::shared_ptr<RecordingVideoCaptioner> video = nullptr;
  std::shared_ptr<RecordingImageCaptioner> image = nullptr;
  std::shared_ptr<RecordingSegmenter> segmenter = nullptr;
  std::shared_ptr<RecordingTranscriber> transcriber = nullptr;
  std::shared_ptr<media_toolkit::keyframe_extractor::BaseKeyframeExtractor> keyframes = nullptr;
  std::shared_ptr<ProcessorMap> processors = std::make_shared<ProcessorMap>();

  FlowContextPtr context() const {
    return std::make_shared<FlowContext>(FlowContextOptions{.video_captioner = video,
                                                            .image_captioner = image,
                                                            .segmenter = segmenter,
                                                            .transcriber = transcriber,
                                                            .keyframe_extractor = keyframes,
                                                            .processors = processors,
                                                            .logger = core::LoggerManager().get_logger(Logger)});
  }
};

// An attachment of `data` named `filename` with `metadata`.
inline inference::AttachmentPtr attachment_of(std::string data, std::string filename, std::string mime_type,
                                              core::Mapping metadata = {}) {
  auto a = std::make_shared<inference::Attachment>();
  a->data = core::Bytes::from_view(data);
  a->filename = std::move(filename);
  a->mime_type = std::move(mime_type);
  a->metadata = std::move(metadata);
  return a;
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::testing
