// Takes in a large file that this process wrote itself (a staged output in a
// private temporary file) by mapping its pages from the page cache rather
// than copying them into fresh memory: fresh pages must be zeroed before the
// copy, which costs more than the copy itself. The Bytes keeps the mapping,
// and with it the file's data, after the name is removed.
#pragma once

#include <string>

#include "quor/core/bytes.h"

namespace quor::core {

// Only for a file that nobody else writes to or truncates while the Bytes
// lives: a page cut off by a truncation raises SIGBUS when read. A small
// file, anything but a regular file, or a file that cannot be mapped is read
// as `read_file` reads it, with its errors.
Bytes map_own_file(const std::string& path);

}  // namespace quor::core
