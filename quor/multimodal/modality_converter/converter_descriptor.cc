#include "quor/multimodal/modality_converter/converter_descriptor.h"

#include <algorithm>

namespace quor::multimodal::modality_converter {

ConstructorArgs::ConstructorArgs(const ConverterDescriptor& cls, core::Options options)
    : cls_(cls), options_(std::move(options)) {
  if (cls_.accepts_extra) return;
  for (const auto& [key, value] : options_) {
    if (key == "self") throw core::TypeError(cls_.name + ".__init__() got multiple values for argument 'self'");
    if (std::find(cls_.init_args.begin(), cls_.init_args.end(), key) == cls_.init_args.end()) {
      throw core::TypeError(cls_.name + ".__init__() got an unexpected keyword argument '" + key + "'");
    }
  }
}

const core::Value& ConstructorArgs::required(std::string_view name) const {
  if (const core::Value* value = find(name)) return *value;
  throw core::TypeError(cls_.name + ".__init__() missing 1 required positional argument: '" + std::string(name) + "'");
}

void ConstructorArgs::wrong_kind(std::string_view name, std::string_view kind, const core::Value& value) const {
  throw core::TypeError(cls_.name + ".__init__() argument '" + std::string(name) + "' must be " + std::string(kind) +
                        ", got " + value.type_name());
}

std::optional<core::Mapping> pop_mapping_option(core::Options& options, std::string_view name) {
  std::optional<core::Value> value = options.pop(name);
  if (!value || value->is_none()) return std::nullopt;
  if (!value->is_mapping()) {
    throw core::TypeError("from_preset() argument '" + std::string(name) + "' must be a dict, got " + value->type_name());
  }
  return value->as_mapping();
}

std::optional<std::string> preset_text(const core::Value& preset_name) {
  if (preset_name.is_none()) return std::nullopt;
  if (!preset_name.is_str()) throw core::TypeError("preset_name must be a str or None, got " + preset_name.type_name());
  return preset_name.as_str();
}

}  // namespace quor::multimodal::modality_converter
