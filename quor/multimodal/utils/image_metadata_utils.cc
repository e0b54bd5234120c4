#include "quor/multimodal/utils/image_metadata_utils.h"

// exiv2 0.27 hands out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>  // not in exiv2.hpp

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "quor/core/logging.h"
#include "quor/core/mime.h"
#include "quor/core/text.h"
#include "quor/multimodal/constants.h"

namespace quor::multimodal::utils {
namespace {

// Where each tag the position reader uses lives in exiv2's key space.
constexpr std::pair<std::string_view, const char*> kGpsKeys[] = {
    {ExifConstants::GPS_LATITUDE, "Exif.GPSInfo.GPSLatitude"},
    {ExifConstants::GPS_LATITUDE_REF, "Exif.GPSInfo.GPSLatitudeRef"},
    {ExifConstants::GPS_LONGITUDE, "Exif.GPSInfo.GPSLongitude"},
    {ExifConstants::GPS_LONGITUDE_REF, "Exif.GPSInfo.GPSLongitudeRef"},
};

// The still-image types exiv2 reads EXIF from, by the type libmagic names,
// each with the exiv2 reader that must open it. Nothing else reaches exiv2:
// its video readers abort the process on crafted input.
constexpr std::pair<std::string_view, int> kExifImageTypes[] = {
    {"image/jpeg", Exiv2::ImageType::jpeg}, {"image/tiff", Exiv2::ImageType::tiff},
    {"image/png", Exiv2::ImageType::png},   {"image/webp", Exiv2::ImageType::webp},
    {"image/heic", Exiv2::ImageType::bmff}, {"image/heif", Exiv2::ImageType::bmff},
    {"image/avif", Exiv2::ImageType::bmff},
};

// Whether the bytes are such an image by libmagic's reading and by exiv2's
// own, which a crafted file can make differ.
bool is_exif_still_image(const core::Bytes& image_binary) {
  const std::string mime = core::detect_mime_type(image_binary);
  for (const auto& [type, reader] : kExifImageTypes)
    if (type == mime)
      return Exiv2::ImageFactory::getType(image_binary.data(), static_cast<long>(image_binary.size())) == reader;
  return false;
}

int python_level(int exiv2_level) {
  switch (exiv2_level) {
    case Exiv2::LogMsg::debug: return core::DEBUG;
    case Exiv2::LogMsg::info: return core::INFO;
    case Exiv2::LogMsg::warn: return core::WARNING;
    default: return core::ERROR;
  }
}

std::shared_ptr<core::Logger> exiv2_logger;

void log_exiv2_message(int level, const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  exiv2_logger->log(python_level(level), "%s", {core::Value(std::move(text))});
}

// exiv2's global set-up is not thread-safe, so it runs once, before the first
// read. Its diagnostics get a logger of their own that starts with the default
// logger's level and propagation; they reach the default logger's handlers by
// propagating, so sharing its handler list would print each line twice.
void init_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::XmpParser::initialize();
    Exiv2::enableBMFF();  // HEIF and AVIF; off by default
    const std::shared_ptr<core::Logger> model = core::LoggerManager().get_logger();
    exiv2_logger = core::LoggerManager().get_logger("exiv2");
    exiv2_logger->set_level(model->level());
    exiv2_logger->propagate = model->propagate.load();
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::debug);  // the logger's level decides what shows
    Exiv2::LogMsg::setHandler(&log_exiv2_message);
  });
}

// The values of a rational-typed tag, each half read at its own width and
// sign; any other type (text, integers) holds no ratios. Exiv2's toRational
// would squeeze an unsigned half of 2^31 or more into a negative int32.
template <class Pair>
void append_pairs(const Exiv2::Value& value, std::vector<detail::ExifRatio>& out) {
  const auto* typed = dynamic_cast<const Exiv2::ValueType<Pair>*>(&value);
  if (typed == nullptr) return;
  for (const Pair& pair : typed->value_) out.push_back({pair.first, pair.second});
}

std::vector<detail::ExifRatio> ratios(const Exiv2::Value& value) {
  std::vector<detail::ExifRatio> out;
  if (value.typeId() == Exiv2::unsignedRational) append_pairs<Exiv2::URational>(value, out);
  if (value.typeId() == Exiv2::signedRational) append_pairs<Exiv2::Rational>(value, out);
  return out;
}

}  // namespace

namespace detail {

ExifTags _read_gps_tags(const core::Bytes& image_binary) {
  init_exiv2();
  if (!is_exif_still_image(image_binary)) return {};
  Exiv2::Image::AutoPtr image;
  try {
    image = Exiv2::ImageFactory::open(image_binary.data(), static_cast<long>(image_binary.size()));
  } catch (const Exiv2::AnyError& e) {
    // Not an image format the reader knows, or too short to be one (a
    // video sent for captioning, say): it carries no position.
    if (e.code() == Exiv2::kerMemoryContainsUnknownImageType || e.code() == Exiv2::kerInputDataReadFailed) return {};
    throw;
  }
  if (image.get() == nullptr) return {};
  image->readMetadata();
  const Exiv2::ExifData& exif = image->exifData();
  ExifTags tags;
  for (const auto& [name, key] : kGpsKeys) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) continue;
    ExifTag tag;
    tag.text = it->toString();
    tag.values = ratios(it->value());
    tags.emplace(std::string(name), std::move(tag));
  }
  return tags;
}

std::optional<double> _extract_gps_coordinate(const ExifTags& tags, std::string_view coordinate_tag,
                                              std::string_view reference_tag) {
  const auto coordinate = tags.find(coordinate_tag);
  const auto reference = tags.find(reference_tag);
  if (coordinate == tags.end() || reference == tags.end()) return std::nullopt;
  std::optional<double> value = _convert_gps_coordinates(coordinate->second.values);
  if (value && (reference->second.text == ExifConstants::GPS_WEST || reference->second.text == ExifConstants::GPS_SOUTH))
    *value = -*value;
  return value;
}

std::optional<double> _convert_gps_coordinates(const std::vector<ExifRatio>& coordinate_values) {
  if (coordinate_values.size() < 3) return std::nullopt;
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    const ExifRatio& r = coordinate_values[static_cast<std::size_t>(i)];
    if (r.denominator == 0) return std::nullopt;
    parts[i] = static_cast<double>(r.numerator) / static_cast<double>(r.denominator);
  }
  const double value = (parts[0] + parts[1] / 60) + parts[2] / 3600;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace detail

core::Mapping get_image_metadata(const core::Bytes& image_binary) {
  core::Mapping result;
  const detail::ExifTags tags = detail::_read_gps_tags(image_binary);
  if (auto latitude = detail::_extract_gps_coordinate(tags, ExifConstants::GPS_LATITUDE, ExifConstants::GPS_LATITUDE_REF))
    result.set(std::string(ExifConstants::LATITUDE), *latitude);
  if (auto longitude =
          detail::_extract_gps_coordinate(tags, ExifConstants::GPS_LONGITUDE, ExifConstants::GPS_LONGITUDE_REF))
    result.set(std::string(ExifConstants::LONGITUDE), *longitude);
  return result;
}

}  // namespace quor::multimodal::utils
#pragma GCC diagnostic pop
