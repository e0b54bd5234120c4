// The GPS position stored in an image's EXIF tags, as signed decimal degrees.
// Stateless; safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/bytes.h"
#include "quor/core/value.h"

namespace quor::multimodal::utils {

// "latitude" and "longitude" (each only when both its value and its reference
// tag are present and the value is three finite ratios of a rational EXIF
// type; a value stored as text or integers is no position), read from memory.
// Only JPEG, TIFF, PNG, WebP, HEIF and AVIF images (by their detected MIME
// type) are read; anything else gives an empty mapping without reaching the
// EXIF reader. Reader failures on those (a corrupt image) propagate as the
// reader's Exiv2::Error. The reader's diagnostics go to the logger "exiv2".
core::Mapping get_image_metadata(const core::Bytes& image_binary);

namespace detail {

struct ExifRatio {
  std::int64_t numerator = 0;
  std::int64_t denominator = 1;
};

// One tag as the position reader sees it: its ratios (none unless the tag
// has a rational type) and its text form.
struct ExifTag {
  std::vector<ExifRatio> values;
  std::string text;
};

// GPS tags under their group-and-name keys ("GPS GPSLatitude").
using ExifTags = std::map<std::string, ExifTag, std::less<>>;

// The GPS tags of the image; empty when the bytes are no image the reader knows.
ExifTags _read_gps_tags(const core::Bytes& image_binary);

// The signed coordinate, negated for the reference texts "S" and "W"
// exactly; absent without either tag or when the value cannot be converted.
std::optional<double> _extract_gps_coordinate(const ExifTags& tags, std::string_view coordinate_tag,
                                              std::string_view reference_tag);

// degrees + minutes / 60 + seconds / 3600 of the first three values; absent
// for fewer than three, a zero denominator or a non-finite result.
std::optional<double> _convert_gps_coordinates(const std::vector<ExifRatio>& coordinate_values);

}  // namespace detail
}  // namespace quor::multimodal::utils
