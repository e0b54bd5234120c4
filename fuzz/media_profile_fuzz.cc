// Media bytes as the image captioner and the video converter receive them:
// the content profile with its rich facts (libmagic, then libavformat over
// memory), then the EXIF GPS position, which only still images reach.
#include <exiv2/error.hpp>

#include "fuzz/entries.h"
#include "quor/core/bytes.h"
#include "quor/multimodal/exceptions/media.h"
#include "quor/multimodal/utils/image_metadata_utils.h"
#include "quor/multimodal/utils/media_profiler.h"

namespace quor::fuzz {

int media_profile(const std::uint8_t* data, std::size_t size) {
  const core::Bytes media(data, size);
  try {
    (void)multimodal::utils::profile_media(core::Value(media), true);
  } catch (const multimodal::exceptions::MediaInputInvalidError&) {
    if (size != 0) __builtin_trap();  // only empty bytes are refused as input
  } catch (const multimodal::exceptions::MediaProfilingError&) {
    // Content libmagic cannot type, or a type that is no valid MIME type.
  }
  try {
    (void)multimodal::utils::get_image_metadata(media);
  } catch (const Exiv2::AnyError&) {
    // A corrupt image: the reader's error reaches the caller by design.
  }
  return 0;
}

}  // namespace quor::fuzz
