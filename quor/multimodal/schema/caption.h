// The caption context: what is known about a piece of media, what captions are
// wanted, and extra context (attachments and texts) that goes along.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor/core/record.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/utils/media_utils.h"

namespace quor::multimodal::schema {

// One multimodal_context item: an attachment (shared, kept as the caller's
// object) or a plain text.
class ContextItem {
 public:
  ContextItem(inference::AttachmentPtr attachment) : item_(std::move(attachment)) {}
  ContextItem(std::string text) : item_(std::move(text)) {}
  ContextItem(const char* text) : item_(std::string(text)) {}

  bool is_attachment() const noexcept { return item_.index() == 0; }
  bool is_text() const noexcept { return item_.index() == 1; }
  // Null when the item is a text.
  inference::AttachmentPtr attachment() const;
  // Throws TypeError when the item is an attachment.
  const std::string& text() const;

  // An attachment object or a text Value.
  core::Value to_value() const;
  // An attachment object or a text; anything else is a validation problem.
  static ContextItem from_value(const core::Value& value);

  friend bool operator==(const ContextItem&, const ContextItem&) = default;

 private:
  std::variant<inference::AttachmentPtr, std::string> item_;
};

// Resolves a context item that is neither an attachment nor bytes into its
// media (images and videos) and file name. Process-wide; the default is
// utils::get_media_binary with its default allow-list.
using ContextResolver = std::function<core::Task<utils::MediaBinary>(core::Value item)>;
// Installs `resolver` (an empty function restores the default) and returns the
// previous one. Thread-safe.
ContextResolver set_context_resolver(ContextResolver resolver);

namespace detail {
// Deprecation notices of the old input keys; each call emits one warning.
void _warn_deprecated_image_one_liner();
void _warn_deprecated_image_description();
void _warn_deprecated_image_metadata();
void _warn_deprecated_attachments_context();
}  // namespace detail

struct DumpOptions {
  // Only the fields given at validation or through model_copy / mark_set.
  bool exclude_unset = false;
  // Field names left out.
  std::vector<std::string> exclude = {};
};

// Input schema for captioning operations.
//
// model_validate maps the old keys image_one_liner, image_description,
// image_metadata and attachments_context to their new fields (one deprecation
// warning each; the new key wins when both are given), turns explicit nulls
// into defaults, and resolves text context items that name reachable image or
// video media into attachments (blocking until resolution ends, also inside a
// coroutine). Unresolvable texts stay text.
//
// Throws ValidationError for bad field values, and TypeError (not folded into
// the ValidationError) when multimodal_context is not a list or holds an item
// that is neither an attachment, bytes nor a resolvable text.
struct Caption {
  std::string text_one_liner = std::string(CaptionConstants::NOT_GIVEN);
  std::string text_context = std::string(CaptionConstants::NOT_GIVEN);
  std::string domain_knowledge = std::string(CaptionConstants::NOT_GIVEN);
  std::int64_t number_of_captions = CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS;
  std::string language = "Indonesian";
  core::Mapping media_metadata{};
  std::vector<ContextItem> multimodal_context{};
  std::string output_schema = std::string(CaptionConstants::NOT_GIVEN);
  std::string schema_description = std::string(CaptionConstants::NOT_GIVEN);

  // Names of the fields explicitly set, in field order; not itself a field.
  std::vector<std::string> model_fields_set{};

  static constexpr std::string_view record_name = "Caption";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("text_one_liner", self.text_one_liner, {.normalise = handle_none_values});
    v("text_context", self.text_context, {.normalise = handle_none_values});
    v("domain_knowledge", self.domain_knowledge, {.normalise = handle_none_values});
    v("number_of_captions", self.number_of_captions,
      {.normalise = handle_none_number_of_captions, .check = check_number_of_captions});
    v("language", self.language, {.normalise = handle_none_values});
    v("media_metadata", self.media_metadata, {.normalise = handle_none_metadata});
    v("multimodal_context", self.multimodal_context, {.normalise = handle_multimodal_context});
    v("output_schema", self.output_schema);
    v("schema_description", self.schema_description);
  }

  static Caption model_validate(const core::Value& input) { return core::record::validate<Caption>(input); }
  core::Mapping model_dump(const DumpOptions& options = {}) const;
  // A copy with the named fields replaced (converted, not normalised); they
  // count as set.
  Caption model_copy(const core::Mapping& updates) const;
  // Records a direct assignment as an explicit setting.
  void mark_set(std::string_view field);

  // Normalisers. handle_deprecated_fields works in place on the record's own
  // copy of the input; the caller's mapping is never changed.
  static void handle_deprecated_fields(core::Mapping& values);
  static core::Value handle_none_values(const core::Value& str_value);
  static core::Value handle_none_number_of_captions(const core::Value& caption_value);
  static core::Value handle_none_metadata(const core::Value& metadata_value);
  static core::Value handle_multimodal_context(const core::Value& multimodal_value);

  static void before_validate(core::Mapping& values) { handle_deprecated_fields(values); }
  void after_validate(const core::record::Reader& reader) { model_fields_set = reader.present(); }

 protected:
  static void check_number_of_captions(const std::int64_t& n);
};

namespace detail {
// Dumps `fields` (field order) honouring `options` and `fields_set`.
core::Mapping dump_with_options(core::Mapping fields, const DumpOptions& options,
                                const std::vector<std::string>& fields_set);
}  // namespace detail

}  // namespace quor::multimodal::schema
