// Readable names of C++ types, for loggers and events named after a class.
#pragma once

#include <string>
#include <typeinfo>

namespace quor::core {

// The demangled name of `type` without its namespaces ("LMBasedImageToCaption"
// for quor::multimodal::LMBasedImageToCaption); a "::" inside template
// arguments is kept. Falls back to the mangled name when demangling fails.
std::string unqualified_type_name(const std::type_info& type);

}  // namespace quor::core
