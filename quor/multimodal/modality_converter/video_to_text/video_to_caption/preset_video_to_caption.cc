#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/preset_video_to_caption.h"

#include <cstdlib>
#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/retry.h"
#include "quor/core/text.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/multimodal/exceptions/configuration.h"
#include "quor/multimodal/media_toolkit/processor/processor.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption {
namespace {

constexpr std::string_view kDefaultPreset = "default";
constexpr std::string_view kFallbackModelId = "google/gemini-2.5-flash";
constexpr double kDefaultTimeoutSeconds = 60;

std::string fallback_model_id() {
  const char* value = std::getenv(std::string(DEFAULT_VIDEO_CAPTIONING_MODEL_ID_ENV).c_str());
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(kFallbackModelId);
}

core::Mapping default_config() {
  core::RetryConfig retry;
  retry.timeout = kDefaultTimeoutSeconds;
  return core::Mapping{{"retry_config", retry.to_value()}};
}

// The invoker options of the preset, from a copy of the caller's.
core::Mapping invoker_options(const core::Mapping* lm_invoker_kwargs) {
  core::Mapping options = lm_invoker_kwargs != nullptr ? *lm_invoker_kwargs : core::Mapping{};
  const core::Value given_model = options.get("model_id", core::Value());
  const std::string fallback = fallback_model_id();
  if (!core::is_truthy(given_model)) options.set("model_id", fallback);

  const core::Value given_config = options.get("config", core::Value());
  core::Mapping config;
  if (core::is_truthy(given_config)) {
    if (!given_config.is_mapping())
      throw core::TypeError("'" + given_config.type_name() + "' object does not support item assignment");
    config = given_config.as_mapping();
  } else {
    config = default_config();
  }
  std::optional<core::Value> transformer = options.pop("output_transformer");
  config.set("output_transformer", transformer ? std::move(*transformer) : core::Value("json"));
  options.set("config", std::move(config));
  return options;
}

constexpr std::int64_t kSampledFps = 1;

// One frame a second keeps the video the model reads small; without
// GStreamer the video goes as it is.
std::optional<TransformList> default_transform() {
  if (!media_toolkit::processor::GST_AVAILABLE) return std::nullopt;
  return TransformList{
      std::make_shared<media_toolkit::processor::GstFrameSamplingProcessor>(core::Options{{"target_fps", kSampledFps}})};
}

}  // namespace

const std::string_view DEFAULT_SYSTEM_PROMPT = R"PROMPT(
<INSTRUCTIONS>
You are a chatbot that analyzes short videos and generates captions based on the video frames and speech.
Your task is to:

- Break the video into coherent **event segments**.
- Produce a short **video summary** in {language} describing the overall video content.
- For each event segment, produce {number_of_captions} captions in {language} (each caption describes a specific sub-moment within that segment).
- For each caption also include a **keyframes** entry containing the `keyframe` that points to the time of the representative frame for that caption. The caption metadata for single range time can contains multiple keyframes, and you must specify all of it.

The video may contain several events. Each event can include multiple actions, scenes, people, or objects. Use both the speech content and the visual context to create accurate and descriptive captions. Speech content should be rewritten into natural, fluent {language} and blended into the description of the scene.

Describe what happens in each event segment in **narrative style** and **third-person point of view**. Mention what is visible on screen, such as actions, appearance, clothing, objects, and environment. If someone speaks but is not visible, describe it as narration or background voice.

Ensure each event segment is distinct and covers a continuous action or topic. **Do not** create events or captions beyond what is shown or heard. **Do not** include conclusions or summaries at the end.

<OUTPUT_FORMAT>
```json
{{
  "video_summary": "Ringkasan singkat video",
  "segments": [
    {{
      "start_time": 0.01,
      "end_time": 0.12,
      "transcripts": [
        {{
          "text": "string (Full text of the spoken dialogue during the segment.)",
          "start_time": 0.02,
          "end_time": 0.03,
          "lang_id": "id"
        }},
        {{
          "text": "string (Full text of the spoken dialogue during the segment.)",
          "start_time": 0.05,
          "end_time": 0.08,
          "lang_id": "id"
        }}
       ],
      "keyframes": [
        {{
          "caption": "keyframe caption",
          "time_offset": 0.02
        }},
        {{
          "caption": "keyframe caption",
          "time_offset": 0.05
        }}
      ]
    }},
    {{
      "start_time": 0.13,
      "end_time": 0.25,
      "transcripts": [...],
      "keyframes": [
        {{
          "caption": "keyframe caption",
          "time_offset": 0.15
        }}
      ]
    }}
  ]
}}
</OUTPUT_FORMAT>
</INSTRUCTIONS>
)PROMPT";

const std::string_view DEFAULT_USER_PROMPT = R"PROMPT(
<INPUT_STRUCTURE>
Title: {text_one_liner}
Content: {text_context}
Main Video Filename: {filename}
Metadata: {media_metadata}
Injected Domain Knowledge: {domain_knowledge}
</INPUT_STRUCTURE>
)PROMPT";

VideoCaptionPreset get_preset_video_to_caption(const std::optional<std::string>& preset_name,
                                               const core::Mapping* lm_invoker_kwargs,
                                               const core::Mapping* prompt_builder_kwargs) {
  const std::string name = preset_name.value_or(std::string(kDefaultPreset));
  core::Mapping lm_options = invoker_options(lm_invoker_kwargs);
  if (name != kDefaultPreset) {
    throw exceptions::ComponentConfigError({.component = "Video caption preset factory",
                                            .parameter = "preset_name",
                                            .next_step = "Use \"default\".",
                                            .debug_info = core::Mapping{{"stage", "configure"}, {"modality", "video"}}});
  }
  VideoCaptionPreset preset;
  preset.lm_invoker = inference::build_lm_invoker(lm_options);
  preset.prompt_builder = std::make_shared<inference::PromptBuilder>(
      std::string(DEFAULT_SYSTEM_PROMPT), std::string(DEFAULT_USER_PROMPT),
      prompt_builder_kwargs != nullptr ? *prompt_builder_kwargs : core::Mapping{});
  preset.transform = default_transform();
  return preset;
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption
