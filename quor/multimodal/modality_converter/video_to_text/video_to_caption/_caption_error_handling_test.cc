#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/_caption_error_handling.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/inference/exceptions.h"
#include "quor/multimodal/exceptions/configuration.h"
#include "quor/multimodal/exceptions/processing.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::_caption_error_handling {
namespace {

// An invoker error of a class the tables do not list, derived from a listed one.
class RegionalModelNotFoundError : public inference::ModelNotFoundError {
 public:
  explicit RegionalModelNotFoundError(std::string message) : Exception(std::move(message)) {}
  std::string type_name() const override { return "RegionalModelNotFoundError"; }
  std::vector<std::string> class_names() const override {
    auto names = ModelNotFoundError::class_names();
    names.insert(names.begin(), "RegionalModelNotFoundError");
    return names;
  }
};

template <class E>
std::exception_ptr error_of(std::string message = "provider said: secret-token-123", std::exception_ptr cause = nullptr) {
  E error(std::move(message));
  if (cause) error.set_cause(std::move(cause));
  return std::make_exception_ptr(std::move(error));
}

struct Produced {
  std::string type;
  std::string message;
  core::Mapping debug_info;
  std::exception_ptr cause;
};

Produced inspect(const std::exception_ptr& produced) {
  try {
    std::rethrow_exception(produced);
  } catch (const exceptions::MultimodalError& e) {
    return {e.type_name(), e.what(), e.debug_info, e.cause()};
  }
}

TEST(CaptionErrorHandling, RequestErrorsTakeTheClassOfTheFirstStageThatHolds) {
  const auto timeout_cause = std::make_exception_ptr(core::TimeoutError("read timed out"));
  const auto deep_cause = error_of<core::RuntimeError>("wrapper", timeout_cause);
  struct Case {
    std::exception_ptr error;
    std::string type;
    std::string message;
  };
  const std::vector<Case> cases = {
      {error_of<inference::ProviderAuthError>(), "MediaOperationConfigError",
       "Video captioning requires a valid LM provider credential. Check that the configured credentials are valid and "
       "can access the selected model, then try again."},
      {error_of<inference::ContextOverflowError>(), "MediaOperationConfigError",
       "Video captioning requires a valid prompt and context within the model input limit. Reduce the prompt, the "
       "video, or the multimodal context, or choose a model with a larger input limit, then try again."},
      {error_of<inference::OperationUnsupportedError>(), "MediaOperationConfigError",
       "Video captioning requires a valid model and provider for video captioning. Select a model and provider that "
       "accept video input and return text, then try again."},
      {error_of<RegionalModelNotFoundError>(), "MediaOperationConfigError",
       "Video captioning requires a valid model ID for the configured provider. Check the model ID and provider "
       "deployment, then try again."},
      {error_of<inference::APITimeoutError>(), "MediaOperationTimeoutError",
       "Media processing exceeded its time limit. Reduce media size or adjust the processing limit."},
      {error_of<inference::ProviderAuthError>("x", timeout_cause), "MediaOperationTimeoutError",
       "Media processing exceeded its time limit. Reduce media size or adjust the processing limit."},
      {error_of<inference::BaseInvokerError>("x", deep_cause), "MediaOperationFailedError",
       "The video caption operation failed: the language model provider raised BaseInvokerError. Check the selected "
       "model and provider settings, then try again."},
      {error_of<inference::MissingOutputItemError>(), "MediaResultOperationError",
       "The video caption result is missing or has an unexpected format. The model returned no text output. Retry or "
       "choose another model."},
      {error_of<inference::ProviderRateLimitError>(), "MediaOperationFailedError",
       "The video caption operation failed: the language model provider raised ProviderRateLimitError. Wait before "
       "retrying and check the provider account quota."},
      {error_of<core::TimeoutError>(), "MediaOperationTimeoutError",
       "Media processing exceeded its time limit. Reduce media size or adjust the processing limit."},
      {std::make_exception_ptr(core::ValidationError("LMOutput", {{{"video_summary"}, "string_type", "bad"}})),
       "MediaResultOperationError",
       "The video caption result is missing or has an unexpected format. The model response does not match the "
       "expected schema. Check the model response format or choose another model."},
      {error_of<core::RuntimeError>(), "MediaOperationFailedError",
       "The video caption operation failed: the language model request raised RuntimeError. Check the request "
       "processor and model configuration, then try again."},
      {std::make_exception_ptr(std::runtime_error("secret-token-123")), "MediaOperationFailedError",
       "The video caption operation failed: the language model request raised runtime_error. Check the request "
       "processor and model configuration, then try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Produced produced = inspect(request_error(c.error));
    EXPECT_EQ(produced.type, c.type);
    EXPECT_EQ(produced.message, c.message);
    EXPECT_EQ(produced.cause, c.error);
    const std::string full_name = core::exception_type_name(c.error);  // "std::runtime_error" for a standard one
    EXPECT_EQ(produced.debug_info.at("error_type"), core::Value(full_name.substr(full_name.rfind(':') + 1)));
    EXPECT_EQ(produced.debug_info.at("operation"), core::Value("modality_converter.convert"));
    EXPECT_EQ(produced.debug_info.at("stage"), core::Value("provider_call"));
    EXPECT_EQ(produced.debug_info.at("source_kind"), core::Value("attachment"));
    EXPECT_EQ(produced.debug_info.at("component"),
              core::Value(c.type == "MediaOperationConfigError" ? "Video captioning" : "video caption generation"));
    EXPECT_EQ(core::py_repr(core::Value(produced.debug_info)).find("secret"), std::string::npos);
  }
}

TEST(CaptionErrorHandling, TheInvokerMappingAddsNoEntryOfItsOwn) {
  const core::Mapping given{{"operation", "modality_converter.convert"}, {"stage", "provider_call"}};
  const Produced produced =
      inspect(invoker_request_error(error_of<inference::ProviderOverloadedError>(), VIDEO_CAPTION_SCOPE, given));
  EXPECT_EQ(produced.message,
            "The video caption operation failed: the language model provider raised ProviderOverloadedError. Retry "
            "after a short wait or choose another model.");
  EXPECT_NE(produced.debug_info.get("error_type", core::Value()), core::Value("ProviderOverloadedError"));
  EXPECT_FALSE(produced.debug_info.contains("component"));

  const InvokerErrorScope transcription{.task = "audio transcription", .component = "Audio transcription",
                                        .media = "audio", .inputs = "the audio"};
  const Produced scoped =
      inspect(invoker_request_error(error_of<inference::OperationUnsupportedError>(), transcription, given));
  EXPECT_EQ(scoped.message,
            "Audio transcription requires a valid model and provider for audio transcription. Select a model and "
            "provider that accept audio input and return text, then try again.");

  // The operation is the component lower-cased by Unicode's rules, accents included.
  const InvokerErrorScope accented{.task = "légende", .component = "LÉGENDE Vidéo", .media = "vidéo",
                                   .inputs = "la vidéo"};
  const Produced lowered =
      inspect(invoker_request_error(error_of<inference::OperationUnsupportedError>(), accented, given));
  EXPECT_TRUE(lowered.message.find("model and provider for légende vidéo.") != std::string::npos) << lowered.message;
}

TEST(CaptionErrorHandling, PresetErrorsAreAlwaysConfigurationErrors) {
  const std::vector<std::pair<std::exception_ptr, std::string>> cases = {
      {error_of<core::ValueError>(),
       "Video caption preset needs a valid LM invoker configuration. Check the model ID, provider settings, and prompt "
       "builder options, then create the captioner again."},
      {error_of<core::TypeError>(),
       "Video caption preset needs a valid LM invoker configuration. Check the model ID, provider settings, and prompt "
       "builder options, then create the captioner again."},
      {error_of<inference::APITimeoutError>(),
       "Video caption preset needs a valid LM request timeout setting. Set a timeout suitable for the provider, then "
       "create the captioner again."},
      {error_of<inference::ProviderRateLimitError>(),
       "Video caption preset needs a valid LM invoker configuration. Check the model ID, provider settings, and prompt "
       "builder options, then create the captioner again."},
  };
  for (const auto& [error, message] : cases) {
    const Produced produced = inspect(preset_error(error));
    EXPECT_EQ(produced.type, "ComponentConfigError");
    EXPECT_EQ(produced.message, message);
    EXPECT_EQ(produced.cause, error);
    EXPECT_EQ(produced.debug_info.at("operation"), core::Value("modality_converter.from_preset"));
    EXPECT_EQ(produced.debug_info.at("stage"), core::Value("configure"));
    EXPECT_EQ(produced.debug_info.at("source_kind"), core::Value("unknown"));
    EXPECT_EQ(produced.debug_info.at("error_type"), core::Value(core::exception_type_name(error)));
  }
  EXPECT_EQ(PRESET_DEBUG_CONTEXT.at("component"), core::Value("video caption preset"));
}

TEST(CaptionErrorHandling, ClassNameChains) {
  EXPECT_EQ(_class_names(error_of<RegionalModelNotFoundError>()),
            (std::set<std::string>{"RegionalModelNotFoundError", "ModelNotFoundError", "BaseInvokerError", "BaseError",
                                   "Exception"}));
  EXPECT_EQ(_class_names(error_of<core::ValueError>()), (std::set<std::string>{"ValueError", "Exception"}));
  EXPECT_EQ(_invoker_config_guidance(error_of<inference::ProviderConflictError>(), VIDEO_CAPTION_SCOPE), std::nullopt);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::_caption_error_handling
