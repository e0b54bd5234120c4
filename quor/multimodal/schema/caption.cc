#include "quor/multimodal/schema/caption.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/warnings.h"

namespace quor::multimodal::schema {

namespace {

core::DeprecationInfo deprecation(std::string details) {
  return {.deprecated_in = "0.3.36",
          .removed_in = "0.4.0",
          .current_version = "0.3.36",
          .details = std::move(details)};
}

std::mutex resolver_mutex;
ContextResolver& installed_resolver() {
  static ContextResolver resolver;
  return resolver;
}

ContextResolver current_resolver() {
  std::lock_guard lock(resolver_mutex);
  return installed_resolver();
}

utils::MediaBinary resolve(const core::Value& item) {
  ContextResolver resolver = current_resolver();
  if (resolver) return core::syncify(resolver(item));
  return core::syncify(utils::get_media_binary(item));
}

// Python's printed form of a type: <class 'int'>.
std::string printed_type(const core::Value& value) { return "<class '" + value.type_name() + "'>"; }

}  // namespace

inference::AttachmentPtr ContextItem::attachment() const {
  return is_attachment() ? std::get<0>(item_) : nullptr;
}

const std::string& ContextItem::text() const {
  if (!is_text()) throw core::TypeError("context item is an Attachment, not a text");
  return std::get<1>(item_);
}

core::Value ContextItem::to_value() const {
  return is_attachment() ? inference::attachment_value(std::get<0>(item_)) : core::Value(std::get<1>(item_));
}

ContextItem ContextItem::from_value(const core::Value& value) {
  if (auto attachment = inference::as_attachment(value)) return ContextItem(std::move(attachment));
  if (value.is_str()) return ContextItem(value.as_str());
  core::record::fail("is_instance_of", "Input should be an Attachment or a string");
}

ContextResolver set_context_resolver(ContextResolver resolver) {
  std::lock_guard lock(resolver_mutex);
  return std::exchange(installed_resolver(), std::move(resolver));
}

namespace detail {

// Function-local so that no notice depends on static initialisation order.
void _warn_deprecated_image_one_liner() {
  static const auto notice = core::deprecated(
      deprecation("Parameter 'image_one_liner' is deprecated. Use 'text_one_liner' instead."),
      "_warn_deprecated_image_one_liner", [] {});
  notice();
}
void _warn_deprecated_image_description() {
  static const auto notice = core::deprecated(
      deprecation("Parameter 'image_description' is deprecated. Use 'text_context' instead."),
      "_warn_deprecated_image_description", [] {});
  notice();
}
void _warn_deprecated_image_metadata() {
  static const auto notice =
      core::deprecated(deprecation("Parameter 'image_metadata' is deprecated. Use 'media_metadata' instead."),
                       "_warn_deprecated_image_metadata", [] {});
  notice();
}
void _warn_deprecated_attachments_context() {
  static const auto notice = core::deprecated(
      deprecation("Parameter 'attachments_context' is deprecated. Use 'multimodal_context' instead."),
      "_warn_deprecated_attachments_context", [] {});
  notice();
}

core::Mapping dump_with_options(core::Mapping fields, const DumpOptions& options,
                                const std::vector<std::string>& fields_set) {
  core::Mapping out;
  for (auto& [name, value] : fields) {
    if (std::find(options.exclude.begin(), options.exclude.end(), name) != options.exclude.end()) continue;
    if (options.exclude_unset && std::find(fields_set.begin(), fields_set.end(), name) == fields_set.end())
      continue;
    out.set(name, std::move(value));
  }
  return out;
}

}  // namespace detail

core::Mapping Caption::model_dump(const DumpOptions& options) const {
  return detail::dump_with_options(core::record::dump_fields(*this), options, model_fields_set);
}

Caption Caption::model_copy(const core::Mapping& updates) const {
  Caption out = core::record::copy_with(*this, updates);
  for (const auto& [name, value] : updates) out.mark_set(name);
  return out;
}

void Caption::mark_set(std::string_view field) {
  if (std::find(model_fields_set.begin(), model_fields_set.end(), field) == model_fields_set.end()) {
    model_fields_set.emplace_back(field);
  }
}

void Caption::handle_deprecated_fields(core::Mapping& values) {
  struct OldKey {
    std::string_view old_key;
    std::string_view new_key;
    void (*notice)();
  };
  static constexpr OldKey kOldKeys[] = {
      {CaptionConstants::IMAGE_ONE_LINER, CaptionConstants::TEXT_ONE_LINER,
       detail::_warn_deprecated_image_one_liner},
      {CaptionConstants::IMAGE_DESCRIPTION, CaptionConstants::TEXT_CONTEXT,
       detail::_warn_deprecated_image_description},
      {CaptionConstants::IMAGE_METADATA, CaptionConstants::MEDIA_METADATA,
       detail::_warn_deprecated_image_metadata},
      {CaptionConstants::ATTACHMENTS_CONTEXT, CaptionConstants::MULTIMODAL_CONTEXT,
       detail::_warn_deprecated_attachments_context},
  };
  for (const OldKey& key : kOldKeys) {
    if (!values.contains(key.old_key)) continue;
    key.notice();
    std::optional<core::Value> old_value = values.pop(key.old_key);
    if (!values.contains(key.new_key)) values.set(std::string(key.new_key), std::move(*old_value));
  }
}

core::Value Caption::handle_none_values(const core::Value& str_value) {
  return str_value.is_none() ? core::Value(CaptionConstants::NOT_GIVEN) : str_value;
}

core::Value Caption::handle_none_number_of_captions(const core::Value& caption_value) {
  return caption_value.is_none() ? core::Value(CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS) : caption_value;
}

core::Value Caption::handle_none_metadata(const core::Value& metadata_value) {
  return metadata_value.is_none() ? core::Value(core::Mapping{}) : metadata_value;
}

core::Value Caption::handle_multimodal_context(const core::Value& multimodal_value) {
  if (multimodal_value.is_none()) return core::Value(core::List{});
  if (!multimodal_value.is_list()) {
    throw core::TypeError("Unsupported multimodal_context type: " + printed_type(multimodal_value));
  }
  core::List out;
  out.reserve(multimodal_value.as_list().size());
  for (const core::Value& item : multimodal_value.as_list()) {
    if (inference::as_attachment(item)) {
      out.push_back(item);
      continue;
    }
    if (item.is_bytes()) {
      out.push_back(inference::attachment_value(inference::Attachment::from_bytes(item.as_bytes())));
      continue;
    }
    try {
      utils::MediaBinary media = resolve(item);
      out.push_back(inference::attachment_value(
          inference::Attachment::from_bytes(std::move(media.media), std::move(media.file_name))));
    } catch (const core::CancelledError&) {
      throw;
    } catch (...) {
      if (item.is_str()) {
        out.push_back(item);
        continue;
      }
      throw core::TypeError("Unsupported item type in multimodal_context: " + printed_type(item),
                            std::current_exception());
    }
  }
  return core::Value(std::move(out));
}

void Caption::check_number_of_captions(const std::int64_t& n) {
  if (n < 1) core::record::fail("greater_than_equal", "Input should be greater than or equal to 1");
}

}  // namespace quor::multimodal::schema
