#include "models.h"

#include <cmath>
#include <string>
#include <utility>

#include "media_steps.h"
#include "quor/core/endpoint.h"
#include "quor/core/exceptions.h"
#include "quor/core/mime.h"
#include "quor/core/retry.h"
#include "quor/inference/schema/model_id.h"
#include "quor/multimodal/builder/helper/build_converter_strategy.h"
#include "quor/multimodal/builder/modality_converter_builder.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/preset.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/multimodal/utils/media_profiler.h"
#include "quor/multimodal/utils/preset_utils.h"
#include "result_json.h"

namespace quor::cli {

namespace {

using multimodal::modality_converter::BaseModalityConverter;
using ConverterPtr = std::shared_ptr<BaseModalityConverter>;
using Approach = multimodal::ModalityConverterApproach;

// What a Whisper request to a server an id names carries as its key: the
// class needs one, and the environment's must not go there.
constexpr std::string_view kPlaceholderKey = "NOKEY";

inference::ModelId parse_model_id(std::string_view model_id) {
  try {
    return inference::ModelId::from_string(model_id);
  } catch (const core::ValueError& e) {
    throw UsageError(e.what());
  }
}

void check_model_id(std::string_view model_id, std::string_view option) {
  const inference::ModelId parsed = parse_model_id(model_id);
  if (parsed.provider == inference::ModelProvider::OPENAI) {
    if (!core::env_value({"OPENAI_API_KEY"}))
      throw UsageError("OPENAI_API_KEY is not set: " + std::string(option) +
                       " openai/<model> needs it; a server that needs no key is named by "
                       "openai-chat-completions/<base URL>:<model>");
  } else if (parsed.provider == inference::ModelProvider::GOOGLE) {
    if (!core::env_value({"GOOGLE_API_KEY", "GEMINI_API_KEY"}))
      throw UsageError("GOOGLE_API_KEY is not set: " + std::string(option) + " google/<model> needs it");
  } else if (parsed.provider != inference::ModelProvider::OPENAI_CHAT_COMPLETIONS) {
    throw UsageError(std::string(option) + " takes an openai/, openai-chat-completions/ or google/ model id");
  }
}

// The presets' retry setting with each attempt bounded by --timeout.
core::Mapping lm_config(double timeout) {
  core::RetryConfig retry = multimodal::utils::default_preset_retry_config();
  retry.timeout = timeout;
  return core::Mapping{{"retry_config", retry.to_value()}};
}

core::Mapping lm_invoker_options(const CommandLine& line) {
  core::Mapping options{{"model_id", line.model}};
  if (line.timeout) options.set("config", lm_config(*line.timeout));
  return options;
}

// The transcriber's options for `model_id`. The Whisper class takes its key
// only as an option: the environment's goes only with an id that names no
// server, so it reaches only OPENAI_BASE_URL or the public API.
core::Mapping transcriber_options(const std::string& model_id, const std::optional<double>& timeout) {
  const inference::ModelId parsed = inference::ModelId::from_string(model_id);
  core::Mapping options;
  const Approach& approach = multimodal::builder::helper::determine_transcriber_approach(parsed);
  if (approach == Approach::WHISPER) {
    if (parsed.provider == inference::ModelProvider::OPENAI) {
      if (auto key = core::env_value({"OPENAI_API_KEY"})) options.set("api_key", std::move(*key));
    } else {
      options.set("api_key", std::string(kPlaceholderKey));
    }
    if (timeout) options.set("timeout", *timeout);
  } else if (approach == Approach::GEMINI) {
    if (timeout) options.set("lm_invoker_kwargs", core::Mapping{{"config", lm_config(*timeout)}});
  } else if (approach == Approach::GOOGLE_CLOUD) {
    if (timeout) options.set("timeout", static_cast<std::int64_t>(std::ceil(*timeout)));
  }
  return options;
}

ConverterPtr image_captioner(const CommandLine& line) {
  core::Mapping invoker_options = lm_invoker_options(line);
  return multimodal::modality_converter::image_to_text::image_to_caption::LMBasedImageToCaption::from_preset(
      core::Value("default"), &invoker_options);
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
  params.kwargs = transcriber_options(line.model, line.timeout);
  return builder::build_modality_converter(params);
}

// The LM video captioner; with a transcriber, the hybrid "e2e_audio_driven"
// captioner with the LM captioner as its video captioner.
ConverterPtr video_captioner(const CommandLine& line) {
  namespace video_to_caption = multimodal::modality_converter::video_to_text::video_to_caption;
  namespace hybrid = video_to_caption::hybrid_video_to_caption;
  core::Mapping invoker_options = lm_invoker_options(line);
  auto captioner = video_to_caption::LMBasedVideoToCaption::from_preset("default", &invoker_options);
  if (!line.transcriber) return captioner;
  core::Mapping transcriber_kwargs = transcriber_options(*line.transcriber, line.timeout);
  transcriber_kwargs.set("model_id", *line.transcriber);
  core::Options options{{"transcriber_kwargs", std::move(transcriber_kwargs)}};
  const hybrid::preset::HybridPresetConfig overrides{.video_captioner = std::move(captioner)};
  return hybrid::HybridVideoToCaption::from_preset<>(hybrid::HybridPreset::E2E_AUDIO_DRIVEN, std::move(options),
                                                     overrides);
}

bool sndfile_reads(const core::Bytes& audio) {
  try {
    multimodal::utils::get_audio_duration(audio);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The audio the transcribers read: a video's audio track, and audio
// libsndfile refuses (AAC, M4A, ...), extracted as WAV; other audio as it is.
core::Task<core::Bytes> speech_audio(core::Bytes media, const Progress& progress) {
  const std::string modality =
      multimodal::utils::base_profile(multimodal::utils::profile_media(core::Value(media))).modality;
  if (modality != "video" && (modality != "audio" || sndfile_reads(media))) co_return media;
  const auto source = inference::Attachment::from_bytes(std::move(media));
  auto extracting = extract_audio(source, "wav", progress);
  const auto audio = co_await std::move(extracting);
  if (!audio) throw core::ValueError(modality == "video" ? "the video has no audio track" : "the audio could not be read");
  co_return audio->data;
}

enum class Input { IMAGE, SPEECH, VIDEO };

// Reads the input (see Input), builds the converter and converts; an empty
// result with a failure logged is that failure.
core::Task<core::Json> run_model_command(CommandLine line, const Progress& progress, const LibraryLog& log,
                                         ConverterPtr (*make_converter)(const CommandLine&), std::string_view what,
                                         Input input) {
  auto reading = read_input(line.input, progress);
  core::Bytes media = co_await std::move(reading);
  core::Options options;
  if (input == Input::IMAGE) {
    const std::string mime_type = core::detect_mime_type(media);
    if (!mime_type.starts_with("image/"))
      throw UsageError("caption-image takes an image; the input is " + mime_type);
  }
  if (input == Input::SPEECH) {
    auto extracting = speech_audio(std::move(media), progress);
    media = co_await std::move(extracting);
  } else {
    options.set("language", line.language);
  }
  const ConverterPtr converter = make_converter(line);

  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto step = progress.begin(executor, what);
  core::Value source(std::move(media));
  auto converting = converter->convert(std::move(source), std::move(options));
  const multimodal::schema::TextResult result = co_await std::move(converting);
  if (result.result.empty())
    if (std::optional<std::string> failure = log.last_failure()) throw core::RuntimeError(*failure);
  step.done();
  co_return result_json(result);
}

// A transcriber id the command can serve: Google Cloud Speech-to-Text needs
// a service account and a bucket, which the command does not take.
void check_transcriber_id(std::string_view model_id, std::string_view option) {
  const inference::ModelId parsed = parse_model_id(model_id);
  if (parsed.provider == inference::ModelProvider::GOOGLE &&
      multimodal::builder::helper::determine_transcriber_approach(parsed) == Approach::GOOGLE_CLOUD)
    throw UsageError(std::string(option) +
                     " google/<model> transcribes through Gemini only: name a gemini model (google/gemini-…)");
  check_model_id(model_id, option);
}

}  // namespace

void check_model_command(const CommandLine& line) {
  if (line.command == Command::TRANSCRIBE)
    check_transcriber_id(line.model, "--model");
  else
    check_model_id(line.model, "--model");
  if (line.transcriber) check_transcriber_id(*line.transcriber, "--transcriber");
}

core::Task<core::Json> run_caption_image(CommandLine line, const Progress& progress, const LibraryLog& log) {
  return run_model_command(std::move(line), progress, log, image_captioner, "captioning the image", Input::IMAGE);
}

core::Task<core::Json> run_transcribe(CommandLine line, const Progress& progress, const LibraryLog& log) {
  return run_model_command(std::move(line), progress, log, transcriber, "transcribing", Input::SPEECH);
}

core::Task<core::Json> run_caption_video(CommandLine line, const Progress& progress, const LibraryLog& log) {
  return run_model_command(std::move(line), progress, log, video_captioner, "captioning the video", Input::VIDEO);
}

}  // namespace quor::cli
