#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/preset_image_to_caption.h"

#include <cstdlib>
#include <optional>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/structured_caption_output_formatter.h"
#include "quor/multimodal/utils/preset_utils.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption {

std::span<const ImageCaptionPreset* const> ImageCaptionPreset::members() {
  static constexpr const ImageCaptionPreset* kMembers[] = {
      &ImageCaptionPreset::DEFAULT, &ImageCaptionPreset::STRUCTURED, &ImageCaptionPreset::TASMIR_ENG_SVLM,
      &ImageCaptionPreset::KEYFRAME_CAPTIONING};
  return kMembers;
}

// The texts are byte-exact: the leading and trailing line feeds and the open
// fence in the system prompts are part of what the models were tuned on.
const std::string_view DEFAULT_SYSTEM_PROMPT = R"PROMPT(
    <INSTRUCTIONS>
    Create {number_of_captions} captions in {language}.
    You will be given several images.
    The main image is the one that needs captions.
    The other images are used as context.
    Make sure every name or technical term remains in its original language in the context.

    <OUTPUT_FORMAT>
    Provide the captions in JSON format without any additions:
    ```
    {{
    "captions": [
        "<caption_1>",
        "<caption_2>",
        "<caption_3>",
        ...
    ]
    }}
    </OUTPUT_FORMAT>
    </INSTRUCTIONS>
)PROMPT";

const std::string_view KEYFRAME_CAPTIONING_SYSTEM_PROMPT = R"PROMPT(
    <INSTRUCTIONS>
    Create {number_of_captions} captions in {language}.
    You will be given a sequence of keyframes extracted from a video chunk.
    The main image is the last keyframe that needs captions.
    The other images are previous keyframes in chronological order and are used as context.
    Make sure every name or technical term remains in its original language in the context.

    <OUTPUT_FORMAT>
    Provide the captions in JSON format without any additions:
    ```
    {{
    "captions": [
        "<caption_1>",
        "<caption_2>",
        "<caption_3>",
        ...
    ]
    }}
    </OUTPUT_FORMAT>
    </INSTRUCTIONS>
)PROMPT";

const std::string_view DEFAULT_USER_PROMPT = R"PROMPT(
    <INPUT_STRUCTURE>
    Title: {text_one_liner}
    Content: {text_context}
    Main Image Filename: {filename}
    Metadata: {media_metadata}
    Injected Domain Knowledge: {domain_knowledge}
    </INPUT_STRUCTURE>
)PROMPT";

const std::string_view STRUCTURED_CAPTION_SYSTEM_PROMPT = R"PROMPT(
    <ROLE>
    You are an expert visual analyst for structured image understanding and data extraction.
    </ROLE>

    <TASK>
    Analyze the Main Image and extract information according to the provided output schema.
    Additional images, if present, are Context and may be used only to clarify or confirm details.
    </TASK>

    <RULES>
    1. Populate EVERY field in the schema.
    2. Use only information visible in the Main Image or confirmed by Context images.
    3. If a field cannot be determined, output "N/A".
    4. Do NOT guess, infer, or hallucinate.
    5. Preserve original terminology, language, labels, and identifiers exactly as shown.
    6. Output a single, valid object that strictly follows the schema.
    7. Do not include any text outside the schema.
    </RULES>

    <OUTPUT_SCHEMA>
    {output_schema}
    </OUTPUT_SCHEMA>

    <SCHEMA_DESCRIPTION>
    {schema_description}
    </SCHEMA_DESCRIPTION>
)PROMPT";

const std::string_view TASMIR_ENG_SVLM_SYSTEM_PROMPT = R"PROMPT(You are a helpful assistant)PROMPT";

const std::string_view TASMIR_ENG_SVLM_USER_PROMPT = R"PROMPT(
You are an expert maintenance document analyzer.
Analyze the provided image(s) and generate a structured YAML caption following this schema.

**INSTRUCTIONS:**
1. Carefully examine the image for any visual defects or abnormalities
2. Pay close attention to subtle differences (e.g., "1 mm" vs "2 mm", "Filter" vs "Tobacco Rod")

**OUTPUT YAML SCHEMA:**
image_type: <Document/Diagram/Machine Part/Defect/Other>
technical_info:
    machine_model: <machine model identifier>
    machine_component: <specific component name if identifiable>
    defect_type: <specific defect name if this is a defect image>
    defect_classification: <Critical/Major/Minor if defect present, otherwise None>
context: <document title>
)PROMPT";

