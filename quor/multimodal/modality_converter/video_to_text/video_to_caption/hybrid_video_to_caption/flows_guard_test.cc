#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/core/text.h"
#include "quor/inference/exceptions.h"
#include "quor/multimodal/exceptions/configuration.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "quor/testing/cancellation.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows {
namespace {

using exceptions::MultimodalError;

// A guarded block that suspends once, then raises `error` (or answers 7).
core::Task<int> guarded_step(std::exception_ptr error, std::string task, std::string component) {
  try {
    co_await core::sleep(std::chrono::milliseconds(1));
    if (error) std::rethrow_exception(error);
    co_return 7;
  } catch (...) {
    _wrap_unexpected_errors(task, component);
  }
}

std::exception_ptr error_of(std::exception_ptr error, std::string task, std::string component) {
  try {
    core::syncify(guarded_step(std::move(error), std::move(task), std::move(component)));
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

core::Mapping process_info(std::string error_type) {
  return {{"operation", "modality_converter.convert"},
          {"stage", "process"},
          {"modality", "video"},
          {"source_kind", "attachment"},
          {"error_type", std::move(error_type)}};
}

// The family's sanitiser stores the entries the guard supplied after its own
// ("class_name", "error_type", "original_message").
void expect_holds(const core::Mapping& info, const core::Mapping& supplied) {
  for (const auto& [key, value] : supplied) EXPECT_EQ(info.get(key, core::Value("<absent>")), value) << key;
}

// The error `error` holds; the reference lives as long as `error`.
const MultimodalError& as_family(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const MultimodalError& e) {
    return e;
  } catch (...) {
  }
  throw std::logic_error("not a family error: " + core::exception_type_name(error));
}

TEST(FlowGuard, TablesAndScopes) {
  EXPECT_EQ(WINDOW_SIZE, 10);
  EXPECT_EQ(FRAME_CAPTION_STRIDE, 10);
  EXPECT_EQ(DEFAULT_SEGMENT_DURATION, 1.0);
  EXPECT_EQ(_PROCESS_DEBUG_INFO.keys(), (std::vector<std::string>{"operation", "stage", "modality", "source_kind"}));
  EXPECT_EQ(_PROCESS_DEBUG_INFO.at("stage"), core::Value("process"));
  EXPECT_EQ(_RESULT_DEBUG_INFO.keys(), _PROCESS_DEBUG_INFO.keys());
  EXPECT_EQ(_RESULT_DEBUG_INFO.at("stage"), core::Value("result"));
  for (const char* key : {"operation", "modality", "source_kind"})
    EXPECT_EQ(_RESULT_DEBUG_INFO.at(key), _PROCESS_DEBUG_INFO.at(key)) << key;
  EXPECT_EQ(_TRANSCRIPTION_SCOPE.component, "Audio transcription");
  EXPECT_EQ(_TRANSCRIPTION_SCOPE.inputs, "the prompt or the audio");
  EXPECT_EQ(_IMAGE_CAPTION_SCOPE.task, "image caption");
  EXPECT_EQ(_IMAGE_CAPTION_SCOPE.media, "image");
}

TEST(FlowGuard, MapsEachCaughtKindByTypeOnly) {
  struct Case {
    std::string label;
    std::exception_ptr thrown;
    std::string task;
    std::string component;
    std::string type;  // empty: the same error leaves the guard
    std::string code;
    std::string message;
    core::Mapping debug_info;
  };
  const std::vector<Case> cases = {
      {"a standard error", std::make_exception_ptr(std::runtime_error("secret one")), "video segmentation",
       "segmenter", "MediaOperationFailedError", "QUOR-MM-OPERATION-FAILED",
       "The video segmentation operation failed: the segmenter failed unexpectedly. Check the media input and "
       "processing options, then try again.",
       process_info("runtime_error")},
      {"a value error", std::make_exception_ptr(core::ValueError("secret two")), "video segmentation", "segmenter",
       "MediaOperationFailedError", "QUOR-MM-OPERATION-FAILED",
       "The video segmentation operation failed: the segmenter failed unexpectedly. Check the media input and "
       "processing options, then try again.",
       process_info("ValueError")},
      {"an empty function called", std::make_exception_ptr(std::bad_function_call()), "hybrid video caption",
       "caption flow", "MediaOperationFailedError", "QUOR-MM-OPERATION-FAILED",
       "The hybrid video caption operation failed: the caption flow failed unexpectedly. Check the media input and "
       "processing options, then try again.",
       process_info("bad_function_call")},
      {"a time-out", std::make_exception_ptr(core::TimeoutError("secret three")), "frame sampling", "frame sampler",
       "MediaOperationTimeoutError", "QUOR-MM-OPERATION-TIMEOUT",
       "Media processing exceeded its time limit. Reduce media size or adjust the processing limit.",
       process_info("TimeoutError")},
      {"a record validation error",
       std::make_exception_ptr(core::ValidationError("Keyframe", {{{"time_offset"}, "missing", "secret four"}})),
       "keyframe extraction", "keyframe extractor", "MediaResultOperationError", "QUOR-MM-OPERATION-INVALID-RESULT",
       "The keyframe extraction result is missing or has an unexpected format. The keyframe extractor returned data "
       "in an unexpected format. Check the keyframe extractor output.",
       {{"operation", "modality_converter.convert"},
        {"stage", "result"},
        {"modality", "video"},
        {"source_kind", "attachment"},
        {"error_type", "ValidationError"}}},
      {"a family error", std::make_exception_ptr(exceptions::MediaOperationFailedError({.task = "secret five"})),
       "video clipping", "video clipper", "", "", "", {}},
      {"an invoker error, which is a BaseError", std::make_exception_ptr(inference::ProviderAuthError("secret six")),
       "audio transcription", "transcriber", "", "", "", {}},
      {"a cancellation", std::make_exception_ptr(core::CancelledError()), "video caption", "video captioner", "", "",
       "", {}},
      {"no std::exception", std::make_exception_ptr(42), "image caption", "image captioner", "", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::exception_ptr left = error_of(c.thrown, c.task, c.component);
    ASSERT_TRUE(left);
    if (c.type.empty()) {
      EXPECT_EQ(left, c.thrown);
      continue;
    }
    const MultimodalError& e = as_family(left);
    EXPECT_EQ(e.type_name(), c.type);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.message(), c.message);
    expect_holds(e.debug_info, c.debug_info);
    EXPECT_EQ(e.cause(), c.thrown);
    EXPECT_EQ(e.verbose().find("secret"), std::string::npos) << e.verbose();
  }
  EXPECT_EQ(core::syncify(guarded_step(nullptr, "video segmentation", "segmenter")), 7);
}

TEST(FlowGuard, AnInvokerErrorIsWordedByTheScopeOnlyWhenOneIsGiven) {
  const std::exception_ptr invoker = std::make_exception_ptr(inference::ProviderAuthError("secret"));
  const std::exception_ptr scoped = _unexpected_error("audio transcription", "transcriber", invoker,
                                                      &_TRANSCRIPTION_SCOPE);
  const MultimodalError& config = as_family(scoped);
  EXPECT_EQ(config.type_name(), "MediaOperationConfigError");
  EXPECT_EQ(config.message(),
            "Audio transcription requires a valid LM provider credential. Check that the configured credentials are "
            "valid and can access the selected model, then try again.");
  EXPECT_EQ(config.debug_info.at("stage"), core::Value("process"));
  EXPECT_EQ(config.debug_info.at("error_type"), core::Value("ProviderAuthError"));
  EXPECT_EQ(config.cause(), invoker);

  const std::exception_ptr unscoped = _unexpected_error("video segmentation", "segmenter", invoker);
  const MultimodalError& plain = as_family(unscoped);
  EXPECT_EQ(plain.type_name(), "MediaOperationFailedError");
  EXPECT_EQ(plain.message(),
            "The video segmentation operation failed: the segmenter failed unexpectedly. Check the media input and "
            "processing options, then try again.");
  expect_holds(plain.debug_info, process_info("ProviderAuthError"));
  EXPECT_EQ(plain.cause(), invoker);
}

core::Task<int> nested_steps(std::exception_ptr error) {
  try {
    co_return co_await guarded_step(std::move(error), "video segmentation", "segmenter");
  } catch (...) {
    _wrap_unexpected_errors("hybrid video caption", "caption flow");
  }
}

TEST(FlowGuard, AnInnerGuardKeepsItsWordingAndCancellationPasses) {
  const std::exception_ptr value_error = std::make_exception_ptr(core::ValueError("secret"));
  try {
    core::syncify(nested_steps(value_error));
    ADD_FAILURE() << "no error";
  } catch (const exceptions::MediaOperationFailedError& e) {
    EXPECT_EQ(e.message(),
              "The video segmentation operation failed: the segmenter failed unexpectedly. Check the media input and "
              "processing options, then try again.");
    EXPECT_EQ(e.cause(), value_error);
  }

  bool waiting = false;
  auto wait_guarded = [](bool& waiting) -> core::Task<void> {
    try {
      waiting = true;
      co_await core::sleep(std::chrono::seconds(120));
    } catch (...) {
      _wrap_unexpected_errors("video caption", "video captioner", &VIDEO_CAPTION_SCOPE);
    }
  };
  const std::exception_ptr stopped = testing::run_and_cancel_when(wait_guarded(waiting), [&] { return waiting; });
  ASSERT_TRUE(stopped);
  EXPECT_THROW(std::rethrow_exception(stopped), core::CancelledError);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows
