// The URL splitting of media sources; it lives in core so the service
// clients can share it.
#pragma once

#include "quor/core/url_parts.h"

namespace quor::multimodal::utils {

using core::last_path_segment;
using core::parse_url;
using core::split_url;
using core::UrlParts;

}  // namespace quor::multimodal::utils
