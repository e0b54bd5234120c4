// Message digests shared by the request signers and key fingerprints.
#pragma once

#include <string>
#include <string_view>

namespace quor::core {

// The raw 32-byte SHA-256 of `data`.
std::string sha256(std::string_view data);
// Lower-case hexadecimal of every byte.
std::string hex_lower(std::string_view data);

}  // namespace quor::core
