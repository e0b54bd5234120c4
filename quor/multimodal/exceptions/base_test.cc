#include "quor/multimodal/exceptions/base.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quor/multimodal/exceptions/backend.h"
#include "quor/multimodal/exceptions/processing.h"

namespace quor::multimodal::exceptions {
namespace {

using core::List;
using core::Mapping;
using core::Value;

// A concrete class of the family with a template that exercises every rule.
constexpr MessageDefault PROBE_DEFAULTS[] = {{"hint", "Try again."}, {"unused", ""}};
const ErrorDescriptor PROBE{"ProbeError", "QUOR-MM-PROBE",
                            "Probe {track} failed on {track}. {hint}", PROBE_DEFAULTS};

class ProbeError : public MediaError {
 public:
  explicit ProbeError(MultimodalErrorOptions options = {}, const ErrorDescriptor& d = PROBE)
      : MediaError(d, std::move(options)) {}
};

std::string message_of(Mapping values) {
  return ProbeError({.message_values = std::move(values)}).message();
}

TEST(MultimodalErrorMessage, TemplateRules) {
  struct Case {
    std::string name;
    Mapping values;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"every occurrence replaced",
       {{"track", "audio"}},
       "Probe audio failed on audio. Try again."},
      {"blank optional takes default",
       {{"track", "a"}, {"hint", "   "}},
       "Probe a failed on a. Try again."},
      {"null optional takes default",
       {{"track", "a"}, {"hint", Value()}},
       "Probe a failed on a. Try again."},
      {"empty default still counts as a default",
       {{"track", "a"}, {"unused", ""}},
       "Probe a failed on a. Try again."},
      {"blanks around a value are kept", {{"track", " a "}}, "Probe  a  failed on  a . Try again."},
      {"zero is a value", {{"track", 0}}, "Probe 0 failed on 0. Try again."},
      {"false is a value", {{"track", false}}, "Probe False failed on False. Try again."},
      {"unused values are ignored",
       {{"track", "a"}, {"other", "x"}},
       "Probe a failed on a. Try again."},
      {"braces in a value are literal",
       {{"track", "{hint}"}},
       "Probe {hint} failed on {hint}. Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of(c.values), c.expected);
  }
}

TEST(MultimodalErrorMessage, BlankRequiredValueIsAValueErrorNamingTheFirst) {
  struct Case {
    Mapping values;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"track", " \t\n"}}, "track must have a non-empty value."},
      {{{"track", "\u2003"}}, "track must have a non-empty value."},
      {{{"track", Value()}}, "track must have a non-empty value."},
      // Also for a name the template does not use, and only the first.
      {{{"track", "a"}, {"stray", ""}, {"later", Value()}}, "stray must have a non-empty value."},
  };
  for (const auto& c : cases) {
    try {
      ProbeError err({.message_values = c.values});
      ADD_FAILURE() << "constructed: " << err.message();
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.message(), c.expected);
      EXPECT_EQ(dynamic_cast<const MultimodalError*>(&e), nullptr);
    }
  }
}

TEST(MultimodalErrorMessage, MissingPlaceholderIsAKeyError) {
  EXPECT_THROW(ProbeError({.message_values = Mapping{{"hint", "x"}}}), core::KeyError);
  EXPECT_THROW(ProbeError(), core::KeyError);
}

TEST(MultimodalErrorMessage, OverrideMessageIsUsedUnchanged) {
  for (const std::string text : {"Specific safe text.", "", "   "}) {
    ProbeError err({._message = text, .message_values = Mapping{{"track", ""}}});
    EXPECT_EQ(err.message(), text);
    EXPECT_STREQ(err.what(), text.c_str());
    EXPECT_EQ(err.debug_info.at("original_message"), Value(text));
  }
}

TEST(MultimodalErrorMessage, ClassWithoutTemplateOrCode) {
  const ErrorDescriptor bare{"BareError", {}, {}, {}};
  ProbeError err({}, bare);
  EXPECT_EQ(err.message(), "Error details are unavailable.");
  EXPECT_EQ(err.to_safe_dict().at("code"), Value("QUOR-UNKNOWN"));
  EXPECT_EQ(err.verbose().substr(0, 13), "BareError [] ");
}

TEST(MultimodalError, ReferenceIdsAreFreshAndWellFormed) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const MediaOperationTimeoutError err;
    const std::string& id = err.reference_id();
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(id.substr(0, 4), "ref_");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(MultimodalError, StoredDebugInfoIsSanitisedAndCallerMappingUntouched) {
  const DebugInfo supplied{{"stage", "decode"}, {"path", "/home/u/secret.mp4"}, {"backend", "x"}};
  const MediaOperationTimeoutError err({.debug_info = supplied});
  EXPECT_EQ(err.debug_info.keys(),
            (std::vector<std::string>{"class_name", "error_type", "original_message", "operation",
                                      "stage", "modality", "source_kind"}));
  EXPECT_EQ(err.debug_info.at("class_name"), Value("MediaOperationTimeoutError"));
  EXPECT_EQ(err.debug_info.at("original_message"), Value(err.message()));
  EXPECT_EQ(err.debug_info.at("stage"), Value("decode"));
  EXPECT_EQ(supplied.size(), 3u);
}

TEST(MultimodalError, SafeDictKeysAndFreshSanitising) {
  MediaBackendUnavailableError err({.backend = "GStreamer"});
  const Mapping plain = err.to_safe_dict();
  EXPECT_EQ(plain.keys(), (std::vector<std::string>{"code", "message", "reference_id"}));
  EXPECT_EQ(plain.at("code"), Value("QUOR-MM-BACKEND-UNAVAILABLE"));
  EXPECT_EQ(plain.at("reference_id"), Value(err.reference_id()));

  err.debug_info.set("token", "s3cr3t");
  err.debug_info.set("stage", "configure");
  const Mapping full = err.to_safe_dict({.include_debug_info = true});
  EXPECT_EQ(full.keys(),
            (std::vector<std::string>{"code", "message", "reference_id", "debug_info"}));
  const Mapping& info = full.at("debug_info").as_mapping();
  EXPECT_FALSE(info.contains("token"));
  EXPECT_EQ(info.at("stage"), Value("configure"));
  // Reading out does not change what is stored.
  EXPECT_TRUE(err.debug_info.contains("token"));
  EXPECT_EQ(err.verbose().find("s3cr3t"), std::string::npos);
}

TEST(MultimodalError, VerboseLayout) {
  MediaOperationFailedError err(
      {.task = "frame extraction",
       .debug_info = DebugInfo{{"stage", "decode"},
                               {"size_bytes", 42},
                               {"fps", 25},
                               {"media_profiles", List{Mapping{{"modality", "video"}}}}}});
  const std::string expected_head = "MediaOperationFailedError [QUOR-MM-OPERATION-FAILED] (" +
                                    err.reference_id() + "): " + err.message() +
                                    "\nDebug Info:\n  class_name: MediaOperationFailedError\n";
  const std::string v = err.verbose();
  EXPECT_EQ(v.substr(0, expected_head.size()), expected_head);
  EXPECT_NE(v.find("\n  stage: decode\n"), std::string::npos);
  EXPECT_NE(v.find("\n  size_bytes: 42\n"), std::string::npos);
  EXPECT_NE(v.find("\n  fps: 25.0\n"), std::string::npos);
  EXPECT_NE(v.find("\n  media_profiles_truncated: False"), std::string::npos);
  EXPECT_NE(v.back(), '\n');

  // Cleared stored info still reads out as the re-sanitised identity keys.
  MediaOperationFailedError bare;
  bare.debug_info.clear();
  const std::string b = bare.verbose();
  EXPECT_NE(b.find("\nDebug Info:\n  class_name: "), std::string::npos);
}

TEST(MultimodalError, CopiesKeepIdentity) {
  const MediaOperationTimeoutError original;
  const MediaOperationTimeoutError copy = original;  // as `throw` does
  EXPECT_EQ(copy.reference_id(), original.reference_id());
  EXPECT_EQ(copy.code(), "QUOR-MM-OPERATION-TIMEOUT");
  EXPECT_EQ(copy.type_name(), "MediaOperationTimeoutError");
}

}  // namespace
}  // namespace quor::multimodal::exceptions
