#include "quor/multimodal/constants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor/core/exceptions.h"

namespace quor::multimodal {
namespace {

struct Listed {
  std::string_view enum_name;
  std::vector<std::pair<std::string_view, std::string_view>> members;  // name, value
  std::vector<std::pair<std::string_view, std::string_view>> actual;
  std::string first_repr;
};

template <class E>
Listed listed(std::vector<std::pair<std::string_view, std::string_view>> expected) {
  Listed out{E::enum_name, std::move(expected), {}, E::members().front()->repr()};
  for (const E* m : E::members()) {
    out.actual.emplace_back(m->name(), m->value());
    // Every member round-trips through its value.
    EXPECT_EQ(&E::from_value(m->value()), m) << m->repr();
  }
  return out;
}

TEST(ConstantsTest, EnumerationMembersInDeclarationOrder) {
  const std::vector<Listed> tables = {
      listed<ModelProvider>({{"GOOGLE", "google"},
                             {"OPENAI", "openai"},
                             {"OPENAI_CHAT_COMPLETIONS", "openai-chat-completions"},
                             {"PROSA", "prosa"},
                             {"GOOGLE_CLOUD", "google_cloud"},
                             {"QWEN", "qwen"},
                             {"YOUTUBE", "youtube"},
                             {"SNOWFLAKE", "snowflake"}}),
      listed<Modality>({{"IMAGE", "image"}, {"TEXT", "text"}, {"AUDIO", "audio"}, {"VIDEO", "video"}}),
      listed<ModalityConverterApproach>({{"LM_BASED", "lm_based"},
                                         {"ASR", "asr"},
                                         {"TRANSCRIPT_FETCH", "transcript_fetch"},
                                         {"WHISPER", "whisper"},
                                         {"GEMINI", "gemini"},
                                         {"GOOGLE_CLOUD", "google_cloud"},
                                         {"PROSA", "prosa"},
                                         {"YOUTUBE", "youtube"},
                                         {"QWEN", "qwen"},
                                         {"SNOWFLAKE", "snowflake"}}),
      listed<ModalityConverterTask>({{"CAPTIONING", "captioning"},
                                     {"MERMAID", "mermaid"},
                                     {"TRANSCRIPT", "transcript"},
                                     {"AUTO", "auto"}}),
      listed<CaptionOutputFormattingStrategy>({{"TEXT", "text"}, {"STRUCTURED", "structured"}}),
      listed<ModalityConverterBuildStrategy>({{"PRESET", "preset"}, {"LMRP", "lmrp"}, {"KWARGS", "kwargs"}}),
      listed<ModalityTransformerType>({{"STANDARD", "standard"}, {"GENERIC", "generic"}}),
      listed<MediaBackend>({{"GSTREAMER", "gstreamer"}}),
      listed<ModalityTransformerRouterPreset>(
          {{"MULTIMODAL", "multimodal"}, {"DOMAIN_SPECIFIC", "domain_specific"}}),
      listed<ConverterResultTag>({{"CAPTION", "captions"},
                                  {"MERMAID", "mermaid"},
                                  {"STRUCTURED_CAPTION", "structured_caption"},
                                  {"OCR", "ocr"}}),
  };
  for (const auto& t : tables) {
    EXPECT_EQ(t.actual, t.members) << t.enum_name;
    EXPECT_EQ(t.first_repr, "<" + std::string(t.enum_name) + "." + std::string(t.members.front().first) +
                                ": '" + std::string(t.members.front().second) + "'>");
  }
}

TEST(ConstantsTest, ValuesAreMatchedExactly) {
  EXPECT_TRUE(ConverterResultTag::CAPTION == "captions");
  EXPECT_FALSE(ConverterResultTag::CAPTION == "caption");
  EXPECT_FALSE(ConverterResultTag::CAPTION == "captioning");
  EXPECT_TRUE(ModelProvider::OPENAI_CHAT_COMPLETIONS == "openai-chat-completions");
  EXPECT_FALSE(ModelProvider::has_value("openai_chat_completions"));
  EXPECT_THROW(Modality::from_value("Image"), core::ValueError);
  EXPECT_EQ(ModalityConverterApproach::members()[6], &ModalityConverterApproach::PROSA);
}

TEST(ConstantsTest, MembersOfDifferentEnumerationsShareValues) {
  EXPECT_TRUE(ModelProvider::GOOGLE_CLOUD == ModalityConverterApproach::GOOGLE_CLOUD);
  EXPECT_TRUE(ModalityConverterApproach::GOOGLE_CLOUD == "google_cloud");
  EXPECT_TRUE(ModalityConverterApproach::PROSA == ModelProvider::PROSA);
  EXPECT_TRUE(Modality::TEXT == CaptionOutputFormattingStrategy::TEXT);
  EXPECT_TRUE(ModalityConverterTask::MERMAID == ConverterResultTag::MERMAID);
  EXPECT_FALSE(ModalityConverterTask::CAPTIONING == ConverterResultTag::CAPTION);
}

TEST(ConstantsTest, RegistriesKeyedEitherWay) {
  core::TextMap<int> by_member;
  by_member.emplace(Modality::IMAGE.str(), 1);
  EXPECT_EQ(by_member.at("image"), 1);
  core::TextMap<int> by_text{{"gstreamer", 2}};
  EXPECT_EQ(by_text.find(MediaBackend::GSTREAMER)->second, 2);
}

TEST(ConstantsTest, MessagesShowValuesAloneAndDebugFormsInLists) {
  EXPECT_EQ(fmt::format("modality {}", Modality::AUDIO), "modality audio");
  EXPECT_EQ(
      ModalityConverterBuildStrategy::members_repr(),
      "[<ModalityConverterBuildStrategy.PRESET: 'preset'>, <ModalityConverterBuildStrategy.LMRP: 'lmrp'>, "
      "<ModalityConverterBuildStrategy.KWARGS: 'kwargs'>]");
}

TEST(ConstantsTest, ConstantGroups) {
  EXPECT_EQ(DEFAULT_ROUTER_EMBEDDING_MODEL, "twelvelabs/marengo3.0");
  EXPECT_EQ(CaptionConstants::CAPTION_DEFAULT_JSON_KEY, ConverterResultTag::CAPTION.value());
  static_assert(std::is_same_v<decltype(CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS), const std::int64_t>);
  EXPECT_EQ(CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS, 5);
  EXPECT_EQ(ImageToTextConstants::NOT_GIVEN, CaptionConstants::NOT_GIVEN);
  EXPECT_EQ(ExifConstants::GPS_LATITUDE_REF, "GPS GPSLatitudeRef");
  EXPECT_EQ(WhisperResponseKeys::AUDIO_TRANSCRIPTS, "audio_transcripts");
  EXPECT_EQ(DocumentConstants::ALLOWED_MIME_TYPES,
            (std::array<std::string_view, 2>{"image/", "application/pdf"}));
}

TEST(ConstantsTest, AudioFormatTables) {
  const auto& aliases = AudioFormatConstants::FORMAT_ALIASES;
  EXPECT_EQ(aliases.size(), 2u);
  EXPECT_EQ(aliases.get("mpeg"), "mp3");
  EXPECT_EQ(aliases.get("oga"), "ogg");
  for (const char* none : {"mp3", "mpga", "wave"}) EXPECT_FALSE(aliases.contains(none)) << none;

  const auto& mime = AudioFormatConstants::FORMAT_TO_MIME_TYPE;
  std::vector<std::string_view> keys;
  for (const auto& [k, v] : mime) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"mp3", "mpeg", "mpga", "m4a", "wav", "wave", "flac", "ogg",
                                                 "oga"}));
  EXPECT_EQ(mime.get("mpeg"), "audio/mpeg");
  EXPECT_EQ(mime.get("mp3"), "audio/mpeg");
  EXPECT_EQ(mime.get("oga"), "audio/ogg");
  EXPECT_EQ(mime.get("m4a"), "audio/mp4");
  for (const char* none : {"aac", "webm", "MP3"}) EXPECT_FALSE(mime.contains(none)) << none;
}

}  // namespace
}  // namespace quor::multimodal
