#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/image_to_mermaid.h"

#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/record.h"
#include "quor/multimodal/constants.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid {

core::Task<schema::TextResult> BaseImageToMermaid::_convert(core::Bytes image_binary,
                                                           std::optional<std::string> filename,
                                                           core::Options options) {
  // The keyword form of the call this hook receives: filename first, then the
  // caller's options (which cannot repeat it; the template refused that).
  core::Options passed{{"filename", core::Value(std::move(filename))}};
  passed.update(options);
  schema::Mermaid mermaid_data = schema::Mermaid::model_validate(core::Value(passed));
  if (passed.contains("mermaid_data"))
    throw core::TypeError("_get_mermaid() got multiple values for argument 'mermaid_data'");
  std::optional<std::string> text = co_await _get_mermaid(std::move(image_binary), mermaid_data, std::move(passed));
  co_return schema::TextResult{.result = text.value_or(""),
                               .tag = std::string(ConverterResultTag::MERMAID.value()),
                               .metadata = core::record::object(std::move(mermaid_data))};
}

core::Task<std::optional<std::string>> BaseImageToMermaid::_get_mermaid(core::Bytes, schema::Mermaid, core::Options) {
  throw core::NotImplementedError("");
  co_return std::nullopt;
}

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid
