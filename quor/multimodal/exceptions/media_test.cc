#include "quor/multimodal/exceptions/media.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::multimodal::exceptions {
namespace {

using core::List;
using core::Mapping;
using core::Value;
using Strings = std::vector<std::string>;

TEST(NormalizeSupportedMimeTypes, Table) {
  struct Case {
    std::string name;
    Strings input;
    Strings expected;
  };
  Strings forty(40, "not a mime");
  forty[32] = "video/mp4";
  Strings last_read(32, "bad");
  last_read[31] = "audio/wav";
  const std::vector<Case> cases = {
      {"prefixes, case, duplicates, order",
       {"image/", "IMAGE/PNG", "image/png", "*/*", "image", "/"},
       {"*/*", "image/*", "image/png"}},
      {"parameters and blanks dropped", {"  Video/MP4 ; codecs=avc1"}, {"video/mp4"}},
      {"lone asterisk type", {"*/png"}, {"*/png"}},
      {"asterisk joined to text", {"image/png*", "im*/png"}, {}},
      {"two slashes", {"a/b/c"}, {}},
      {"only the first 32 are read", forty, {}},
      {"the 32nd is read", last_read, {"audio/wav"}},
      {"127 characters ending in a slash grow to 128",
       {std::string(126, 'a') + "/"},
       {std::string(126, 'a') + "/*"}},
      {"cut before matching", {"a/" + std::string(200, 'b')}, {"a/" + std::string(125, 'b')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::_normalize_supported_mime_types(c.input), c.expected);
  }
}

TEST(NormalizeInputKinds, Table) {
  EXPECT_EQ(detail::_normalize_input_kind("Google Drive URL"), "google_drive_url");
  EXPECT_EQ(detail::_normalize_input_kind(" S3_URI "), "s3_uri");
  EXPECT_EQ(detail::_normalize_input_kind("google-drive-url"), std::nullopt);
  EXPECT_EQ(detail::_normalize_input_kind("ftp"), std::nullopt);
  EXPECT_EQ(detail::_normalize_supported_input_kinds({"HTTP URL", "http_url", "  Bytes  "}),
            (Strings{"bytes", "http_url"}));
  Strings many(40, "path");
  many.push_back("url");
  EXPECT_EQ(detail::_normalize_supported_input_kinds(many), (Strings{"path"}));
}

std::string unsupported_message(MediaInputUnsupportedOptions o) {
  return MediaInputUnsupportedError(std::move(o)).message();
}

TEST(MediaInputUnsupportedError, Messages) {
  const std::string head = "The input is valid, but this operation does not support ";
  EXPECT_EQ(unsupported_message({.mime_type = "image/png", .supported_mime_types = {"video/mp4"}}),
            head + "media type (MIME type image/png). Use one of these media types: video/mp4.");
  EXPECT_EQ(unsupported_message({.input_kind = "Google Drive URL",
                                 .supported_input_kinds = {"bytes", "PATH", "ftp"}}),
            head + "google drive url input form. Use one of these input forms: bytes, path.");
  EXPECT_EQ(unsupported_message({.mime_type = "Video/MP4; codecs=avc1",
                                 .supported_mime_types = {"image/", "IMAGE/PNG", "image/png"},
                                 .input_kind = "url"}),
            head +
                "media type (MIME type video/mp4) and url input form. Use one of these media "
                "types: image/*, image/png. Check which input forms this operation accepts, or "
                "select another operation.");
  EXPECT_EQ(unsupported_message({.mime_type = "audio/wav"}),
            head +
                "media type (MIME type audio/wav). No supported media types are configured for "
                "this operation. Configure accepted media types or select another operation.");
  EXPECT_EQ(unsupported_message(
                {.input_kind = "http_url", .supported_input_kinds = {"HTTP URL", "  Bytes  "}}),
            head + "http url input form. Use one of these input forms: bytes, http url.");
  // A MIME-only report leaves the input-form allow-list out of the message.
  EXPECT_EQ(unsupported_message(
                {.mime_type = " Image/PNG ; charset=x", .supported_input_kinds = {"bytes"}}),
            head +
                "media type (MIME type image/png). No supported media types are configured for "
                "this operation. Configure accepted media types or select another operation.");
}

TEST(MediaInputUnsupportedError, RefusedArguments) {
  struct Case {
    std::string name;
    MediaInputUnsupportedOptions options;
    std::string expected;
  };
  const std::string bad_mime =
      "mime_type must be a valid MIME type when reporting an unsupported media type.";
  const std::string bad_kind =
      "input_kind must be a supported input form when reporting an unsupported input.";
  std::vector<Case> cases;
  cases.push_back(
      {"nothing", {}, "Provide mime_type or input_kind to identify the unsupported input."});
  cases.push_back({"empty mime", {.mime_type = ""}, bad_mime});
  cases.push_back({"wildcard mime", {.mime_type = "image/*"}, bad_mime});
  cases.push_back({"no subtype", {.mime_type = "png"}, bad_mime});
  cases.push_back({"slash beyond 127", {.mime_type = std::string(130, 'a') + "/b"}, bad_mime});
  cases.push_back(
      {"bad mime before good kind", {.mime_type = "png", .input_kind = "url"}, bad_mime});
  cases.push_back({"unknown kind", {.mime_type = "image/png", .input_kind = "ftp"}, bad_kind});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      MediaInputUnsupportedError err(std::move(c.options));
      ADD_FAILURE() << "constructed: " << err.message();
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.message(), c.expected);
    }
  }
}

TEST(MediaInputUnsupportedError, LongMimeIsCutTo127) {
  const std::string mime = "video/" + std::string(194, 'x');
  const MediaInputUnsupportedError err({.mime_type = mime});
  EXPECT_EQ(err.debug_info.at("mime_type"), Value(mime.substr(0, 127)));
  EXPECT_NE(err.message().find("(MIME type " + mime.substr(0, 127) + ")"), std::string::npos);
}

TEST(MediaInputUnsupportedError, DebugInfoAndSafeDict) {
  const DebugInfo caller{{"input_kind", "path"}, {"stage", "validate"}};
  const MediaInputUnsupportedError mime_only(
      {.mime_type = "IMAGE/PNG", .supported_input_kinds = {"bytes"}, .debug_info = caller});
  EXPECT_EQ(mime_only.debug_info.at("mime_type"), Value("image/png"));
  EXPECT_EQ(mime_only.debug_info.at("input_kind"), Value("path"));
  EXPECT_EQ(mime_only.debug_info.at("stage"), Value("validate"));
  EXPECT_EQ(caller.size(), 2u);
  Mapping dict = mime_only.to_safe_dict();
  EXPECT_EQ(dict.keys(), (Strings{"code", "message", "reference_id", "supported_input_kinds"}));
  EXPECT_EQ(dict.at("supported_input_kinds"), Value(List{"bytes"}));

  const MediaInputUnsupportedError both({.mime_type = "image/png",
                                         .supported_mime_types = {"video/"},
                                         .input_kind = "Google Drive URL",
                                         .supported_input_kinds = {"google drive url"},
                                         .debug_info = caller});
  EXPECT_EQ(both.debug_info.at("input_kind"), Value("google_drive_url"));
  EXPECT_EQ(both.supported_mime_types(), (Strings{"video/*"}));
  dict = both.to_safe_dict({.include_debug_info = true});
  EXPECT_EQ(dict.keys(), (Strings{"code", "message", "reference_id", "debug_info",
                                  "supported_mime_types", "supported_input_kinds"}));
  EXPECT_EQ(dict.at("supported_input_kinds"), Value(List{"google_drive_url"}));

  const MediaInputUnsupportedError empty_lists(
      {.mime_type = "image/png", .supported_mime_types = {"nonsense"}});
  EXPECT_EQ(empty_lists.to_safe_dict().keys(), (Strings{"code", "message", "reference_id"}));
}

TEST(MediaTrackMissingError, TrackMustBeExact) {
  for (const std::string track : {"Audio", " video", "", "subtitle"}) {
    SCOPED_TRACE(track);
    try {
      MediaTrackMissingError err({.track = track});
      ADD_FAILURE() << "constructed: " << err.message();
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.message(), "track must be 'audio' or 'video'.");
    }
  }
}

TEST(MediaTrackMissingError, ModalityFollowsTheTrack) {
  const DebugInfo caller{{"modality", "image"}};
  const MediaTrackMissingError err({.track = "video", .debug_info = caller});
  EXPECT_EQ(err.message(),
            "This media has no readable video track. Provide media with a readable video track "
            "or choose an operation that does not require one.");
  EXPECT_EQ(err.debug_info.at("modality"), Value("video"));
  EXPECT_EQ(caller.at("modality"), Value("image"));
}

TEST(MediaInputInvalidError, BlankGuidanceTakesTheDefault) {
  const std::string fallback =
      "No media could be loaded from the supplied input. Provide media bytes, a base64-encoded "
      "media file, or an accessible file path, HTTP URL, S3 URI, or Google Drive URL.";
  EXPECT_EQ(MediaInputInvalidError().message(), fallback);
  EXPECT_EQ(MediaInputInvalidError({.valid_input = ""}).message(), fallback);
  EXPECT_EQ(MediaInputInvalidError({.valid_input = " \t "}).message(), fallback);
  EXPECT_EQ(
      MediaInputInvalidError({.valid_input = "Provide media bytes or an HTTP URL."}).message(),
      "No media could be loaded from the supplied input. Provide media bytes or an HTTP URL.");
}

TEST(MediaProfilingError, OverrideMessageFromProfiling) {
  const MediaProfilingError err({._message = "These bytes look truncated. Re-export the file."});
  EXPECT_EQ(err.message(), "These bytes look truncated. Re-export the file.");
  EXPECT_EQ(err.code(), "QUOR-MM-MEDIA-PROFILE-FAILED");
}

}  // namespace
}  // namespace quor::multimodal::exceptions
