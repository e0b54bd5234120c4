#include "quor/multimodal/exceptions/diagnostics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quor::multimodal::exceptions {
namespace {

using core::List;
using core::Mapping;
using core::Value;

std::vector<std::string> keys_of(const Mapping& m) { return m.keys(); }

const std::vector<std::string> IDENTITY_AND_REQUIRED = {
    "class_name", "error_type", "original_message", "operation",
    "stage",      "modality",   "source_kind"};

TEST(SafeDebugInfo, UnreadableSuppliedGivesIdentityAndUnknownContext) {
  for (const Value& supplied :
       {Value(), Value(Mapping{}), Value(42), Value("text"), Value(List{Value("operation")})}) {
    SCOPED_TRACE(supplied.type_name());
    const DebugInfo out = safe_debug_info("MediaProfilingError", supplied, "Safe.");
    EXPECT_EQ(keys_of(out), IDENTITY_AND_REQUIRED);
    EXPECT_EQ(out.at("class_name"), Value("MediaProfilingError"));
    EXPECT_EQ(out.at("error_type"), Value("MediaProfilingError"));
    EXPECT_EQ(out.at("original_message"), Value("Safe."));
    for (const char* key : {"operation", "stage", "modality", "source_kind"}) {
      EXPECT_EQ(out.at(key), Value("unknown")) << key;
    }
  }
}

struct ErrorTypeCase {
  std::string name;
  Value error_type;
  std::string expected_type;
  bool omitted;  // original_message replaced by the fixed sentence
};

TEST(SafeDebugInfo, ErrorTypeIsKeptOnlyWhenItMatchesThePattern) {
  const std::string of128 = "A" + std::string(127, 'b');
  const std::vector<ErrorTypeCase> cases = {
      {"dotted", "httpx.ConnectError", "httpx.ConnectError", true},
      {"underscore first", "_Private", "_Private", true},
      {"exactly 128", of128, of128, true},
      {"129 characters", of128 + "c", "Own", false},
      {"leading digit", "1Error", "Own", false},
      {"hyphen", "Bad-Error", "Own", false},
      {"space", "Bad Error", "Own", false},
      {"empty", "", "Own", false},
      {"not text", 12, "Own", false},
      {"same as class", "Own", "Own", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DebugInfo out = safe_debug_info("Own", Mapping{{"error_type", c.error_type}}, "Msg.");
    EXPECT_EQ(out.at("error_type"), Value(c.expected_type));
    EXPECT_EQ(out.at("original_message"),
              Value(c.omitted ? "Lower-level error text omitted for safety." : "Msg."));
  }
}

TEST(SafeDebugInfo, LongClassNameIsCutOnlyInErrorType) {
  const std::string long_name(200, 'E');
  const DebugInfo out = safe_debug_info(long_name, Value(), "Msg.");
  EXPECT_EQ(out.at("class_name"), Value(long_name));
  EXPECT_EQ(out.at("error_type"), Value(long_name.substr(0, 128)));
  EXPECT_EQ(out.at("original_message"), Value("Msg."));
}

struct ContextCase {
  std::string key;
  Value value;
  std::optional<Value> expected;  // nullopt: key absent from the result
};

TEST(SafeDebugInfo, ContextValuesFollowTheirAllowLists) {
  const std::vector<ContextCase> cases = {
      {"operation", "modality_converter.convert", Value("modality_converter.convert")},
      {"operation", "MODALITY_CONVERTER.CONVERT", Value("unknown")},
      {"operation", "unknown", Value("unknown")},
      {"stage", "provider_call", Value("provider_call")},
      {"stage", "upload", Value("unknown")},
      {"stage", 3, Value("unknown")},
      {"modality", "mixed", Value("mixed")},
      {"modality", "text", Value("unknown")},
      {"source_kind", "attachment_batch", Value("attachment_batch")},
      {"source_kind", Value(), Value("unknown")},
      {"backend", "ffmpeg", Value("ffmpeg")},
      {"backend", "gstreamer", Value("gstreamer")},
      {"backend", "GStreamer", std::nullopt},
      {"backend", "unknown", std::nullopt},
      {"input_kind", "google_drive_url", Value("google_drive_url")},
      {"input_kind", "ftp", std::nullopt},
      {"component", "video caption generation", Value("video caption generation")},
      {"component", "A" + std::string(79, 'x'), Value("A" + std::string(79, 'x'))},
      {"component", "A" + std::string(80, 'x'), std::nullopt},
      {"component", "a/b", std::nullopt},
      {"component", "a:b", std::nullopt},
      {"component", "line\nbreak", std::nullopt},
      {"component", "1st", std::nullopt},
      {"component", " lead", std::nullopt},
      {"parameter", "max_retries", Value("max_retries")},
      {"parameter", true, std::nullopt},
      {"size_bytes", 0, Value(0)},
      {"size_bytes", std::numeric_limits<std::int64_t>::max(),
       Value(std::numeric_limits<std::int64_t>::max())},
      {"size_bytes", -1, std::nullopt},
      {"size_bytes", true, std::nullopt},
      {"size_bytes", 1.0, std::nullopt},
      {"status_code", 100, Value(100)},
      {"status_code", 599, Value(599)},
      {"status_code", 99, std::nullopt},
      {"status_code", 600, std::nullopt},
      {"status_code", true, std::nullopt},
      {"status_code", "404", std::nullopt},
      {"status_code", 404.0, std::nullopt},
      {"path", "/data/video.mp4", std::nullopt},
      {"message", "connection refused", std::nullopt},
      {"headers", Mapping{{"a", 1}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value.type_name());
    const DebugInfo out = safe_debug_info("E", Mapping{{c.key, c.value}}, "m");
    const Value* got = out.find(c.key);
    if (c.expected) {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->kind(), c.expected->kind());
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got, nullptr);
    }
  }
}

TEST(SafeDebugInfo, MimeTypeIsNormalisedAndGatesItsSource) {
  struct Case {
    Value mime;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"  Video/MP4; codecs=avc1 ", "video/mp4"},
      {"image/*", std::nullopt},
      {"a/b/c", std::nullopt},
      {"image", std::nullopt},
      {"image/", std::nullopt},
      {"a/" + std::string(125, 'b'), "a/" + std::string(125, 'b')},
      {"a/" + std::string(126, 'b'), std::nullopt},
      {7, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime.is_str() ? c.mime.as_str() : c.mime.type_name());
    const DebugInfo out =
        safe_debug_info("E", Mapping{{"mime_type_source", "detected"}, {"mime_type", c.mime}}, "m");
    if (c.expected) {
      EXPECT_EQ(out.at("mime_type"), Value(*c.expected));
      EXPECT_EQ(out.at("mime_type_source"), Value("detected"));
    } else {
      EXPECT_FALSE(out.contains("mime_type"));
      EXPECT_FALSE(out.contains("mime_type_source"));
    }
  }
  const DebugInfo bad_source = safe_debug_info(
      "E", Mapping{{"mime_type", "image/png"}, {"mime_type_source", "guessed"}}, "m");
  EXPECT_EQ(bad_source.at("mime_type"), Value("image/png"));
  EXPECT_FALSE(bad_source.contains("mime_type_source"));
}

TEST(SafeRichMediaFields, BoundsAndKinds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<ContextCase> cases = {
      {"width", 0, std::nullopt},
      {"width", 100000, Value(100000)},
      {"width", 100001, std::nullopt},
      {"width", 640.0, std::nullopt},
      {"height", -5, std::nullopt},
      {"channels", 64, Value(64)},
      {"channels", 65, std::nullopt},
      {"sample_rate_hz", 768000, Value(768000)},
      {"sample_rate_hz", 768001, std::nullopt},
      {"sample_rate_hz", true, std::nullopt},
      {"duration_seconds", 12, Value(12.0)},
      {"duration_seconds", 1000000000, Value(1000000000.0)},
      {"duration_seconds", 1000000000.5, std::nullopt},
      {"duration_seconds", std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {"duration_seconds", nan, std::nullopt},
      {"duration_seconds", inf, std::nullopt},
      {"duration_seconds", 0, std::nullopt},
      {"duration_seconds", -1.5, std::nullopt},
      {"duration_seconds", "12", std::nullopt},
      {"fps", 1000, Value(1000.0)},
      {"fps", 1000.001, std::nullopt},
      {"fps", 29.97, Value(29.97)},
      {"container_format", "mov,mp4,m4a,3gp,3g2,mj2", Value("mov,mp4,m4a,3gp,3g2,mj2")},
      {"container_format", std::string(64, 'a'), Value(std::string(64, 'a'))},
      {"container_format", std::string(65, 'a'), std::nullopt},
      {"container_format", "a/b", std::nullopt},
      {"video_codec", "h264 high", std::nullopt},
      {"audio_codec", "aac", Value("aac")},
      {"audio_codec", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Mapping out = detail::_safe_rich_media_fields(Mapping{{c.key, c.value}});
    const Value* got = out.find(c.key);
    if (c.expected) {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->kind(), c.expected->kind());
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got, nullptr);
    }
  }
}

Mapping video_profile(int index) { return Mapping{{"item_index", index}, {"modality", "video"}}; }

TEST(SafeMediaProfiles, TruncationAndSkipping) {
  List nine;
  for (int i = 0; i < 9; ++i) nine.emplace_back(video_profile(i));
  Mapping out = detail::_safe_media_profiles(nine, Value());
  ASSERT_EQ(out.keys(), (std::vector<std::string>{"media_profiles", "media_profiles_truncated"}));
  EXPECT_EQ(out.at("media_profiles").as_list().size(), 8u);
  EXPECT_EQ(out.at("media_profiles_truncated"), Value(true));

  const List three = {video_profile(0), video_profile(1), video_profile(2)};
  EXPECT_EQ(detail::_safe_media_profiles(three, true).at("media_profiles_truncated"), Value(true));
  EXPECT_EQ(detail::_safe_media_profiles(three, 1).at("media_profiles_truncated"), Value(false));
  EXPECT_EQ(detail::_safe_media_profiles(three, "yes").at("media_profiles_truncated"),
            Value(false));

  // A non-mapping among the first eight still counts toward them.
  List with_junk = {Value("junk")};
  for (int i = 1; i < 9; ++i) with_junk.emplace_back(video_profile(i));
  out = detail::_safe_media_profiles(with_junk, Value());
  const List& kept = out.at("media_profiles").as_list();
  ASSERT_EQ(kept.size(), 7u);
  EXPECT_EQ(kept.front().as_mapping().at("item_index"), Value(1));
  EXPECT_EQ(kept.back().as_mapping().at("item_index"), Value(7));

  // Nothing retained: neither key, however long the list.
  List useless(12, Value(Mapping{{"item_index", -1}, {"note", "x"}}));
  EXPECT_TRUE(detail::_safe_media_profiles(useless, true).empty());
  EXPECT_TRUE(detail::_safe_media_profiles(Mapping{{"0", video_profile(0)}}, true).empty());
}

TEST(SafeMediaProfiles, EntryFieldsInOrder) {
  const Mapping element{
      {"fps", 25},        {"modality", "image"},      {"mime_type_source", "declared"},
      {"size_bytes", 10}, {"mime_type", "IMAGE/PNG"}, {"item_index", 2147483648LL},
      {"path", "/secret"}};
  const Mapping out = detail::_safe_media_profiles(List{element}, Value());
  const Mapping& entry = out.at("media_profiles").as_list().at(0).as_mapping();
  EXPECT_EQ(entry.keys(), (std::vector<std::string>{"mime_type", "mime_type_source", "modality",
                                                    "size_bytes", "fps"}));
  EXPECT_EQ(entry.at("mime_type"), Value("image/png"));
  EXPECT_EQ(entry.at("fps").kind(), Value::Kind::Float);
}

TEST(SafeDebugInfo, ResultFollowsTableOrderWhateverTheInputOrder) {
  const Mapping supplied{{"media_profiles", List{video_profile(0)}},
                         {"container_format", "mp4"},
                         {"fps", 30},
                         {"width", 640},
                         {"status_code", 502},
                         {"size_bytes", 5},
                         {"mime_type_source", "declared"},
                         {"mime_type", "video/mp4"},
                         {"parameter", "fps"},
                         {"component", "Frame sampler"},
                         {"input_kind", "bytes"},
                         {"backend", "gstreamer"},
                         {"source_kind", "bytes"},
                         {"modality", "video"},
                         {"stage", "decode"},
                         {"operation", "media_toolkit.process"},
                         {"error_type", "RuntimeError"},
                         {"secret", "hunter2"}};
  const DebugInfo out = safe_debug_info("E", supplied, "m");
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"class_name",
                                                    "error_type",
                                                    "original_message",
                                                    "operation",
                                                    "stage",
                                                    "modality",
                                                    "source_kind",
                                                    "backend",
                                                    "input_kind",
                                                    "component",
                                                    "parameter",
                                                    "mime_type",
                                                    "mime_type_source",
                                                    "size_bytes",
                                                    "status_code",
                                                    "width",
                                                    "fps",
                                                    "container_format",
                                                    "media_profiles",
                                                    "media_profiles_truncated"}));
  EXPECT_EQ(out.at("fps"), Value(30.0));
  // The caller's mapping is left as it was.
  EXPECT_EQ(supplied.size(), 18u);
}

TEST(IsHttpStatus, OnlyIntegersInRange) {
  EXPECT_TRUE(is_http_status(100));
  EXPECT_TRUE(is_http_status(599));
  EXPECT_FALSE(is_http_status(99));
  EXPECT_FALSE(is_http_status(600));
  EXPECT_FALSE(is_http_status(true));
  EXPECT_FALSE(is_http_status(200.0));
  EXPECT_FALSE(is_http_status("200"));
  EXPECT_FALSE(is_http_status(Value()));
}

// A foreign error of the core family, as another library would raise it.
class InvokerError : public core::BaseError {
 public:
  // The most-derived class builds the virtual Exception base.
  explicit InvokerError(std::string message) : core::Exception(std::move(message)) {}
  std::string type_name() const override { return "InvokerError"; }
};

TEST(AddMultimodalDebugContext, WritesOnlyNamedKeysThatPass) {
  InvokerError error("provider said: key sk-123 invalid");
  add_multimodal_debug_context(error, Mapping{{"stage", "provider_call"},
                                              {"operation", "modality_converter.convert"},
                                              {"backend", "nope"},
                                              {"path", "/x"}});
  EXPECT_EQ(error.debug_info.keys(), (std::vector<std::string>{"stage", "operation"}));
  EXPECT_EQ(error.debug_info.at("stage"), Value("provider_call"));
  EXPECT_EQ(error.message(), "provider said: key sk-123 invalid");
}

TEST(AddMultimodalDebugContext, MergesIntoExistingInfoWithoutMutatingIt) {
  InvokerError error("boom");
  error.debug_info = Mapping{{"stage", "decode"}, {"backend", "ffmpeg"}, {"extra", 1}};
  const DebugInfo before = error.debug_info;
  add_multimodal_debug_context(error, Mapping{{"backend", "vlc"},
                                              {"stage", "bogus"},
                                              {"class_name", "Spoofed"},
                                              {"original_message", "leak"},
                                              {"modality", "audio"}});
  EXPECT_EQ(error.debug_info.keys(),
            (std::vector<std::string>{"stage", "backend", "extra", "class_name", "original_message",
                                      "modality"}));
  EXPECT_EQ(error.debug_info.at("stage"), Value("unknown"));
  EXPECT_EQ(error.debug_info.at("backend"), Value("ffmpeg"));
  EXPECT_EQ(error.debug_info.at("class_name"), Value("InvokerError"));
  EXPECT_EQ(error.debug_info.at("original_message"), Value("InvokerError"));
  EXPECT_EQ(before, (Mapping{{"stage", "decode"}, {"backend", "ffmpeg"}, {"extra", 1}}));
}

TEST(AddMultimodalDebugContext, OriginalMessageOmittedForAForeignErrorType) {
  InvokerError error("boom");
  add_multimodal_debug_context(error,
                               Mapping{{"error_type", "TimeoutError"}, {"original_message", "x"}});
  EXPECT_EQ(error.debug_info.at("error_type"), Value("TimeoutError"));
  EXPECT_EQ(error.debug_info.at("original_message"),
            Value("Lower-level error text omitted for safety."));
}

TEST(AddMultimodalDebugContext, ProfilesWithoutTheirFlagAndSourceWithoutMime) {
  InvokerError error("boom");
  add_multimodal_debug_context(
      error, Mapping{{"media_profiles", List{video_profile(0)}}, {"mime_type_source", "detected"}});
  EXPECT_EQ(error.debug_info.keys(), (std::vector<std::string>{"media_profiles"}));
}

}  // namespace
}  // namespace quor::multimodal::exceptions
