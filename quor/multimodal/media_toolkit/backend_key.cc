#include "quor/multimodal/media_toolkit/backend_key.h"

namespace quor::multimodal::media_toolkit {

std::string backend_text(const std::optional<BackendKey>& key) { return key ? key->text() : "None"; }

}  // namespace quor::multimodal::media_toolkit
