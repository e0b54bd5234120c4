// The abstract root of every modality converter.
#pragma once

#include <typeinfo>

#include "quor/core/class_logger.h"
#include "quor/core/logging.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/multimodal/schema/text_result.h"

namespace quor::multimodal::modality_converter {

// A converter turns one media source into a TextResult. One instance may serve
// concurrent convert calls from several coroutines or threads: the base holds
// only its logger, which never changes once made.
class BaseModalityConverter {
 public:
  virtual ~BaseModalityConverter() = default;
  BaseModalityConverter(const BaseModalityConverter&) = delete;
  BaseModalityConverter& operator=(const BaseModalityConverter&) = delete;

  // Converts `source` (text: a path, URL or base64 data; or Bytes) with the
  // caller's named options, every one of which reaches the implementation.
  // Implementations refuse a source that is neither text nor bytes with
  // TypeError and an empty text with ValueError. The base body, reached only
  // by an explicit call from a subclass, throws NotImplementedError with an
  // empty message.
  virtual core::Task<schema::TextResult> convert(core::Value source, core::Options options) = 0;

 protected:
  BaseModalityConverter() = default;

  // The logger named after the most-derived class ("LMBasedImageToCaption").
  // It is looked up on first use, because during a base constructor the
  // dynamic type is still the base's.
  core::Logger& _logger() const { return logger_.get(typeid(*this)); }

 private:
  core::ClassLogger logger_;
};

}  // namespace quor::multimodal::modality_converter
