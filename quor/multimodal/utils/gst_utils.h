// Points GStreamer at the plugins of the environment the library runs in (a
// Conda environment, or the installation prefix of the library itself).
#pragma once

#include <string>
#include <vector>

namespace quor::multimodal::utils {

// When GST_PLUGIN_PATH is not set at all (an empty value counts as set), sets
// it to the first existing one of <prefix>/lib/gstreamer-1.0 and
// <prefix>/lib64/gstreamer-1.0, trying $CONDA_PREFIX first and then the
// runtime installation prefix, and logs the choice at info level. Nothing is
// set or logged when no candidate exists. Never raises.
//
// It changes the process environment without a lock: call it before
// gst_init and before other threads start (they may read the environment).
void configure_gst_plugin_path();

namespace detail {

// The folder above the one holding the binary this library is linked into
// (found with dladdr), else the installation prefix compiled in.
std::string runtime_install_prefix();

// The prefixes to try, in order: $CONDA_PREFIX when present, then
// `runtime_prefix` unless it is the same text.
std::vector<std::string> _plugin_path_prefixes(const std::string& runtime_prefix);

// configure_gst_plugin_path with the runtime prefix given.
void _configure_gst_plugin_path(const std::string& runtime_prefix);

}  // namespace detail
}  // namespace quor::multimodal::utils
