// The key naming one backend implementation of a processor family.
#pragma once

#include <optional>
#include <string>

#include "quor/core/str_enum.h"
#include "quor/multimodal/constants.h"

namespace quor::multimodal::media_toolkit {

// A MediaBackend member or a text; absent is std::nullopt wherever a key may
// stand.
using BackendKey = core::EnumArg<MediaBackend>;

// The text form of a key that may be absent: its text, or "None".
std::string backend_text(const std::optional<BackendKey>& key);

}  // namespace quor::multimodal::media_toolkit
