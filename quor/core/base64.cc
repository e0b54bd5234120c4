#include "quor/core/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUOR_BASE64_X86 1
#endif

#include "quor/core/exceptions.h"

namespace quor::core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits, stored in memory order.
constexpr std::array<std::uint16_t, 4096> make_pair_table() {
  std::array<std::uint16_t, 4096> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto first = static_cast<std::uint8_t>(kAlphabet[i >> 6]);
    auto second = static_cast<std::uint8_t>(kAlphabet[i & 63]);
    if constexpr (std::endian::native == std::endian::little)
      table[i] = static_cast<std::uint16_t>(first | (second << 8));
    else
      table[i] = static_cast<std::uint16_t>((first << 8) | second);
  }
  return table;
}
constexpr auto kPairs = make_pair_table();

// Encodes whole 3-byte groups; returns the characters written.
std::size_t encode_groups(char* dst, const unsigned char* src, std::size_t groups) {
  char* d = dst;
  for (std::size_t g = 0; g < groups; ++g, src += 3, d += 4) {
    std::uint32_t v = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
    std::memcpy(d, &kPairs[v >> 12], 2);
    std::memcpy(d + 2, &kPairs[v & 4095], 2);
  }
  return static_cast<std::size_t>(d - dst);
}

// The last one or two bytes with their padding.
void encode_tail(char* dst, const unsigned char* src, std::size_t n) {
  std::uint32_t v = std::uint32_t{src[0]} << 16;
  if (n == 2) v |= std::uint32_t{src[1]} << 8;
  dst[0] = kAlphabet[(v >> 18) & 63];
  dst[1] = kAlphabet[(v >> 12) & 63];
  dst[2] = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  dst[3] = '=';
}

#ifdef QUOR_BASE64_X86
// 24 input bytes to 32 characters per step: each 12-byte half of a 128-bit
// lane is spread into four 32-bit words of four 6-bit indices, which a
// range-offset lookup turns into ASCII. Reads never pass `groups * 3` bytes.
__attribute__((target("avx2"))) std::size_t encode_groups_avx2(char* dst, const unsigned char* src,
                                                                std::size_t groups) {
  const std::size_t n = groups * 3;
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = _mm256_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0,  //
                                           71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
  std::size_t i = 0;
  char* d = dst;
  // Each step loads 16 bytes at i + 12, so it needs i + 28 <= n.
  for (; i + 28 <= n; i += 24, d += 32) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 12));
    __m256i in = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
    __m256i a = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)),
                                   _mm256_set1_epi32(0x04000040));
    __m256i b = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)),
                                   _mm256_set1_epi32(0x01000010));
    __m256i indices = _mm256_or_si256(a, b);
    // Class of each index: 0 for 26..51, 1..10 for 52..61, 11 '+', 12 '/', 13 for 0..25.
    __m256i classes = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
    __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
    classes = _mm256_or_si256(classes, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    __m256i ascii = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, classes), indices);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), ascii);
  }
  return static_cast<std::size_t>(d - dst) + encode_groups(d, src + i, (n - i) / 3);
}

bool has_avx2() noexcept {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

using GroupEncoder = std::size_t (*)(char*, const unsigned char*, std::size_t);

void append_with(GroupEncoder encode, std::string& out, std::string_view data) {
  const std::size_t start = out.size();
  const std::size_t groups = data.size() / 3;
  const std::size_t rest = data.size() % 3;
  out.resize(start + (data.size() + 2) / 3 * 4);
  const auto* src = reinterpret_cast<const unsigned char*>(data.data());
  char* dst = out.data() + start;
  dst += encode(dst, src, groups);
  if (rest != 0) encode_tail(dst, src + groups * 3, rest);
}

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

namespace detail {

void base64_append_portable(std::string& out, std::string_view data) { append_with(encode_groups, out, data); }

}  // namespace detail

void base64_append(std::string& out, std::string_view data) {
#ifdef QUOR_BASE64_X86
  if (has_avx2()) return append_with(encode_groups_avx2, out, data);
#endif
  append_with(encode_groups, out, data);
}

std::string base64_encode(std::string_view data) {
  std::string out;
  base64_append(out, data);
  return out;
}

std::string base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) throw ValueError("Invalid base64-encoded string: incorrect padding");
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  const std::size_t data_len = text.size() - padding;
  for (std::size_t i = 0; i < data_len; ++i) {
    const int v = b64_value(text[i]);
    if (v < 0) {
      if (text[i] == '=') throw ValueError("Invalid base64-encoded string: discontinuous padding");
      throw ValueError("Invalid base64-encoded string: only base64 data is allowed");
    }
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out += static_cast<char>((acc >> 16) & 0xFF);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
    }
  }
  if (padding == 1) {
    out += static_cast<char>((acc >> 10) & 0xFF);
    out += static_cast<char>((acc >> 2) & 0xFF);
  } else if (padding == 2) {
    out += static_cast<char>((acc >> 4) & 0xFF);
  }
  return out;
}

}  // namespace quor::core
