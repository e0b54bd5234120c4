#include "models.h"

#include <string>
#include <utility>

#include "media_steps.h"
#include "quor/core/endpoint.h"
#include "quor/inference/schema/model_id.h"
#include "quor/multimodal/builder/helper/build_converter_strategy.h"
#include "quor/multimodal/builder/modality_converter_builder.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/preset.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"
#include "quor/multimodal/utils/media_profiler.h"
#include "result_json.h"

namespace quor::cli {

namespace {

using multimodal::modality_converter::BaseModalityConverter;
using ConverterPtr = std::shared_ptr<BaseModalityConverter>;

ConverterPtr image_captioner(const CommandLine& line) {
  core::Mapping invoker_options{{"model_id", line.model}};
  return multimodal::modality_converter::image_to_text::image_to_caption::LMBasedImageToCaption::from_preset(
      core::Value("default"), &invoker_options);
}

// The Whisper class takes its key only as an option. The key of the
// environment goes only with an id that names no server, so it reaches only
// OPENAI_BASE_URL or the public API.
void add_environment_key(const std::string& model_id, core::Mapping& options) {
  if (inference::ModelId::from_string(model_id).provider == inference::ModelProvider::OPENAI)
    if (auto key = core::env_value({"OPENAI_API_KEY"})) options.set("api_key", std::move(*key));
}

ConverterPtr transcriber(const CommandLine& line) {
  namespace builder = multimodal::builder;
  const inference::ModelId model_id = inference::ModelId::from_string(line.model);
  builder::ConverterBuildParams params{
      .source_modality = multimodal::Modality::AUDIO,
      .target_modality = multimodal::Modality::TEXT,
      .task_type = multimodal::ModalityConverterTask::TRANSCRIPT,
      .approach_type = builder::ApproachArg(builder::helper::determine_transcript_approach(model_id)),
      .model_id = builder::ModelIdArg(line.model),
  };
  add_environment_key(line.model, params.kwargs);
  return builder::build_modality_converter(params);
}

// The LM video captioner; with a transcriber, the hybrid "e2e_audio_driven"
// captioner with the LM captioner as its video captioner.
ConverterPtr video_captioner(const CommandLine& line) {
  namespace video_to_caption = multimodal::modality_converter::video_to_text::video_to_caption;
  namespace hybrid = video_to_caption::hybrid_video_to_caption;
  core::Mapping invoker_options{{"model_id", line.model}};
  auto captioner = video_to_caption::LMBasedVideoToCaption::from_preset("default", &invoker_options);
  if (!line.transcriber) return captioner;
  core::Mapping transcriber_kwargs{{"model_id", *line.transcriber}};
  add_environment_key(*line.transcriber, transcriber_kwargs);
  core::Options options{{"transcriber_kwargs", std::move(transcriber_kwargs)}};
  const hybrid::preset::HybridPresetConfig overrides{.video_captioner = std::move(captioner)};
  return hybrid::HybridVideoToCaption::from_preset<>(hybrid::HybridPreset::E2E_AUDIO_DRIVEN, std::move(options),
                                                     overrides);
}

// Checks the model id, reads the input (a video's audio, as WAV, when
// `audio_of_video`), builds the converter and converts.
core::Task<core::Json> run_model_command(CommandLine line, const Progress& progress,
                                         ConverterPtr (*make_converter)(const CommandLine&), std::string_view what,
                                         bool audio_of_video = false) {
  check_model_id(line.model);
  if (line.transcriber) check_model_id(*line.transcriber, "--transcriber");
  auto reading = read_input(line.input, progress);
  core::Bytes media = co_await std::move(reading);
  if (audio_of_video &&
      multimodal::utils::base_profile(multimodal::utils::profile_media(core::Value(media))).modality == "video") {
    const auto video = inference::Attachment::from_bytes(std::move(media));
    auto extracting = extract_audio(video, "wav", progress);
    const auto audio = co_await std::move(extracting);
    if (!audio) throw core::ValueError("the video has no audio track");
    media = audio->data;
  }
  const ConverterPtr converter = make_converter(line);

  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto step = progress.begin(executor, what);
  core::Value source(std::move(media));
  auto converting = converter->convert(std::move(source), {});
  const multimodal::schema::TextResult result = co_await std::move(converting);
  step.done();
  co_return result_json(result);
}

}  // namespace

void check_model_id(std::string_view model_id, std::string_view option) {
  inference::ModelId parsed;
  try {
    parsed = inference::ModelId::from_string(model_id);
  } catch (const core::ValueError& e) {
    throw UsageError(e.what());
  }
  for (std::string_view provider : {inference::ModelProvider::OPENAI, inference::ModelProvider::OPENAI_CHAT_COMPLETIONS,
                                    inference::ModelProvider::GOOGLE})
    if (parsed.provider == provider) return;
  throw UsageError(std::string(option) + " takes an openai/, openai-chat-completions/ or google/ model id");
}

core::Task<core::Json> run_caption_image(CommandLine line, const Progress& progress) {
  return run_model_command(std::move(line), progress, image_captioner, "captioning the image");
}

core::Task<core::Json> run_transcribe(CommandLine line, const Progress& progress) {
  return run_model_command(std::move(line), progress, transcriber, "transcribing", true);
}

core::Task<core::Json> run_caption_video(CommandLine line, const Progress& progress) {
  return run_model_command(std::move(line), progress, video_captioner, "captioning the video");
}

}  // namespace quor::cli
