#include "quor/multimodal/modality_converter/modality_converter.h"

#include <typeinfo>

#include "quor/core/exceptions.h"
#include "quor/core/type_name.h"

namespace quor::multimodal::modality_converter {

core::Task<schema::TextResult> BaseModalityConverter::convert(core::Value, core::Options) {
  throw core::NotImplementedError("");
  co_return schema::TextResult{};
}

core::Logger& BaseModalityConverter::_logger() const {
  std::call_once(logger_once_,
                 [this] { logger_ = core::LoggerManager().get_logger(core::unqualified_type_name(typeid(*this))); });
  return *logger_;
}

}  // namespace quor::multimodal::modality_converter
