// Moves large files that this process alone writes (staged inputs and
// outputs in private temporary files) between memory and the page cache
// through mappings, which beat plain reads and writes where the cost is in
// taking fresh pages: they must be zeroed, and on a virtual machine that
// gave freed memory back to its host, faulted in again one by one.
#pragma once

#include <string>
#include <string_view>

#include "quor/core/bytes.h"

namespace quor::core {

// Takes in a file by mapping its pages from the page cache rather than
// copying them into fresh memory. The Bytes keeps the mapping, and with it
// the file's data, after the name is removed.
// Only for a file that nobody else writes to or truncates while the Bytes
// lives: a page cut off by a truncation raises SIGBUS when read. A small
// file, anything but a regular file, or a file that cannot be mapped is read
// as `read_file` reads it, with its errors.
Bytes map_own_file(const std::string& path);

// Fills `fd`, an empty regular file open for writing, with `data`, copying
// through shared mappings from several threads so that the page cache's new
// pages are faulted in side by side; each thread maps a few MiB at a time.
// The mappings need `fd` open for reading too; parts it cannot map are
// written with pwrite. The file's blocks are reserved first, so a full disk fails
// here, never as SIGBUS on a store. Gives false for data under 16 MiB, when
// the file system cannot reserve the blocks, or when a part could be neither
// mapped nor written: the caller then writes the file from its start as
// usual, which reports the error as it would anyway. Only for a file that
// nobody else truncates while it is filled.
bool fill_own_file(int fd, std::string_view data);

}  // namespace quor::core
