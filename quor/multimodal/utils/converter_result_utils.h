// Caption views of a converter's TextResult, for the image modality
// transformers: a caption list and a text representation.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "quor/core/value.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/schema/text_result.h"

namespace quor::multimodal::utils {

// The tags that mark a caption result ("captions" and "captioning"); compared
// exactly, letter case included.
inline constexpr std::array<std::string_view, 2> CAPTION_TAGS = {
    ConverterResultTag::CAPTION.value(), ModalityConverterTask::CAPTIONING.value()};

// Caption tags: the metadata's captions, unchanged. "mermaid": the one text
// "Picture of {selected_route}", or "Picture of diagram" without a route.
// "structured_caption": the one text "Picture of {image_type}" from the
// structured caption ("other" when it has none). ValueError for any other tag,
// and for a caption or structured result without CaptionResult metadata.
core::Value extract_captions_from_result(const schema::TextResult& result,
                                         std::optional<std::string_view> selected_route = {});

// The metadata's captions for caption and structured-caption results (the
// list of texts, or the structured caption mapping itself); otherwise the
// result's text. Never rejects a tag.
core::Value extract_text_repr_from_result(const schema::TextResult& result);

namespace detail {

// The `captions` of CaptionResult metadata, whatever it holds; ValueError
// naming the tag and the metadata's type otherwise.
core::Value _get_metadata_captions(const schema::TextResult& result);

}  // namespace detail

}  // namespace quor::multimodal::utils
