#include "quor/multimodal/media_toolkit/backend_key.h"

#include <utility>

#include "quor/core/text.h"

namespace quor::multimodal::media_toolkit {

BackendKey::BackendKey(const MediaBackend& member)
    : text_(member.value()), repr_(member.repr()), is_member_(true) {}

BackendKey::BackendKey(std::string text) : text_(std::move(text)), repr_(core::py_repr(core::Value(text_))) {}

std::string backend_text(const std::optional<BackendKey>& key) { return key ? key->text() : "None"; }

}  // namespace quor::multimodal::media_toolkit
