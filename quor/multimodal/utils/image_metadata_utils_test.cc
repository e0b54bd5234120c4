#include "quor/multimodal/utils/image_metadata_utils.h"

// exiv2 0.27 hands out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor/core/mime.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::utils {
namespace {

using detail::_convert_gps_coordinates;
using detail::ExifRatio;

// A small JPEG carrying the EXIF tags that `fill` sets, written by exiv2 itself.
core::Bytes jpeg_with_exif(const std::function<void(Exiv2::ExifData&)>& fill) {
  const core::Bytes jpeg = testing::make_jpeg(8, 8);
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
  image->readMetadata();
  Exiv2::ExifData exif;
  fill(exif);
  image->setExifData(exif);
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  io.seek(0, Exiv2::BasicIo::beg);
  Exiv2::DataBuf buffer = io.read(static_cast<long>(io.size()));
  return core::Bytes(buffer.pData_, static_cast<std::size_t>(buffer.size_));
}

core::Mapping position(const core::Value& latitude, const core::Value& longitude) {
  core::Mapping out;
  if (!latitude.is_none()) out.set("latitude", latitude);
  if (!longitude.is_none()) out.set("longitude", longitude);
  return out;
}

TEST(GetImageMetadata, ReadsAPositionThatExiftoolWrote) {
  const core::Mapping got = get_image_metadata(testing::make_gps_tagged_jpeg(16, 16));
  ASSERT_EQ(got.keys(), (std::vector<std::string>{"latitude", "longitude"}));
  EXPECT_DOUBLE_EQ(got.at("latitude").as_float(), -10.51);
  EXPECT_DOUBLE_EQ(got.at("longitude").as_float(), 106 + 49.0 / 60 + 12.0 / 3600);
}

TEST(GetImageMetadata, ReadsThePositionFromEveryStillImageType) {
  // 64x64: libheif stores a smaller or odd-sized HEIC as a grid of tiles,
  // whose item table exiv2 0.27 does not read (no EXIF is found there).
  for (const char* suffix : {".jpg", ".png", ".webp", ".tif", ".heic", ".avif"}) {
    SCOPED_TRACE(suffix);
    const core::Mapping got = get_image_metadata(testing::make_gps_tagged_image(64, 64, suffix));
    ASSERT_EQ(got.keys(), (std::vector<std::string>{"latitude", "longitude"}));
    EXPECT_DOUBLE_EQ(got.at("latitude").as_float(), -10.51);
  }
}

TEST(GetImageMetadata, AppliesTheHemisphereRulesAndSkipsWhatCannotBeConverted) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> tags;  // exiv2 key, value text
    core::Mapping want;
  };
  const char* kLat = "Exif.GPSInfo.GPSLatitude";
  const char* kLatRef = "Exif.GPSInfo.GPSLatitudeRef";
  const char* kLon = "Exif.GPSInfo.GPSLongitude";
  const char* kLonRef = "Exif.GPSInfo.GPSLongitudeRef";
  const char* kDms = "10/1 30/1 36/1";
  const Case cases[] = {
      {"north and east", {{kLat, kDms}, {kLatRef, "N"}, {kLon, kDms}, {kLonRef, "E"}}, position(10.51, 10.51)},
      {"south and west", {{kLat, kDms}, {kLatRef, "S"}, {kLon, kDms}, {kLonRef, "W"}}, position(-10.51, -10.51)},
      {"W on a latitude negates it", {{kLat, kDms}, {kLatRef, "W"}}, position(-10.51, {})},
      {"lower-case s does not negate", {{kLat, kDms}, {kLatRef, "s"}}, position(10.51, {})},
      {"S with a blank does not negate", {{kLat, kDms}, {kLatRef, "S "}}, position(10.51, {})},
      {"latitude only", {{kLat, kDms}, {kLatRef, "N"}, {kLon, kDms}}, position(10.51, {})},
      {"a reference without a value", {{kLatRef, "N"}, {kLonRef, "E"}}, {}},
      {"fractional seconds", {{kLat, "1/1 0/1 59/2"}, {kLatRef, "N"}}, position(1 + 29.5 / 3600, {})},
      {"four values use the first three", {{kLat, "10/1 30/1 36/1 5/1"}, {kLatRef, "N"}}, position(10.51, {})},
      {"two values leave it out", {{kLat, "10/1 30/1"}, {kLatRef, "N"}, {kLon, kDms}, {kLonRef, "E"}},
       position({}, 10.51)},
      {"a zero denominator leaves it out", {{kLat, "10/0 30/1 36/1"}, {kLatRef, "N"}, {kLon, kDms}, {kLonRef, "E"}},
       position({}, 10.51)},
      {"values pass through unchecked", {{kLat, "95/1 75/1 0/1"}, {kLatRef, "N"}}, position(96.25, {})},
      {"no GPS tags", {{"Exif.Image.Make", "Quor"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Bytes image = jpeg_with_exif([&](Exiv2::ExifData& exif) {
      for (const auto& [key, value] : c.tags) exif[key] = value;
    });
    const core::Mapping got = get_image_metadata(image);
    ASSERT_EQ(got.keys(), c.want.keys());
    for (const auto& [key, value] : c.want) EXPECT_DOUBLE_EQ(got.at(key).as_float(), value.as_float()) << key;
  }
}

// Each half of an EXIF ratio is a full 32-bit number, unsigned for the GPS
// coordinate type; only a rational type holds a coordinate at all.
TEST(GetImageMetadata, ReadsRationalHalvesAtFullWidthAndNothingElseAsACoordinate) {
  struct Case {
    const char* name;
    Exiv2::TypeId type;
    const char* value;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"unsigned seconds of 2^31 and more", Exiv2::unsignedRational, "10/1 30/1 3600000000/100000000", 10.51},
      {"unsigned degrees of 2^31 and more", Exiv2::unsignedRational, "3000000000/300000000 30/1 36/1", 10.51},
      {"unsigned denominator of 2^31 and more", Exiv2::unsignedRational, "10/1 30/1 4294967295/4294967295",
       10.5 + 1.0 / 3600},
      {"signed rationals", Exiv2::signedRational, "10/1 30/1 36/1", 10.51},
      {"text", Exiv2::asciiString, "10,30,36", std::nullopt},
      {"unsigned shorts", Exiv2::unsignedShort, "10 30 36", std::nullopt},
      {"unsigned longs", Exiv2::unsignedLong, "10 30 36", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Bytes image = jpeg_with_exif([&](Exiv2::ExifData& exif) {
      Exiv2::Value::AutoPtr value = Exiv2::Value::create(c.type);
      ASSERT_EQ(value->read(c.value), 0);
      exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), value.get());
      exif["Exif.GPSInfo.GPSLatitudeRef"] = "S";
    });
    const core::Mapping got = get_image_metadata(image);
    if (!c.want) {
      EXPECT_TRUE(got.empty()) << core::py_repr(core::Value(got));
      continue;
    }
    ASSERT_EQ(got.keys(), std::vector<std::string>{"latitude"});
    EXPECT_DOUBLE_EQ(got.at("latitude").as_float(), -*c.want);
  }
}

TEST(GetImageMetadata, MediaWithoutExifGivesNothing) {
  EXPECT_TRUE(get_image_metadata(testing::make_jpeg(8, 8)).empty());
  EXPECT_TRUE(get_image_metadata(testing::make_png(8, 8)).empty());
  // Not an image at all (a video sent for captioning): no position, no error.
  EXPECT_TRUE(get_image_metadata(testing::make_video_mp4(0.2)).empty());
  EXPECT_TRUE(get_image_metadata(testing::make_video_mkv_multitrack(0.2)).empty());
  EXPECT_TRUE(get_image_metadata(core::Bytes(std::string("plain words"))).empty());
}

TEST(GetImageMetadata, ACraftedVideoNeverReachesTheExifReader) {
  // A fuzzer's find: 125 bytes of a Matroska head on which exiv2's Matroska
  // reader fails an assertion and aborts the process. Tests run from the
  // source folder.
  const core::Bytes crafted = core::read_file("fuzz/corpus/media_profile/exiv2_matroska_assertion.mkv");
  ASSERT_EQ(crafted.size(), 125u);
  EXPECT_EQ(core::detect_mime_type(crafted), "video/x-matroska");
  EXPECT_TRUE(get_image_metadata(crafted).empty());
}

TEST(GetImageMetadata, ACorruptImageRaisesTheReadersError) {
  // A JPEG start followed by nothing the reader can parse.
  const core::Bytes truncated(std::string("\xff\xd8\xff\xe1\x40\x00" "Exif\0\0II*\0", 16));
  EXPECT_THROW(get_image_metadata(truncated), Exiv2::AnyError);
}

TEST(ConvertGpsCoordinates, SumsDegreesMinutesAndSecondsInOrder) {
  EXPECT_EQ(_convert_gps_coordinates({{10, 1}, {30, 1}, {36, 1}}), (10.0 + 30.0 / 60) + 36.0 / 3600);
  EXPECT_EQ(_convert_gps_coordinates({{10, 1}, {30, 1}}), std::nullopt);
  EXPECT_EQ(_convert_gps_coordinates({{10, 1}, {30, 0}, {36, 1}}), std::nullopt);
  EXPECT_EQ(_convert_gps_coordinates({}), std::nullopt);
}

TEST(Exiv2Diagnostics, ReachTheDefaultHandlersOnceThroughTheirOwnLogger) {
  get_image_metadata(testing::make_jpeg(4, 4));  // sets the wiring up
  testing::LogCapture root;
  Exiv2::LogMsg(Exiv2::LogMsg::warn).os() << "Directory Thumbnail has an unexpected next pointer\n";
  const auto records = root.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].logger_name, "exiv2");
  EXPECT_EQ(records[0].level, core::WARNING);
  EXPECT_EQ(records[0].text, "Directory Thumbnail has an unexpected next pointer");
  const auto exiv2 = core::LoggerManager().get_logger("exiv2");
  const auto model = core::LoggerManager().get_logger();
  EXPECT_TRUE(exiv2->handlers().empty());
  EXPECT_EQ(exiv2->propagate.load(), model->propagate.load());
}

}  // namespace
}  // namespace quor::multimodal::utils
#pragma GCC diagnostic pop
