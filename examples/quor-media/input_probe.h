// The profile of the input file with its rich facts at any size.
#pragma once

#include "quor/core/bytes.h"
#include "quor/multimodal/utils/media_profiler.h"

namespace quor::cli {

// The library's profile of `file`, a mapping of the input file (see
// read_input), with every rich fact its restricted container probe finds,
// also above the size where profile_media stops reading them: the probe
// reads the file's pages where they are, and only those it needs. The
// profile's errors pass.
multimodal::utils::AnyMediaProfile probe_input(const core::Bytes& file);

}  // namespace quor::cli