namespace {

constexpr std::string_view GEMINI_FLASH = "google/gemini-2.5-flash";
constexpr std::string_view TASMIR_ENG_SVLM_MODEL = "qwen/qwen-2.5-vl-7b-instruct";
constexpr std::string_view TASMIR_ENG_SVLM_DEFAULT_BASE_URL = "http://localhost:8000/api/v1";

std::string tasmir_eng_svlm_model_id() {
  const char* base_url = std::getenv(std::string(TASMIR_ENG_SVLM_BASE_URL_ENV).c_str());
  return "openai-chat-completions/" + std::string(base_url != nullptr ? base_url : TASMIR_ENG_SVLM_DEFAULT_BASE_URL) +
         ":" + std::string(TASMIR_ENG_SVLM_MODEL);
}

ImageCaptionPresetTable build_preset_config() {
  auto free_text = [] { return std::make_shared<output_formatter::FreeTextCaptionOutputFormatter>(); };
  auto structured = [] { return std::make_shared<output_formatter::StructuredCaptionOutputFormatter>(); };
  ImageCaptionPresetTable table;
  table.emplace_back(std::string(ImageCaptionPreset::DEFAULT.value()),
                     ImageCaptionPresetEntry{std::string(DEFAULT_SYSTEM_PROMPT), std::string(DEFAULT_USER_PROMPT),
                                             std::string(GEMINI_FLASH), free_text()});
  table.emplace_back(
      std::string(ImageCaptionPreset::STRUCTURED.value()),
      ImageCaptionPresetEntry{std::string(STRUCTURED_CAPTION_SYSTEM_PROMPT), std::string(DEFAULT_USER_PROMPT),
                              std::string(GEMINI_FLASH), structured()});
  table.emplace_back(
      std::string(ImageCaptionPreset::TASMIR_ENG_SVLM.value()),
      ImageCaptionPresetEntry{std::string(TASMIR_ENG_SVLM_SYSTEM_PROMPT), std::string(TASMIR_ENG_SVLM_USER_PROMPT),
                              tasmir_eng_svlm_model_id(), structured()});
  table.emplace_back(std::string(ImageCaptionPreset::KEYFRAME_CAPTIONING.value()),
                     ImageCaptionPresetEntry{std::string(KEYFRAME_CAPTIONING_SYSTEM_PROMPT),
                                             std::string(DEFAULT_USER_PROMPT), std::string(GEMINI_FLASH), free_text()});
  return table;
}

// A member is held as its text, so both find the same entry.
const ImageCaptionPresetEntry& find_preset(const core::Value& preset_name) {
  std::string_view key = ImageCaptionPreset::DEFAULT.value();
  if (preset_name.is_str() && !preset_name.as_str().empty()) {
    key = preset_name.as_str();
  } else if (!preset_name.is_none() && !preset_name.is_str()) {
    key = {};
  }
  for (const auto& [name, entry] : PRESET_CONFIG) {
    if (!key.empty() && name == key) return entry;
  }
  throw core::ValueError("Invalid preset name: " + core::py_str(preset_name));
}

std::shared_ptr<inference::PromptBuilder> preset_prompt_builder(const ImageCaptionPresetEntry& entry,
                                                                const core::Options& options) {
  return std::make_shared<inference::PromptBuilder>(entry.system_prompt, entry.user_prompt, options);
}

}  // namespace

const ImageCaptionPresetTable PRESET_CONFIG = build_preset_config();

ImageCaptionPresetComponents get_preset_image_to_caption(const core::Value& preset_name,
                                                         core::Mapping* lm_invoker_kwargs,
                                                         const core::Mapping* prompt_builder_kwargs) {
  const ImageCaptionPresetEntry& entry = find_preset(preset_name);
  // The prompt builder comes first: an option repeating a template must fail
  // before the invoker is built or the caller's mapping changes.
  auto prompt_builder =
      preset_prompt_builder(entry, prompt_builder_kwargs != nullptr ? *prompt_builder_kwargs : core::Options{});

  const char* env_model_id = std::getenv(std::string(DEFAULT_IMAGE_CAPTIONING_MODEL_ID_ENV).c_str());
  const std::string model_id = env_model_id != nullptr ? std::string(env_model_id) : entry.model_id;
  const bool caller_mapping = lm_invoker_kwargs != nullptr && !lm_invoker_kwargs->empty();
  core::Mapping filled =
      utils::with_lm_invoker_defaults(caller_mapping ? *lm_invoker_kwargs : core::Mapping{}, model_id);
  inference::LMInvokerPtr lm_invoker = inference::build_lm_invoker(filled);
  if (caller_mapping) *lm_invoker_kwargs = std::move(filled);
  return ImageCaptionPresetComponents{std::move(lm_invoker), std::move(prompt_builder), entry.formatter};
}

std::shared_ptr<inference::PromptBuilder> create_preset_prompt_builder(const core::Value& preset_name) {
  return preset_prompt_builder(find_preset(preset_name), {});
}

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption
