#include "quor/multimodal/exceptions/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quor::multimodal::exceptions {
namespace {

using core::Value;

enum class Family { Media, Operation, Component };
enum class Kind { Value, Runtime, Timeout, FileNotFound, Permission, OS, None };

struct ErrorCase {
  std::string class_name;
  std::function<void()> raise;
  std::string code;
  std::string message;
  Family family;
  Kind kind;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.class_name; }

template <class Handler>
bool caught_by(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const Handler&) {
    return true;
  } catch (...) {
    return false;
  }
  return false;
}

const std::vector<ErrorCase>& cases() {
  static const std::vector<ErrorCase> table = {
      {"MediaInputUnsupportedError",
       [] {
         throw MediaInputUnsupportedError(
             {.mime_type = "image/png", .supported_mime_types = {"video/*"}});
       },
       "QUOR-MM-MEDIA-UNSUPPORTED-INPUT",
       "The input is valid, but this operation does not support media type (MIME type "
       "image/png). Use one of these media types: video/*.",
       Family::Media, Kind::Value},
      {"MediaProfilingError", [] { throw MediaProfilingError(); }, "QUOR-MM-MEDIA-PROFILE-FAILED",
       "We could not identify a media format from the supplied bytes. Provide the bytes of a "
       "supported media file or try a different file.",
       Family::Media, Kind::Value},
      {"MediaTrackMissingError", [] { throw MediaTrackMissingError({.track = "audio"}); },
       "QUOR-MM-MEDIA-TRACK-MISSING",
       "This media has no readable audio track. Provide media with a readable audio track or "
       "choose an operation that does not require one.",
       Family::Media, Kind::Value},
      {"MediaInputInvalidError",
       [] { throw MediaInputInvalidError({.valid_input = "Provide media bytes."}); },
       "QUOR-MM-MEDIA-INVALID-INPUT",
       "No media could be loaded from the supplied input. Provide media bytes.", Family::Media,
       Kind::Value},
      {"MediaOperationFailedError",
       [] {
         throw MediaOperationFailedError({.task = "frame extraction",
                                          .reason = "the decoder produced no frames",
                                          .next_step = "Check the video file and try again."});
       },
       "QUOR-MM-OPERATION-FAILED",
       "The frame extraction operation failed: the decoder produced no frames. Check the video "
       "file and try again.",
       Family::Operation, Kind::Runtime},
      {"MediaResultOperationError",
       [] {
         throw MediaResultOperationError(
             {.task = "segmentation",
              .next_step = "Check that the backend returns segment metadata."});
       },
       "QUOR-MM-OPERATION-INVALID-RESULT",
       "The segmentation result is missing or has an unexpected format. Check that the backend "
       "returns segment metadata.",
       Family::Operation, Kind::Value},
      {"MediaOperationConfigError",
       [] {
         throw MediaOperationConfigError(
             {.component = "Frame extraction",
              .parameter = "timestamps",
              .next_step = "Pass process_config.timestamps or call set_timestamps()."});
       },
       "QUOR-MM-OPERATION-INVALID-CONFIG",
       "Frame extraction requires timestamps. Pass process_config.timestamps or call "
       "set_timestamps().",
       Family::Operation, Kind::Value},
      {"MediaOperationTimeoutError", [] { throw MediaOperationTimeoutError(); },
       "QUOR-MM-OPERATION-TIMEOUT",
       "Media processing exceeded its time limit. Reduce media size or adjust the processing "
       "limit.",
       Family::Operation, Kind::Timeout},
      {"MediaSourceNotFoundError",
       [] { throw MediaSourceNotFoundError({.source_path = "/data/video.mp4"}); },
       "QUOR-MM-SOURCE-NOT-FOUND",
       "We could not find /data/video.mp4. Check that it exists and is available to this "
       "application.",
       Family::Media, Kind::FileNotFound},
      {"MediaSourceAccessDeniedError",
       [] { throw MediaSourceAccessDeniedError({.source_path = "/data/private.mp4"}); },
       "QUOR-MM-SOURCE-ACCESS-DENIED",
       "We could not access /data/private.mp4. Check the application's permissions.", Family::Media,
       Kind::Permission},
      {"MediaSourceReadTimeoutError", [] { throw MediaSourceReadTimeoutError(); },
       "QUOR-MM-SOURCE-READ-TIMEOUT",
       "Reading the media source timed out. Retry later if repeating the read is safe.",
       Family::Media, Kind::Timeout},
      {"MediaSourceReadError", [] { throw MediaSourceReadError({.source_path = "   "}); },
       "QUOR-MM-SOURCE-READ-FAILED",
       "We could not read the media source. Check the source address, credentials, and "
       "connection, then try again.",
       Family::Media, Kind::OS},
      {"ComponentConfigError",
       [] {
         throw ComponentConfigError({.component = "LM-based video captioner",
                                     .parameter = "max_retries",
                                     .next_step = "Set max_retries to at least 1."});
       },
       "QUOR-MM-INVALID-CONFIG",
       "LM-based video captioner needs a valid max_retries. Set max_retries to at least 1.",
       Family::Component, Kind::Value},
      {"ComponentModelError",
       [] { throw ComponentModelError({.model = "ppocrv6_small", .failure = "integrity"}); },
       "QUOR-MM-COMPONENT-MODEL",
       "The ppocrv6_small model could not be prepared: its weights failed integrity "
       "verification. Retry the download; if it repeats, ask the application owner to verify "
       "the model artifact.",
       Family::Component, Kind::Runtime},
      {"MediaBackendUnavailableError",
       [] {
         throw MediaBackendUnavailableError(
             {.backend = "GStreamer", .next_step = "Install GStreamer and the required plugins."});
       },
       "QUOR-MM-BACKEND-UNAVAILABLE",
       "The selected GStreamer backend is unavailable. Install GStreamer and the required "
       "plugins.",
       Family::Component, Kind::Runtime},
      {"MediaUnexpectedError",
       [] {
         throw MediaUnexpectedError({.error_type = "TransportError",
                                     .detail = "the source connection closed unexpectedly",
                                     .component = "frame extraction"});
       },
       "QUOR-MM-MEDIA-UNKNOWN",
       "The media input failed with TransportError: the source connection closed unexpectedly. "
       "Check the media input and processing options. If the issue persists, contact the "
       "application owner.",
       Family::Media, Kind::None},
      {"MediaUnexpectedOperationError",
       [] {
         throw MediaUnexpectedOperationError({.error_type = "RuntimeError",
                                              .detail = "decoder returned no frames",
                                              .component = "frame extraction"});
       },
       "QUOR-MM-OPERATION-UNKNOWN",
       "The frame extraction operation failed with RuntimeError: decoder returned no frames. "
       "Check the media input and processing options. If the issue persists, contact the "
       "application owner.",
       Family::Operation, Kind::None},
      {"ComponentUnexpectedError",
       [] {
         throw ComponentUnexpectedError({.error_type = "RuntimeError",
                                         .detail = "the backend could not initialize",
                                         .component = "video decoder"});
       },
       "QUOR-MM-COMPONENT-UNKNOWN",
       "The video decoder failed with RuntimeError: the backend could not initialize. Check "
       "component configuration and installation, then contact the application owner if it "
       "persists.",
       Family::Component, Kind::None},
  };
  return table;
}

class ConcreteErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ConcreteErrors, MessageCodeAndIdentity) {
  const ErrorCase& c = GetParam();
  try {
    c.raise();
    FAIL() << "nothing raised";
  } catch (const MultimodalError& e) {
    EXPECT_EQ(e.message(), c.message);
    EXPECT_STREQ(e.what(), c.message.c_str());
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.type_name(), c.class_name);
    EXPECT_EQ(core::exception_type_name(e), c.class_name);
    EXPECT_EQ(e.to_safe_dict().at("code"), Value(c.code));
    EXPECT_EQ(e.debug_info.at("class_name"), Value(c.class_name));
    EXPECT_EQ(e.verbose().substr(0, c.class_name.size() + c.code.size() + 3),
              c.class_name + " [" + c.code + "]");
  }
}

TEST_P(ConcreteErrors, CaughtByItsFamilyAndKindOnly) {
  const ErrorCase& c = GetParam();
  EXPECT_TRUE(caught_by<std::exception>(c.raise));
  EXPECT_TRUE(caught_by<core::Exception>(c.raise));
  EXPECT_TRUE(caught_by<core::BaseError>(c.raise));
  EXPECT_TRUE(caught_by<MultimodalError>(c.raise));
  EXPECT_EQ(caught_by<MediaError>(c.raise), c.family == Family::Media);
  EXPECT_EQ(caught_by<MediaOperationError>(c.raise), c.family == Family::Operation);
  EXPECT_EQ(caught_by<ComponentError>(c.raise), c.family == Family::Component);

  const bool os_kind = c.kind == Kind::OS || c.kind == Kind::Timeout ||
                       c.kind == Kind::FileNotFound || c.kind == Kind::Permission;
  EXPECT_EQ(caught_by<core::ValueError>(c.raise), c.kind == Kind::Value);
  EXPECT_EQ(caught_by<core::RuntimeError>(c.raise), c.kind == Kind::Runtime);
  EXPECT_EQ(caught_by<core::TimeoutError>(c.raise), c.kind == Kind::Timeout);
  EXPECT_EQ(caught_by<core::FileNotFoundError>(c.raise), c.kind == Kind::FileNotFound);
  EXPECT_EQ(caught_by<core::PermissionError>(c.raise), c.kind == Kind::Permission);
  EXPECT_EQ(caught_by<core::OSError>(c.raise), os_kind);
  EXPECT_FALSE(caught_by<core::KeyError>(c.raise));
  EXPECT_FALSE(caught_by<core::TypeError>(c.raise));
}

INSTANTIATE_TEST_SUITE_P(All, ConcreteErrors, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.class_name; });

struct DefaultCase {
  std::string name;
  std::function<std::string()> message;
  std::string expected;
};

TEST(ConcreteErrorDefaults, BlankOrAbsentValuesTakeTheClassDefaults) {
  const std::vector<DefaultCase> cases = {
      {"failed, nothing", [] { return MediaOperationFailedError().message(); },
       "The media operation failed: the cause is unknown. Check the media input and processing "
       "options, then try again."},
      {"failed, blank reason",
       [] { return MediaOperationFailedError({.reason = "   "}).message(); },
       "The media operation failed: the cause is unknown. Check the media input and processing "
       "options, then try again."},
      {"failed, leading blank kept",
       [] { return MediaOperationFailedError({.reason = " lost frames"}).message(); },
       "The media operation failed:  lost frames. Check the media input and processing "
       "options, then try again."},
      {"result, nothing", [] { return MediaResultOperationError().message(); },
       "The media operation result is missing or has an unexpected format. Check the selected "
       "service or backend output, then try again."},
      {"backend, nothing", [] { return MediaBackendUnavailableError().message(); },
       "The selected media backend is unavailable. Check that it is installed, or select "
       "another backend."},
      {"backend, FFmpeg",
       [] { return MediaBackendUnavailableError({.backend = "FFmpeg"}).message(); },
       "The selected FFmpeg backend is unavailable. Check that it is installed, or select "
       "another backend."},
      {"backend, blank", [] { return MediaBackendUnavailableError({.backend = "   "}).message(); },
       "The selected media backend is unavailable. Check that it is installed, or select "
       "another backend."},
      {"backend, padded",
       [] { return MediaBackendUnavailableError({.backend = " FFmpeg "}).message(); },
       "The selected  FFmpeg  backend is unavailable. Check that it is installed, or select "
       "another backend."},
      {"unexpected media, component not shown",
       [] {
         return MediaUnexpectedError({.error_type = "TransportError", .detail = "closed"})
             .message();
       },
       "The media input failed with TransportError: closed. Check the media input and "
       "processing options. If the issue persists, contact the application owner."},
      {"unexpected operation, blank component",
       [] {
         return MediaUnexpectedOperationError(
                    {.error_type = "RuntimeError", .detail = "no frames", .component = " "})
             .message();
       },
       "The media operation failed with RuntimeError: no frames. Check the media input and "
       "processing options. If the issue persists, contact the application owner."},
      {"unexpected component, defaults",
       [] {
         return ComponentUnexpectedError({.error_type = "RuntimeError", .detail = "init failed"})
             .message();
       },
       "The multimodal component failed with RuntimeError: init failed. Check component "
       "configuration and installation, then contact the application owner if it persists."},
      {"unexpected, own next step and leading blank",
       [] {
         return MediaUnexpectedOperationError(
                    {.error_type = "TypeError",
                     .detail = " decoder returned no frames",
                     .next_step = "If the issue persists, contact the application owner."})
             .message();
       },
       "The media operation failed with TypeError:  decoder returned no frames. If the issue "
       "persists, contact the application owner."},
      {"source path with braces",
       [] { return MediaSourceNotFoundError({.source_path = "/d/{x}.mp4"}).message(); },
       "We could not find /d/{x}.mp4. Check that it exists and is available to this "
       "application."},
      {"source path with a leading blank",
       [] { return MediaSourceReadError({.source_path = " /d/a.mp4"}).message(); },
       "We could not read  /d/a.mp4. Check the source address, credentials, and connection, "
       "then try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.message(), c.expected);
  }
}

struct RefusalCase {
  std::string name;
  std::function<void()> build;
  std::string expected;
};

TEST(ConcreteErrorRefusals, ValueErrorsInPlaceOfTheError) {
  const std::string model_msg = "model must be a safe identifier of at most 64 characters.";
  const std::string failure_msg = "failure must identify a supported model preparation failure.";
  const std::vector<RefusalCase> cases = {
      {"op config, component first",
       [] { MediaOperationConfigError({.component = " ", .parameter = "", .next_step = "x"}); },
       "component must have a non-empty value."},
      {"op config, parameter",
       [] { MediaOperationConfigError({.component = "A", .parameter = "\t", .next_step = "x"}); },
       "parameter must have a non-empty value."},
      {"component config, next step",
       [] { ComponentConfigError({.component = "A", .parameter = "p", .next_step = "  "}); },
       "next_step must have a non-empty value."},
      {"unexpected, error type first",
       [] { MediaUnexpectedError({.error_type = "", .detail = " "}); },
       "error_type must have a non-empty value."},
      {"unexpected, detail",
       [] { ComponentUnexpectedError({.error_type = "RuntimeError", .detail = "   "}); },
       "detail must have a non-empty value."},
      {"model 65 characters",
       [] { ComponentModelError({.model = std::string(65, 'm'), .failure = "download"}); },
       model_msg},
      {"model empty", [] { ComponentModelError({.model = "", .failure = "download"}); }, model_msg},
      {"model with slash",
       [] { ComponentModelError({.model = "org/model", .failure = "download"}); }, model_msg},
      {"model with space", [] { ComponentModelError({.model = "my model", .failure = "lock"}); },
       model_msg},
      {"model non-ASCII", [] { ComponentModelError({.model = "mod\u00e8le", .failure = "lock"}); },
       model_msg},
      {"model checked before failure",
       [] { ComponentModelError({.model = "a/b", .failure = "timeout"}); }, model_msg},
      {"failure case matters", [] { ComponentModelError({.model = "m", .failure = "Download"}); },
       failure_msg},
      {"failure unknown", [] { ComponentModelError({.model = "m", .failure = "timeout"}); },
       failure_msg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.build();
      ADD_FAILURE() << "no error";
    } catch (const MultimodalError& e) {
      ADD_FAILURE() << "built " << e.type_name();
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.message(), c.expected);
    }
  }
}

TEST(ConcreteErrorRefusals, ModelIdentifierBounds) {
  EXPECT_NO_THROW(ComponentModelError({.model = "m", .failure = "cache"}));
  EXPECT_NO_THROW(ComponentModelError({.model = std::string(64, 'm'), .failure = "local_file"}));
}

}  // namespace
}  // namespace quor::multimodal::exceptions
