// Strict base64 (RFC 4648 alphabet, padding required, no whitespace). Media
// payloads of megabytes are encoded on every model call, so encoding uses
// AVX2 where the processor has it.
#pragma once

#include <string>
#include <string_view>

namespace quor::core {

std::string base64_encode(std::string_view data);
// Appends the base64 form of `data` to `out` without intermediate copies.
void base64_append(std::string& out, std::string_view data);
// Throws ValueError on anything that is not strict base64.
std::string base64_decode(std::string_view text);

namespace detail {
// The table-driven encoder every processor runs; base64_append picks the
// vector one when the processor has AVX2. Exposed so both can be checked.
void base64_append_portable(std::string& out, std::string_view data);
}  // namespace detail

}  // namespace quor::core
