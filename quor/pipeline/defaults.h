// The models the router presets use when none is configured.
#pragma once

namespace quor::pipeline {

inline constexpr const char* DEFAULT_ROUTER_LM_MODEL = "google/gemini-2.5-flash";
inline constexpr const char* DEFAULT_ROUTER_EMBEDDING_MODEL = "twelvelabs/marengo3.0";

}  // namespace quor::pipeline
