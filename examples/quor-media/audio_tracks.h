// Which audio track of a container the audio extraction takes, for the
// progress line when there are several.
#pragma once

#include <string>

#include "quor/core/bytes.h"

namespace quor::cli {

// "track 1 of <n>: <codec>[, <language>]" when the container holds more than
// one audio track (the extraction takes the first); "" otherwise, and when
// the container cannot be read (the extraction then says what is wrong).
std::string audio_track_taken(const core::Bytes& media);

}  // namespace quor::cli
