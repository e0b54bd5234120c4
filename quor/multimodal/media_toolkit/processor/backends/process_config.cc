#include "quor/multimodal/media_toolkit/processor/backends/process_config.h"

namespace quor::multimodal::media_toolkit::processor::backends {

std::span<const VideoMode* const> VideoMode::members() {
  static constexpr const VideoMode* kMembers[] = {&VideoMode::ENCODE, &VideoMode::DROP};
  return kMembers;
}

std::span<const AudioMode* const> AudioMode::members() {
  static constexpr const AudioMode* kMembers[] = {&AudioMode::PASSTHROUGH, &AudioMode::REENCODE,
                                                  &AudioMode::EXTRACT};
  return kMembers;
}

}  // namespace quor::multimodal::media_toolkit::processor::backends
