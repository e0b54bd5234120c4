// Model-id parsing that also accepts ids the inference library rejects,
// above all URL-style ids naming a self-hosted endpoint and a model on it:
// provider "/" base URL ":" model name.
#pragma once

#include <string_view>

#include "quor/inference/schema/model_id.h"

namespace quor::multimodal::utils {

// The provider, path and name of a model id, unchecked. An id the inference
// library accepts is parsed by it; a rejected one is split here: provider
// before the first "/", then the rest as the name, or, when the rest holds a
// ":", the part before its last ":" (trailing "/" removed) as the path and
// the part after it as the name. ValueError for a rejected id without "/".
inference::ModelId parse_model_metadata(std::string_view s);

}  // namespace quor::multimodal::utils
