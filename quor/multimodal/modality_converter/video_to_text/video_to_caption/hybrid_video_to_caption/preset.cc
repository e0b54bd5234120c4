#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/preset.h"

#include "quor/core/endpoint.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/preset_video_to_caption.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::preset {
namespace {

// The names are literals, so their data() ends in a NUL.
struct ModuleEnvironment {
  std::optional<std::string> video_captioning_model_id = core::env_value({DEFAULT_VIDEO_CAPTIONING_MODEL_ID_ENV.data()});
  std::optional<std::string> transcriber_model_id = core::env_value({DEFAULT_TRANSCRIBER_MODEL_ID_ENV.data()});
};

const ModuleEnvironment& module_environment() {
  static const ModuleEnvironment environment;
  return environment;
}

}  // namespace

const std::optional<std::string>& DEFAULT_VIDEO_CAPTIONING_MODEL_ID() {
  return module_environment().video_captioning_model_id;
}

const std::optional<std::string>& DEFAULT_TRANSCRIBER_MODEL_ID() { return module_environment().transcriber_model_id; }

const std::string_view TASMIR_TRANSCRIBER_PROMPT_TEMPLATE =
    "Context: The following audio is from the file '{clean_filename}'. The audio contains domain-specific "
    "terminology of the client company and of its production machine, so expect technical vocabulary from its "
    "operation and maintenance. Transcribe the name of the client company, the name of its production machine and "
    "every machine part mentioned accurately, spelling each term as listed below whenever it is spoken. "
    "keywords: support rail, compacting disc, feed air, guide roller, pressure plate, infeed conveyor, sealing jaw, "
    "vacuum pump, drive belt, cutting knife, button S1, button S2, button S3, switch Q1, switch Q2, switch K10";

const std::shared_ptr<core::Logger>& logger() {
  static const std::shared_ptr<core::Logger> module_logger =
      core::LoggerManager().get_logger(std::string(PRESET_LOGGER_NAME));
  return module_logger;
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::preset
