// The JSON context attachments and the component-output normaliser.
#include <utility>
#include <variant>

#include "quor/core/bytes.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows {
namespace {

std::vector<inference::AttachmentPtr> json_attachment(const core::Value& document, std::string_view filename) {
  // Invalid UTF-8 in caller text becomes U+FFFD instead of failing the request.
  const std::string text =
      document.to_json().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return {inference::Attachment::from_bytes(core::Bytes(text), std::string(filename))};
}

}  // namespace

std::vector<inference::AttachmentPtr> _build_transcript_attachment(
    const std::vector<core::AudioTranscript>& transcripts) {
  if (transcripts.empty()) return {};
  core::List fields;
  fields.reserve(transcripts.size());
  for (const core::AudioTranscript& transcript : transcripts) fields.emplace_back(transcript.model_dump());
  return json_attachment(core::Value(std::move(fields)), TRANSCRIPT_FILENAME);
}

std::vector<inference::AttachmentPtr> _build_previous_captions_attachment(const std::vector<std::string>& captions,
                                                                          std::string_view description,
                                                                          std::string_view filename) {
  if (captions.empty()) return {};
  core::List texts(captions.begin(), captions.end());
  const core::Mapping document{{"description", std::string(description)}, {"captions", std::move(texts)}};
  return json_attachment(core::Value(document), filename);
}

std::vector<inference::AttachmentPtr> _to_attachment_list(media_toolkit::MediaValue raw) {
  if (auto* list = std::get_if<std::vector<inference::AttachmentPtr>>(&raw)) return std::move(*list);
  inference::AttachmentPtr one = std::get<inference::AttachmentPtr>(std::move(raw));
  if (!one) return {};
  return {std::move(one)};
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows
