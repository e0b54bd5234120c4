#include "quor/multimodal/utils/media_profiler.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/mime.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/exceptions/media.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::utils {
namespace {

using core::Bytes;
using core::Mapping;
using core::Value;
using detail::ProbeValue;
using exceptions::MediaInputInvalidError;
using exceptions::MediaProfilingError;

Value attachment_of(Bytes data, std::string declared) {
  auto a = inference::Attachment::from_bytes(std::move(data));
  a->mime_type = std::move(declared);
  return inference::attachment_value(a);
}

const Bytes kPdf(std::string("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n"));
const Bytes kOctets(std::string("\x01\x02\x03\x04\xfe\xfd\x00\x07\x11", 9));

TEST(ProfileMedia, ChoosesTheRecordByTheDetectedModality) {
  struct Case {
    const char* name;
    Bytes data;
    std::size_t index;  // alternative of AnyMediaProfile
    std::string mime_prefix;
    std::string modality;
  };
  const Case cases[] = {
      {"png", testing::make_png(6, 4), 1, "image/png", "image"},
      {"jpeg", testing::make_jpeg(6, 4), 1, "image/jpeg", "image"},
      {"mp4", testing::make_video_mp4(0.5), 2, "video/mp4", "video"},
      {"wav", testing::make_wav(0.2), 3, "audio/", "audio"},
      {"text", Bytes(std::string("just some words\n")), 0, "text/plain", "text"},
      {"octet stream", kOctets, 0, "application/octet-stream", "unknown"},
      {"pdf", kPdf, 0, "application/pdf", "application"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool rich : {false, true}) {
      const AnyMediaProfile profile = profile_media(Value(c.data), rich);
      EXPECT_EQ(profile.index(), c.index);
      const MediaProfile& base = base_profile(profile);
      EXPECT_EQ(base.mime_type.rfind(c.mime_prefix, 0), 0u) << base.mime_type;
      EXPECT_EQ(base.modality, c.modality);
      EXPECT_EQ(base.size_bytes, static_cast<std::int64_t>(c.data.size()));
      if (!rich) {
        EXPECT_EQ(base.to_debug_info(true).size(), 3u);
      }
    }
  }
}

TEST(ProfileMedia, RichFactsFitTheRecord) {
  const auto png = std::get<ImageMediaProfile>(profile_media(Value(testing::make_png(6, 4)), true));
  EXPECT_EQ(png.width, 6);
  EXPECT_EQ(png.height, 4);
  const auto bare = std::get<ImageMediaProfile>(profile_media(Value(testing::make_png(6, 4))));
  EXPECT_EQ(bare.width, std::nullopt);
  EXPECT_EQ(bare.height, std::nullopt);

  const auto video = std::get<VideoMediaProfile>(profile_media(Value(testing::make_video_mp4(1.0, 64, 48, 10)), true));
  EXPECT_EQ(video.width, 64);
  EXPECT_EQ(video.height, 48);
  ASSERT_TRUE(video.fps.has_value());
  EXPECT_DOUBLE_EQ(*video.fps, 10.0);
  ASSERT_TRUE(video.duration_seconds.has_value());
  EXPECT_NEAR(*video.duration_seconds, 1.0, 0.15);

  const auto webm = std::get<VideoMediaProfile>(
      profile_media(Value(testing::make_video_webm(1.0, 64, 48, 10, /*with_audio=*/true)), true));
  EXPECT_EQ(webm.width, 64);
  EXPECT_EQ(webm.height, 48);
  ASSERT_TRUE(webm.fps.has_value());
  EXPECT_DOUBLE_EQ(*webm.fps, 10.0);
  ASSERT_TRUE(webm.duration_seconds.has_value());
  EXPECT_NEAR(*webm.duration_seconds, 1.0, 0.15);

  // A WAV header has no duration and an MP3 none of its stream facts: both
  // need packets read, while the MP4 and WebM headers above say it all.
  const auto audio = std::get<AudioMediaProfile>(profile_media(Value(testing::make_wav(0.5, 22050, 2)), true));
  EXPECT_EQ(audio.sample_rate_hz, 22050);
  EXPECT_EQ(audio.channels, 2);
  ASSERT_TRUE(audio.duration_seconds.has_value());
  EXPECT_NEAR(*audio.duration_seconds, 0.5, 0.01);
  const auto mp3 = std::get<AudioMediaProfile>(profile_media(Value(testing::make_mp3(1.0, 22050, 2)), true));
  EXPECT_EQ(mp3.sample_rate_hz, 22050);
  EXPECT_EQ(mp3.channels, 2);
  ASSERT_TRUE(mp3.duration_seconds.has_value());
  EXPECT_NEAR(*mp3.duration_seconds, 1.0, 0.1);

  // Even with rich facts asked for, a generic byte stream is only that.
  EXPECT_EQ(profile_media(Value(kOctets), true), AnyMediaProfile(MediaProfile{"application/octet-stream", "unknown", 9}));
}

TEST(ProfileMedia, TheDeclaredTypeOfAnAttachmentPlaysNoPartInTheResult) {
  const Bytes mp4 = testing::make_video_mp4(0.5);
  const AnyMediaProfile profile = profile_media(attachment_of(mp4, "image/png"));
  ASSERT_TRUE(std::holds_alternative<VideoMediaProfile>(profile));
  EXPECT_EQ(base_profile(profile).mime_type, "video/mp4");
}

TEST(ProfileMedia, RejectsInputThatIsNotNonEmptyBytes) {
  struct Case {
    const char* name;
    Value media;
    const char* guidance;
    Mapping want;  // expected diagnostics entries
    bool has_size;
  };
  auto url_only = std::make_shared<inference::Attachment>();
  url_only->url = "https://example.com/a.png";
  url_only->mime_type = "IMAGE/PNG; charset=binary";
  const char* kNotBytes = "Provide media bytes or an attachment containing bytes.";
  const char* kEmpty = "Provide a non-empty media file and try again.";
  const Case cases[] = {
      {"empty bytes", Value(Bytes()), kEmpty,
       {{"stage", "validate"}, {"modality", "unknown"}, {"source_kind", "bytes"}, {"size_bytes", 0}}, true},
      {"text", Value("aGVsbG8="), kNotBytes, {{"stage", "validate"}, {"source_kind", "bytes"}}, false},
      {"none", Value(), kNotBytes, {{"source_kind", "bytes"}}, false},
      {"link-only attachment", inference::attachment_value(url_only), kNotBytes,
       {{"modality", "image"}, {"source_kind", "attachment"}, {"mime_type", "image/png"},
        {"mime_type_source", "declared"}},
       false},
      {"empty attachment declaring a PDF", attachment_of(Bytes(), "application/pdf"), kEmpty,
       {{"modality", "unknown"}, {"source_kind", "attachment"}, {"size_bytes", 0}, {"mime_type", "application/pdf"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      profile_media(c.media, true);
      ADD_FAILURE() << "no error";
    } catch (const MediaInputInvalidError& e) {
      EXPECT_EQ(e.message(), std::string("No media could be loaded from the supplied input. ") + c.guidance);
      EXPECT_EQ(e.code(), "QUOR-MM-MEDIA-INVALID-INPUT");
      for (const auto& [key, value] : c.want) EXPECT_EQ(e.debug_info.get(key, Value("<absent>")), value) << key;
      EXPECT_EQ(e.debug_info.contains("size_bytes"), c.has_size);
      EXPECT_EQ(e.debug_info.at("operation"), Value("unknown"));
    }
  }
}

TEST(ProfileMedia, DetectorFailuresAreProfilingErrorsInStepOrder) {
  const Value media = attachment_of(testing::make_png(2, 2), "Video/MP4");
  {
    core::ScopedMimeDetector broken([](const Bytes&) -> std::string { throw core::RuntimeError("magic exploded /tmp/x"); });
    try {
      profile_media(media);
      ADD_FAILURE() << "no error";
    } catch (const MediaProfilingError& e) {
      EXPECT_EQ(e.message(),
                "We could not inspect the media bytes to identify their format. Check the input and try again.");
      EXPECT_EQ(e.code(), "QUOR-MM-MEDIA-PROFILE-FAILED");
      ASSERT_TRUE(e.cause());
      EXPECT_THROW(std::rethrow_exception(e.cause()), core::RuntimeError);
      EXPECT_EQ(e.debug_info.at("stage"), Value("sniff"));
      EXPECT_EQ(e.debug_info.at("modality"), Value("video"));
      EXPECT_EQ(e.debug_info.at("mime_type"), Value("video/mp4"));
      EXPECT_EQ(e.debug_info.at("size_bytes"), Value(static_cast<std::int64_t>(media.as<inference::Attachment>()->data.size())));
      for (const auto& [key, value] : e.debug_info)
        EXPECT_EQ(value.is_str() ? value.as_str().find("exploded") : std::string::npos, std::string::npos) << key;
    }
  }
  // Empty input fails before the detector is asked.
  EXPECT_THROW(profile_media(Value(Bytes())), MediaInputInvalidError);
  for (const char* answer : {"not a mime type", "", "image/*"}) {
    SCOPED_TRACE(answer);
    core::ScopedMimeDetector odd([answer](const Bytes&) { return std::string(answer); });
    try {
      profile_media(media);
      ADD_FAILURE() << "no error";
    } catch (const MediaProfilingError& e) {
      EXPECT_EQ(e.message(),
                "We could not determine a valid media format from these bytes. Provide the bytes of a supported "
                "media file or try a different file.");
      EXPECT_FALSE(e.cause());
      EXPECT_EQ(e.debug_info.at("mime_type"), Value("video/mp4"));  // the declared type, not the answer
    }
  }
  // Parameters and case of the answer are normalised away.
  core::ScopedMimeDetector loud([](const Bytes&) { return std::string(" Audio/X-WAV; charset=binary"); });
  EXPECT_EQ(profile_media(Value(Bytes(std::string("x")))), AnyMediaProfile(AudioMediaProfile{{"audio/x-wav", "audio", 1}, {}, {}, {}}));
}

TEST(ProfileMedia, ModalityIsCutTo32Characters) {
  const std::string top(40, 'a');
  core::ScopedMimeDetector long_type([&](const Bytes&) { return top + "/b"; });
  EXPECT_EQ(base_profile(profile_media(Value(Bytes(std::string("x"))))).modality, top.substr(0, 32));
}

TEST(ProfileMedia, TheProbeInputLimitIsCheckedBeforeAnyReader) {
  // A counting stand-in for the container probe's availability check, which
  // the stream probe asks first.
  int probes = 0;
  core::register_package_probe("libavformat", [&] {
    ++probes;
    return true;
  });
  const Bytes limit(std::string(detail::_MAX_PROBE_INPUT_BYTES, '\x07'));
  const Bytes over(std::string(detail::_MAX_PROBE_INPUT_BYTES + 1, '\x07'));
  EXPECT_TRUE(detail::_extract_rich_media_metadata(limit, "video/mp4").empty());
  EXPECT_EQ(probes, 1);
  EXPECT_TRUE(detail::_extract_rich_media_metadata(over, "video/mp4").empty());
  EXPECT_TRUE(detail::_extract_rich_media_metadata(Bytes(), "video/mp4").empty());
  EXPECT_EQ(probes, 1);
  core::register_package_probe("libavformat", [] { return true; });

  // The image path: a header at the start of exactly 64 MiB is read; one byte more is not.
  std::string padded = testing::make_header_only_png(3, 2).str();
  padded.resize(detail::_MAX_PROBE_INPUT_BYTES, '\0');
  EXPECT_EQ(detail::_extract_rich_media_metadata(Bytes(padded), "image/png"), (Mapping{{"width", 3}, {"height", 2}}));
  padded.push_back('\0');
  EXPECT_TRUE(detail::_extract_rich_media_metadata(Bytes(padded), "image/png").empty());
}

TEST(ExtractImageDimensions, AcceptsSidesUpToTheBoundFromTheHeaderAlone) {
  EXPECT_EQ(detail::_extract_image_dimensions(testing::make_header_only_png(100000, 1)), (Mapping{{"width", 100000}, {"height", 1}}));
  EXPECT_TRUE(detail::_extract_image_dimensions(testing::make_header_only_png(100001, 1)).empty());
  EXPECT_EQ(detail::_extract_image_dimensions(testing::make_png(1, 1)), (Mapping{{"width", 1}, {"height", 1}}));
  EXPECT_TRUE(detail::_extract_image_dimensions(kPdf).empty());
  // Too wide for the image path; the stream probe has no demuxer for it.
  EXPECT_TRUE(detail::_extract_rich_media_metadata(testing::make_header_only_png(100001, 1), "image/png").empty());
  // Image bytes under a non-image type go to the stream probe only.
  EXPECT_TRUE(detail::_extract_rich_media_metadata(testing::make_png(4, 4), "application/octet-stream").empty());
}

TEST(ProbeStreamMetadata, NeedsTheContainerProbe) {
  const Bytes mp4 = testing::make_video_mp4(0.5, 32, 24, 10);
  EXPECT_EQ(detail::_probe_stream_metadata(mp4).keys(),
            (std::vector<std::string>{"width", "height", "duration_seconds", "fps"}));
  core::ScopedUnavailablePackages off({"libavformat"});
  EXPECT_TRUE(detail::_probe_stream_metadata(mp4).empty());
  const auto video = std::get<VideoMediaProfile>(profile_media(Value(mp4), true));
  EXPECT_EQ(video, (VideoMediaProfile{{"video/mp4", "video", static_cast<std::int64_t>(mp4.size())}, {}, {}, {}, {}}));
  // The image path does not depend on it.
  EXPECT_EQ(std::get<ImageMediaProfile>(profile_media(Value(testing::make_png(5, 3)), true)).width, 5);
}

// A parsed container with the fields given; a field holding nullopt is
// reported present but throws `failure` when read.
class FakeProbe final : public detail::_ProbeMetadata {
 public:
  enum class Failure { Value, Type, Key, Attribute, Runtime };
  std::map<std::string, std::optional<ProbeValue>, std::less<>> fields;
  Failure failure = Failure::Value;

  bool has(std::string_view field) const override { return fields.find(field) != fields.end(); }
  ProbeValue get(std::string_view field) const override {
    const auto& v = fields.find(field)->second;
    if (v) return *v;
    switch (failure) {
      case Failure::Value: throw core::ValueError("bad");
      case Failure::Type: throw core::TypeError("bad");
      case Failure::Key: throw core::KeyError("bad");
      case Failure::Attribute: throw core::AttributeError("bad");
      case Failure::Runtime: break;
    }
    throw core::RuntimeError("broken parser");
  }
};

using Seconds = std::chrono::duration<double>;

TEST(ProbeFacts, CopiesBoundedFactsInFieldOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::optional<ProbeValue>, std::less<>> fields;
    Mapping want;
  };
  const double nan = std::nan("");
  const double inf = INFINITY;
  const Case cases[] = {
      {"all facts, in output order",
       {{"nb_channel", ProbeValue(std::int64_t{2})}, {"sample_rate", ProbeValue(std::int64_t{44100})},
        {"frame_rate", ProbeValue(29.97)}, {"duration", ProbeValue(Seconds(1.5))},
        {"height", ProbeValue(std::int64_t{480})}, {"width", ProbeValue(std::int64_t{640})}},
       {{"width", 640}, {"height", 480}, {"duration_seconds", 1.5}, {"fps", 29.97}, {"sample_rate_hz", 44100},
        {"channels", 2}}},
      {"texts", {{"frame_rate", ProbeValue(std::string("25"))}, {"width", ProbeValue(std::string(" 12 "))}},
       {{"width", 12}, {"fps", 25.0}}},
      {"fractional text is no integer", {{"width", ProbeValue(std::string("12.5"))}}, {}},
      {"hexadecimal text is no number", {{"frame_rate", ProbeValue(std::string("0x10"))}}, {}},
      {"frame rate bounds",
       {{"frame_rate", ProbeValue(1000.0)}}, {{"fps", 1000.0}}},
      {"frame rate above", {{"frame_rate", ProbeValue(1000.5)}}, {}},
      {"frame rate zero", {{"frame_rate", ProbeValue(0.0)}}, {}},
      {"frame rate negative", {{"frame_rate", ProbeValue(-5.0)}}, {}},
      {"frame rate nan", {{"frame_rate", ProbeValue(nan)}}, {}},
      {"frame rate inf", {{"frame_rate", ProbeValue(inf)}}, {}},
      {"sample rate truncates", {{"sample_rate", ProbeValue(44100.9)}}, {{"sample_rate_hz", 44100}}},
      {"sample rate bound", {{"sample_rate", ProbeValue(std::int64_t{768000})}}, {{"sample_rate_hz", 768000}}},
      {"sample rate above", {{"sample_rate", ProbeValue(std::int64_t{768001})}}, {}},
      {"sample rate under one", {{"sample_rate", ProbeValue(0.5)}}, {}},
      {"huge float integer", {{"sample_rate", ProbeValue(1e300)}}, {}},
      {"channels", {{"nb_channel", ProbeValue(std::int64_t{64})}}, {{"channels", 64}}},
      {"channels above", {{"nb_channel", ProbeValue(std::int64_t{65})}}, {}},
      {"channels zero", {{"nb_channel", ProbeValue(std::int64_t{0})}}, {}},
      {"width bound", {{"width", ProbeValue(std::int64_t{100000})}}, {{"width", 100000}}},
      {"width above", {{"width", ProbeValue(std::int64_t{100001})}}, {}},
      {"plain duration", {{"duration", ProbeValue(std::int64_t{12})}}, {{"duration_seconds", 12.0}}},
      {"duration bound", {{"duration", ProbeValue(Seconds(1e9))}}, {{"duration_seconds", 1e9}}},
      {"duration above", {{"duration", ProbeValue(Seconds(1e9 + 1))}}, {}},
      {"duration zero", {{"duration", ProbeValue(Seconds(0))}}, {}},
      {"a time span is no integer", {{"width", ProbeValue(Seconds(3))}}, {}},
      {"an unreadable field is left out",
       {{"width", std::nullopt}, {"height", ProbeValue(std::int64_t{7})}}, {{"height", 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProbe probe;
    probe.fields = c.fields;
    const Mapping got = detail::_probe_facts(&probe);
    EXPECT_EQ(got, c.want);
    for (const char* key : {"duration_seconds", "fps"}) {
      if (c.want.contains(key)) {
        EXPECT_TRUE(got.at(key).is_float()) << key;
      }
    }
  }
  EXPECT_TRUE(detail::_probe_facts(nullptr).empty());
}

TEST(ProbeFacts, OnlyOtherErrorsEmptyTheWholeResult) {
  for (auto failure : {FakeProbe::Failure::Value, FakeProbe::Failure::Type, FakeProbe::Failure::Key,
                       FakeProbe::Failure::Attribute, FakeProbe::Failure::Runtime}) {
    FakeProbe probe;
    probe.failure = failure;
    probe.fields = {{"width", ProbeValue(std::int64_t{640})}, {"duration", std::nullopt},
                    {"frame_rate", ProbeValue(25.0)}};
    const Mapping want = failure == FakeProbe::Failure::Runtime ? Mapping{} : Mapping{{"width", 640}, {"fps", 25.0}};
    EXPECT_EQ(detail::_probe_facts(&probe), want);
  }
}

TEST(MediaProfileRecords, CompareByTypeFirstAndHash) {
  const MediaProfile base{"image/png", "image", 10};
  const ImageMediaProfile image{base, {}, {}};
  const ImageMediaProfile sized{base, 4, 3};
  EXPECT_NE(AnyMediaProfile(base), AnyMediaProfile(image));
  EXPECT_NE(AnyMediaProfile(VideoMediaProfile{base, {}, {}, {}, {}}), AnyMediaProfile(AudioMediaProfile{base, {}, {}, {}}));
  EXPECT_EQ(AnyMediaProfile(image), AnyMediaProfile(ImageMediaProfile{base, {}, {}}));
  EXPECT_NE(image, sized);
  std::unordered_set<AnyMediaProfile> set{AnyMediaProfile(base), AnyMediaProfile(image), AnyMediaProfile(sized),
                                          AnyMediaProfile(sized)};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(set.count(AnyMediaProfile(ImageMediaProfile{base, 4, 3})), 1u);
}

TEST(MediaProfileRecords, DebugInfoListsPresentFactsInFieldOrder) {
  const VideoMediaProfile video{{"video/mp4", "video", 99}, std::nullopt, 25.0, std::nullopt, 480};
  EXPECT_EQ(video.to_debug_info(), (Mapping{{"mime_type", "video/mp4"}, {"modality", "video"}, {"size_bytes", 99}}));
  EXPECT_EQ(video.to_debug_info(true).keys(),
            (std::vector<std::string>{"mime_type", "modality", "size_bytes", "fps", "height"}));
  const AudioMediaProfile audio{{"audio/wav", "audio", 5}, 0.0, std::nullopt, 1};
  EXPECT_EQ(audio.to_debug_info(true),
            (Mapping{{"mime_type", "audio/wav"}, {"modality", "audio"}, {"size_bytes", 5}, {"duration_seconds", 0.0},
                     {"channels", 1}}));
  const MediaProfile plain{"text/plain", "text", 3};
  EXPECT_EQ(plain.to_debug_info(true), plain.to_debug_info());
}

}  // namespace
}  // namespace quor::multimodal::utils
