#include "input_probe.h"

#include <exception>
#include <utility>

#include "quor/core/value.h"

namespace quor::cli {

multimodal::utils::AnyMediaProfile probe_input(const core::Bytes& file) {
  namespace utils = multimodal::utils;
  utils::MediaProfile base = utils::base_profile(utils::profile_media(core::Value(file)));
  core::Mapping facts;
  try {
    facts = utils::detail::_extract_media_facts(file, base.mime_type);
  } catch (const std::exception&) {
    // The profile stands without them.
  }
  return utils::detail::_build_profile(std::move(base), facts);
}

}  // namespace quor::cli
