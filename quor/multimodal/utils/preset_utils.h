// Model-id parsing that also accepts ids the inference library rejects,
// above all URL-style ids naming a self-hosted endpoint and a model on it:
// provider "/" base URL ":" model name.
#pragma once

#include <initializer_list>
#include <string_view>

#include "quor/core/retry.h"
#include "quor/core/value.h"
#include "quor/inference/schema/model_id.h"

namespace quor::multimodal::utils {

// The provider, path and name of a model id, unchecked. An id the inference
// library accepts is parsed by it; a rejected one is split here: provider
// before the first "/", then the rest as the name, or, when the rest holds a
// ":", the part before its last ":" (trailing "/" removed) as the path and
// the part after it as the name. ValueError for a rejected id without "/".
inference::ModelId parse_model_metadata(std::string_view s);

// The retry setting preset factories give an invoker that has none: 300 s per
// attempt, 3 retries.
core::RetryConfig default_preset_retry_config();

// A copy of a preset's LM invoker options with its defaults filled in:
// "model_id" when the key is missing (a key holding null is kept), and inside
// "config" (added when missing) "retry_config" = default_preset_retry_config()
// when that is missing, null or empty. The given mapping is not changed. A
// "config" that is not a mapping is a TypeError.
core::Mapping with_lm_invoker_defaults(const core::Mapping& lm_invoker_kwargs, std::string_view default_model_id);

// The check of a preset constructor whose class takes no further named
// options than those it sets itself (`own`): the first of `options` is a
// TypeError, "from_preset() got multiple values for argument '<name>'" for one
// of `own`, else "from_preset() got an unexpected keyword argument '<name>'".
void reject_from_preset_options(const core::Options& options, std::initializer_list<std::string_view> own);

}  // namespace quor::multimodal::utils
