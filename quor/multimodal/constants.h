// The library's shared vocabulary: the string enumerations that registries,
// presets, configurations and factories key on, and the constant groups of
// fixed keys, placeholders and format tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "quor/core/str_enum.h"
#include "quor/pipeline/defaults.h"

namespace quor::multimodal {

// ModelProvider: the model providers that modality converters support.
class ModelProvider : public core::StrEnum<ModelProvider> {
 public:
  static constexpr std::string_view enum_name = "ModelProvider";
  static const ModelProvider GOOGLE;
  static const ModelProvider OPENAI;
  static const ModelProvider OPENAI_CHAT_COMPLETIONS;
  static const ModelProvider PROSA;
  static const ModelProvider GOOGLE_CLOUD;
  static const ModelProvider QWEN;
  static const ModelProvider YOUTUBE;
  static const ModelProvider SNOWFLAKE;
  static std::span<const ModelProvider* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr ModelProvider ModelProvider::GOOGLE{"GOOGLE", "google"};
inline constexpr ModelProvider ModelProvider::OPENAI{"OPENAI", "openai"};
inline constexpr ModelProvider ModelProvider::OPENAI_CHAT_COMPLETIONS{"OPENAI_CHAT_COMPLETIONS",
                                                                      "openai-chat-completions"};
inline constexpr ModelProvider ModelProvider::PROSA{"PROSA", "prosa"};
inline constexpr ModelProvider ModelProvider::GOOGLE_CLOUD{"GOOGLE_CLOUD", "google_cloud"};
inline constexpr ModelProvider ModelProvider::QWEN{"QWEN", "qwen"};
inline constexpr ModelProvider ModelProvider::YOUTUBE{"YOUTUBE", "youtube"};
inline constexpr ModelProvider ModelProvider::SNOWFLAKE{"SNOWFLAKE", "snowflake"};

// Modality: the supported modalities.
class Modality : public core::StrEnum<Modality> {
 public:
  static constexpr std::string_view enum_name = "Modality";
  static const Modality IMAGE;
  static const Modality TEXT;
  static const Modality AUDIO;
  static const Modality VIDEO;
  static std::span<const Modality* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr Modality Modality::IMAGE{"IMAGE", "image"};
inline constexpr Modality Modality::TEXT{"TEXT", "text"};
inline constexpr Modality Modality::AUDIO{"AUDIO", "audio"};
inline constexpr Modality Modality::VIDEO{"VIDEO", "video"};

// ModalityConverterApproach: approach types of modality converters: three canonical ones, then
// provider-specific ones.
class ModalityConverterApproach : public core::StrEnum<ModalityConverterApproach> {
 public:
  static constexpr std::string_view enum_name = "ModalityConverterApproach";
  static const ModalityConverterApproach LM_BASED;
  static const ModalityConverterApproach ASR;
  static const ModalityConverterApproach TRANSCRIPT_FETCH;
  static const ModalityConverterApproach WHISPER;
  static const ModalityConverterApproach GEMINI;
  static const ModalityConverterApproach GOOGLE_CLOUD;
  static const ModalityConverterApproach PROSA;
  static const ModalityConverterApproach YOUTUBE;
  static const ModalityConverterApproach QWEN;
  static const ModalityConverterApproach SNOWFLAKE;
  static std::span<const ModalityConverterApproach* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr ModalityConverterApproach ModalityConverterApproach::LM_BASED{"LM_BASED", "lm_based"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::ASR{"ASR", "asr"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::TRANSCRIPT_FETCH{"TRANSCRIPT_FETCH",
                                                                                       "transcript_fetch"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::WHISPER{"WHISPER", "whisper"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::GEMINI{"GEMINI", "gemini"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::GOOGLE_CLOUD{"GOOGLE_CLOUD",
                                                                                   "google_cloud"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::PROSA{"PROSA", "prosa"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::YOUTUBE{"YOUTUBE", "youtube"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::QWEN{"QWEN", "qwen"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::SNOWFLAKE{"SNOWFLAKE", "snowflake"};

// ModalityConverterTask: tasks of modality converters; AUTO selects the default converter of a modality pair.
class ModalityConverterTask : public core::StrEnum<ModalityConverterTask> {
 public:
  static constexpr std::string_view enum_name = "ModalityConverterTask";
  static const ModalityConverterTask CAPTIONING;
  static const ModalityConverterTask MERMAID;
  static const ModalityConverterTask TRANSCRIPT;
  static const ModalityConverterTask AUTO;
  static std::span<const ModalityConverterTask* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr ModalityConverterTask ModalityConverterTask::CAPTIONING{"CAPTIONING", "captioning"};
inline constexpr ModalityConverterTask ModalityConverterTask::MERMAID{"MERMAID", "mermaid"};
inline constexpr ModalityConverterTask ModalityConverterTask::TRANSCRIPT{"TRANSCRIPT", "transcript"};
inline constexpr ModalityConverterTask ModalityConverterTask::AUTO{"AUTO", "auto"};

// CaptionOutputFormattingStrategy: how caption output is formatted.
class CaptionOutputFormattingStrategy : public core::StrEnum<CaptionOutputFormattingStrategy> {
 public:
  static constexpr std::string_view enum_name = "CaptionOutputFormattingStrategy";
  static const CaptionOutputFormattingStrategy TEXT;
  static const CaptionOutputFormattingStrategy STRUCTURED;
  static std::span<const CaptionOutputFormattingStrategy* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr CaptionOutputFormattingStrategy CaptionOutputFormattingStrategy::TEXT{"TEXT", "text"};
inline constexpr CaptionOutputFormattingStrategy CaptionOutputFormattingStrategy::STRUCTURED{"STRUCTURED",
                                                                                             "structured"};

// ModalityConverterBuildStrategy: how a modality converter is constructed from its configuration.
class ModalityConverterBuildStrategy : public core::StrEnum<ModalityConverterBuildStrategy> {
 public:
  static constexpr std::string_view enum_name = "ModalityConverterBuildStrategy";
  static const ModalityConverterBuildStrategy PRESET;
  static const ModalityConverterBuildStrategy LMRP;
  static const ModalityConverterBuildStrategy KWARGS;
  static std::span<const ModalityConverterBuildStrategy* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr ModalityConverterBuildStrategy ModalityConverterBuildStrategy::PRESET{"PRESET", "preset"};
inline constexpr ModalityConverterBuildStrategy ModalityConverterBuildStrategy::LMRP{"LMRP", "lmrp"};
inline constexpr ModalityConverterBuildStrategy ModalityConverterBuildStrategy::KWARGS{"KWARGS", "kwargs"};

// ModalityTransformerType: modality transformer types.
class ModalityTransformerType : public core::StrEnum<ModalityTransformerType> {
 public:
  static constexpr std::string_view enum_name = "ModalityTransformerType";
  static const ModalityTransformerType STANDARD;
  static const ModalityTransformerType GENERIC;
  static std::span<const ModalityTransformerType* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr ModalityTransformerType ModalityTransformerType::STANDARD{"STANDARD", "standard"};
inline constexpr ModalityTransformerType ModalityTransformerType::GENERIC{"GENERIC", "generic"};

// MediaBackend: media processing backends.
class MediaBackend : public core::StrEnum<MediaBackend> {
 public:
  static constexpr std::string_view enum_name = "MediaBackend";
  static const MediaBackend GSTREAMER;
  static std::span<const MediaBackend* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr MediaBackend MediaBackend::GSTREAMER{"GSTREAMER", "gstreamer"};

// ModalityTransformerRouterPreset: router presets of modality transformers.
class ModalityTransformerRouterPreset : public core::StrEnum<ModalityTransformerRouterPreset> {
 public:
  static constexpr std::string_view enum_name = "ModalityTransformerRouterPreset";
  static const ModalityTransformerRouterPreset MULTIMODAL;
  static const ModalityTransformerRouterPreset DOMAIN_SPECIFIC;
  static std::span<const ModalityTransformerRouterPreset* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr ModalityTransformerRouterPreset ModalityTransformerRouterPreset::MULTIMODAL{"MULTIMODAL",
                                                                                             "multimodal"};
inline constexpr ModalityTransformerRouterPreset ModalityTransformerRouterPreset::DOMAIN_SPECIFIC{
    "DOMAIN_SPECIFIC", "domain_specific"};

// ConverterResultTag: tags that converters write into TextResult::tag (CAPTION is plural: "captions").
class ConverterResultTag : public core::StrEnum<ConverterResultTag> {
 public:
  static constexpr std::string_view enum_name = "ConverterResultTag";
  static const ConverterResultTag CAPTION;
  static const ConverterResultTag MERMAID;
  static const ConverterResultTag STRUCTURED_CAPTION;
  static const ConverterResultTag OCR;
  static std::span<const ConverterResultTag* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr ConverterResultTag ConverterResultTag::CAPTION{"CAPTION", "captions"};
inline constexpr ConverterResultTag ConverterResultTag::MERMAID{"MERMAID", "mermaid"};
inline constexpr ConverterResultTag ConverterResultTag::STRUCTURED_CAPTION{"STRUCTURED_CAPTION",
                                                                           "structured_caption"};
inline constexpr ConverterResultTag ConverterResultTag::OCR{"OCR", "ocr"};

// A fixed, ordered text-to-text table, read by key.
template <std::size_t N>
struct ConstTextMap {
  std::array<std::pair<std::string_view, std::string_view>, N> entries;

  constexpr std::optional<std::string_view> get(std::string_view key) const noexcept {
    for (const auto& [k, v] : entries) {
      if (k == key) return v;
    }
    return std::nullopt;
  }
  constexpr bool contains(std::string_view key) const noexcept { return get(key).has_value(); }
  constexpr std::size_t size() const noexcept { return N; }
  constexpr auto begin() const noexcept { return entries.begin(); }
  constexpr auto end() const noexcept { return entries.end(); }
};

// Default embedding model id of the image router.
inline constexpr std::string_view DEFAULT_ROUTER_EMBEDDING_MODEL = pipeline::DEFAULT_ROUTER_EMBEDDING_MODEL;

// Constants for image-to-text operations.
struct ImageToTextConstants {
  // Deprecated since 0.3.36 (removal in 0.4.0): use CaptionConstants::NOT_GIVEN.
  static constexpr std::string_view NOT_GIVEN = "not_given";
  // Prompt-parameter key of the media's file name.
  static constexpr std::string_view FILENAME = "filename";
  // Value under FILENAME when the image has no file name.
  static constexpr std::string_view NO_IMAGE_FILENAME = "no_image_filename";
};

// Constants for caption operations: caption field keys and defaults.
struct CaptionConstants {
  static constexpr std::string_view CAPTION_DEFAULT_JSON_KEY = "captions";
  static constexpr std::string_view DOMAIN_KNOWLEDGE = "domain_knowledge";
  static constexpr std::string_view MEDIA_METADATA = "media_metadata";
  static constexpr std::string_view TEXT_CONTEXT = "text_context";
  static constexpr std::string_view TEXT_ONE_LINER = "text_one_liner";
  static constexpr std::string_view NUMBER_OF_CAPTIONS = "number_of_captions";
  static constexpr std::string_view MULTIMODAL_CONTEXT = "multimodal_context";
  // Deprecated since 0.3.36 (removal in 0.4.0): use MULTIMODAL_CONTEXT.
  static constexpr std::string_view ATTACHMENTS_CONTEXT = "attachments_context";
  static constexpr std::string_view IS_STRUCTURED_CAPTION = "is_structured_caption";
  // Placeholder of a caption text option that was not given.
  static constexpr std::string_view NOT_GIVEN = "not_given";
  // Deprecated since 0.3.36 (removal in 0.4.0): use TEXT_CONTEXT.
  static constexpr std::string_view IMAGE_DESCRIPTION = "image_description";
  // Deprecated since 0.3.36 (removal in 0.4.0): use MEDIA_METADATA.
  static constexpr std::string_view IMAGE_METADATA = "image_metadata";
  // Deprecated since 0.3.36 (removal in 0.4.0): use TEXT_ONE_LINER.
  static constexpr std::string_view IMAGE_ONE_LINER = "image_one_liner";
  static constexpr std::int64_t DEFAULT_NUMBER_OF_CAPTIONS = 5;
};

// EXIF tag names (the reader's "Group Tag" keys) and GPS output keys.
struct ExifConstants {
  static constexpr std::string_view GPS_LATITUDE = "GPS GPSLatitude";
  static constexpr std::string_view GPS_LATITUDE_REF = "GPS GPSLatitudeRef";
  static constexpr std::string_view GPS_LONGITUDE = "GPS GPSLongitude";
  static constexpr std::string_view GPS_LONGITUDE_REF = "GPS GPSLongitudeRef";
  // Hemisphere letters that make a coordinate negative.
  static constexpr std::string_view GPS_SOUTH = "S";
  static constexpr std::string_view GPS_WEST = "W";
  static constexpr std::string_view LATITUDE = "latitude";
  static constexpr std::string_view LONGITUDE = "longitude";
};

// String keys used when parsing OpenAI Whisper API responses.
struct WhisperResponseKeys {
  static constexpr std::string_view SEGMENTS = "segments";
  static constexpr std::string_view WORDS = "words";
  static constexpr std::string_view LANGUAGE = "language";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view AUDIO_TRANSCRIPTS = "audio_transcripts";
};

// Constants for document loading (OCR and related converters).
struct DocumentConstants {
  // Matched against the sniffed MIME type as a prefix or an exact type.
  static constexpr std::array<std::string_view, 2> ALLOWED_MIME_TYPES = {"image/", "application/pdf"};
};

// Audio format names and their MIME types.
struct AudioFormatConstants {
  static constexpr std::string_view MIME_MPEG = "audio/mpeg";
  static constexpr std::string_view MIME_WAV = "audio/wav";
  static constexpr std::string_view MIME_OGG = "audio/ogg";
  static constexpr std::string_view MIME_MP4 = "audio/mp4";
  static constexpr std::string_view MIME_FLAC = "audio/flac";
  static constexpr std::string_view FORMAT_MP3 = "mp3";
  static constexpr std::string_view FORMAT_MPEG = "mpeg";
  static constexpr std::string_view FORMAT_MPGA = "mpga";
  static constexpr std::string_view FORMAT_M4A = "m4a";
  static constexpr std::string_view FORMAT_WAV = "wav";
  static constexpr std::string_view FORMAT_WAVE = "wave";
  static constexpr std::string_view FORMAT_FLAC = "flac";
  static constexpr std::string_view FORMAT_OGG = "ogg";
  static constexpr std::string_view FORMAT_OGA = "oga";
  // Alias format name -> canonical format name.
  static constexpr ConstTextMap<2> FORMAT_ALIASES = {{{
      {FORMAT_MPEG, FORMAT_MP3},
      {FORMAT_OGA, FORMAT_OGG},
  }}};
  // Canonical and alias format names -> MIME type.
  static constexpr ConstTextMap<9> FORMAT_TO_MIME_TYPE = {{{
      {FORMAT_MP3, MIME_MPEG},
      {FORMAT_MPEG, MIME_MPEG},
      {FORMAT_MPGA, MIME_MPEG},
      {FORMAT_M4A, MIME_MP4},
      {FORMAT_WAV, MIME_WAV},
      {FORMAT_WAVE, MIME_WAV},
      {FORMAT_FLAC, MIME_FLAC},
      {FORMAT_OGG, MIME_OGG},
      {FORMAT_OGA, MIME_OGG},
  }}};
};

}  // namespace quor::multimodal
