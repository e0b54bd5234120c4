#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/video_to_caption.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/record.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/multimodal/exceptions/media.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/exceptions/unexpected.h"
#include "quor/multimodal/media_toolkit/class_descriptor.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/warning_capture.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption {
namespace {

using core::VideoCaptionMetadata;
using core::VideoSegment;
using inference::Attachment;
using inference::AttachmentPtr;
using schema::TextResult;

const Postprocessor& builtin() { return denormalize_video_caption_metadata_postprocessor(); }

Postprocessor keep(std::string name) {
  return Postprocessor(std::move(name), Postprocessor::Sync([](core::Value) { return std::optional<core::Value>(); }));
}

VideoCaptionMetadata sample_metadata() {
  return VideoCaptionMetadata::model_validate(core::Value::from_json(core::Json::parse(R"({
    "video_summary": "A cat walks.",
    "segments": [{"start_time": 0.12, "end_time": 1.05, "segment_caption": ["walking"],
                  "keyframes": [{"caption": "paw", "time_offset": 2.3}],
                  "transcripts": [{"text": "meow", "start_time": 0.5, "end_time": 1.5}]}]})")));
}

// A captioner whose hook answers what `answer` gives and records its calls.
class ScriptedCaptioner : public BaseVideoToCaption {
 public:
  explicit ScriptedCaptioner(core::Options options = {}) : BaseVideoToCaption("ScriptedCaptioner", std::move(options)) {}

  using BaseVideoToCaption::_active_postprocessors;
  using BaseVideoToCaption::_build_segments;
  using BaseVideoToCaption::_get_video_duration_seconds;
  using BaseVideoToCaption::_has_caption_text;
  using BaseVideoToCaption::_no_caption_text_error;
  using BaseVideoToCaption::_postprocessor_return_type_error;
  using BaseVideoToCaption::_run_postprocessors;

  struct Call {
    AttachmentPtr attachment;
    schema::Caption caption_data;
    core::Options options;
  };
  std::vector<Call> calls;
  std::function<std::optional<VideoCaptionMetadata>()> answer = [] { return sample_metadata(); };

 protected:
  core::Task<std::optional<VideoCaptionMetadata>> _get_captions(AttachmentPtr video_attachment,
                                                                schema::Caption caption_data,
                                                                core::Options options) override {
    calls.push_back({video_attachment, caption_data, options});
    co_return answer();
  }
};

// Counts the attachments it sees and hands them on unchanged.
class CountingTransform : public virtual media_toolkit::MediaToolkit {
 public:
  explicit CountingTransform(core::Options) : MediaToolkit(descriptor()) {}
  static const media_toolkit::ClassDescriptor& descriptor() {
    static const media_toolkit::ClassDescriptor d =
        media_toolkit::describe_class<CountingTransform>("tests.video", "CountingTransform");
    return d;
  }
  int calls = 0;

 protected:
  core::Task<media_toolkit::MediaValue> _process(media_toolkit::MediaValue input, core::Options) override {
    ++calls;
    co_return input;
  }
};

core::Value chain_of(std::vector<Postprocessor> chain) { return postprocessors_value(chain); }

std::vector<std::string> names(const std::vector<Postprocessor>& chain) {
  std::vector<std::string> out;
  for (const Postprocessor& p : chain) out.push_back(p == builtin() ? "builtin" : p.name());
  return out;
}

TEST(BaseVideoToCaptionChain, TheNineConstructorCombinations) {
  const Postprocessor p = keep("p");
  struct Case {
    std::optional<std::vector<Postprocessor>> postprocessors;
    std::optional<bool> denormalize_time;
    std::vector<std::string> stored;
    bool flag;
    std::vector<std::string> run;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {"builtin"}, true, {"builtin"}},
      {std::nullopt, true, {"builtin"}, true, {"builtin"}},
      {std::nullopt, false, {}, false, {}},
      {std::vector{p}, std::nullopt, {"p"}, false, {"p"}},
      {std::vector{p}, true, {"p"}, true, {"p", "builtin"}},
      {std::vector{p}, false, {"p"}, false, {"p"}},
      {std::vector{builtin(), p}, std::nullopt, {"builtin", "p"}, true, {"builtin", "p"}},
      {std::vector{builtin(), p}, true, {"builtin", "p"}, true, {"builtin", "p"}},
      {std::vector{builtin(), p, builtin()}, false, {"p"}, false, {"p"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    core::Options options;
    if (c.postprocessors) options.set("postprocessors", postprocessors_value(c.postprocessors));
    if (c.denormalize_time) options.set("denormalize_time", *c.denormalize_time);
    ScriptedCaptioner captioner(options);
    EXPECT_EQ(names(captioner.postprocessors()), c.stored);
    EXPECT_EQ(captioner.denormalize_time(), std::optional<bool>(c.flag));
    EXPECT_EQ(names(captioner._active_postprocessors()), c.run);
  }
  // An empty list with no flag switches the built-in off; a doubled built-in stays doubled.
  EXPECT_EQ(ScriptedCaptioner({{"postprocessors", chain_of({})}}).denormalize_time(), std::optional<bool>(false));
  ScriptedCaptioner doubled({{"postprocessors", chain_of({p, builtin(), keep("q"), builtin()})}});
  EXPECT_EQ(names(doubled.postprocessors()), (std::vector<std::string>{"p", "builtin", "q", "builtin"}));
  EXPECT_EQ(names(doubled._active_postprocessors()), (std::vector<std::string>{"p", "builtin", "q"}));
  // Run once, so every time is converted once.
  ScriptedCaptioner twice({{"postprocessors", chain_of({builtin(), builtin()})}});
  const VideoCaptionMetadata converted = core::syncify(twice._run_postprocessors(sample_metadata(), core::Value("a")));
  EXPECT_EQ(converted.segments.at(0).start_time, 12.0);
}

TEST(BaseVideoToCaptionChain, TheFlagWriteAddsAndRemovesTheBuiltInAndTheActiveChainFollowsIt) {
  const Postprocessor p = keep("p");
  ScriptedCaptioner captioner({{"postprocessors", chain_of({p})}});
  captioner.set_denormalize_time(true);
  EXPECT_EQ(names(captioner.postprocessors()), (std::vector<std::string>{"p", "builtin"}));
  captioner.set_denormalize_time(false);
  EXPECT_EQ(names(captioner.postprocessors()), (std::vector<std::string>{"p"}));
  captioner.set_denormalize_time(std::nullopt);
  EXPECT_EQ(captioner.denormalize_time(), std::nullopt);
  EXPECT_EQ(names(captioner._active_postprocessors()), (std::vector<std::string>{"p"}));

  // A chain assigned with the built-in while the flag reads true runs as stored.
  captioner.set_postprocessors({builtin(), p});
  captioner.set_denormalize_time(true);
  EXPECT_EQ(names(captioner._active_postprocessors()), (std::vector<std::string>{"builtin", "p"}));
}

TEST(BaseVideoToCaptionChain, UnknownOptionsGiveOneWarningOnTheConcreteClassLogger) {
  testing::LogCapture logs{"ScriptedCaptioner"};
  ScriptedCaptioner quiet({{"denormalize_time", true}});
  EXPECT_EQ(logs.size(), 0u);
  ScriptedCaptioner noisy({{"zeta", 1}, {"denormalize_time", false}, {"alpha", 2}});
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs.records()[0].level, core::WARNING);
  EXPECT_EQ(logs.texts()[0], "Ignoring unknown keyword arguments: zeta, alpha.");
  EXPECT_THROW(ScriptedCaptioner({{"denormalize_time", "yes"}}), core::TypeError);
  EXPECT_THROW(ScriptedCaptioner({{"postprocessors", "p"}}), core::TypeError);
}

TEST(DenormalizeVideoCaptionMetadata, ConvertsEveryTimeInPlaceWithoutRounding) {
  VideoCaptionMetadata metadata = sample_metadata();
  metadata.segments.push_back(VideoSegment{.start_time = std::nullopt, .end_time = 0.3, .segment_caption = {"x"}});
  VideoCaptionMetadata& same = denormalize_video_caption_metadata(metadata);
  EXPECT_EQ(&same, &metadata);
  const VideoSegment& first = metadata.segments[0];
  EXPECT_EQ(first.start_time, 12.0);
  EXPECT_EQ(first.end_time, 65.0);
  EXPECT_EQ(first.keyframes[0].time_offset, 149.99999999999997);
  EXPECT_EQ(first.transcripts[0].start_time, 50.0);
  EXPECT_EQ(first.transcripts[0].end_time, 110.0);
  EXPECT_EQ(metadata.segments[1].start_time, std::nullopt);
  EXPECT_EQ(metadata.segments[1].end_time, 30.0);

  VideoCaptionMetadata empty{.video_summary = "s"};
  EXPECT_EQ(denormalize_video_caption_metadata(empty), (VideoCaptionMetadata{.video_summary = "s"}));
}

class PostprocessorRunTest : public ::testing::Test {
 protected:
  VideoCaptionMetadata run(std::vector<Postprocessor> chain, VideoCaptionMetadata metadata = sample_metadata(),
                           core::Value source = core::Value("clip.mp4")) {
    captioner.set_postprocessors(std::move(chain));
    captioner.set_denormalize_time(std::nullopt);
    return core::syncify(captioner._run_postprocessors(std::move(metadata), std::move(source)));
  }
  ScriptedCaptioner captioner;
  testing::LogCapture logs{"ScriptedCaptioner"};
};

TEST_F(PostprocessorRunTest, NothingKeepsTheSameObjectAndAsyncStepsAreAwaited) {
  std::vector<const void*> seen;
  Postprocessor touch("touch", Postprocessor::Sync([&](core::Value v) {
                        seen.push_back(v.as_object().raw().get());
                        v.as<VideoCaptionMetadata>()->video_summary = "touched";
                        return std::optional<core::Value>(core::Value());
                      }));
  Postprocessor look("look", Postprocessor::Sync([&](core::Value v) {
                       seen.push_back(v.as_object().raw().get());
                       return std::optional<core::Value>();
                     }));
  Postprocessor later("later", Postprocessor::Async([](core::Value v) -> core::Task<std::optional<core::Value>> {
                        VideoCaptionMetadata next = *v.as<VideoCaptionMetadata>();
                        next.video_summary += " later";
                        co_return core::record::object(std::move(next));
                      }));
  VideoCaptionMetadata out = run({touch, look, later});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(out.video_summary, "touched later");
  EXPECT_EQ(logs.texts_at(core::WARNING),
            (std::vector<std::string>{
                "Postprocessor 'touch' returned None but was expected to return caption metadata; keeping the previous "
                "output unchanged.",
                "Postprocessor 'look' returned None but was expected to return caption metadata; keeping the previous "
                "output unchanged."}));

  logs.clear();
  EXPECT_EQ(run({}), sample_metadata());
  EXPECT_EQ(logs.size(), 0u);
}

TEST_F(PostprocessorRunTest, FailuresAndWrongResultsMapIntoTheErrorFamily) {
  int after = 0;
  Postprocessor counted("counted", Postprocessor::Sync([&](core::Value) {
                          ++after;
                          return std::optional<core::Value>();
                        }));
  Postprocessor bad("bad", Postprocessor::Sync([](core::Value) -> std::optional<core::Value> {
                      throw core::ValueError("secret detail");
                    }));
  try {
    run({bad, counted}, sample_metadata(), inference::attachment_value(Attachment::from_bytes(core::Bytes("x"))));
    ADD_FAILURE() << "no error";
  } catch (const exceptions::MediaUnexpectedOperationError& e) {
    EXPECT_STREQ(e.what(),
                 "The video caption post-processing operation failed with ValueError: post-processor bad raised an "
                 "unexpected error. Check the media input and processing options. If the issue persists, contact the "
                 "application owner.");
    EXPECT_EQ(e.debug_info.at("error_type"), core::Value("ValueError"));
    EXPECT_EQ(e.debug_info.at("stage"), core::Value("process"));
    EXPECT_EQ(e.debug_info.at("source_kind"), core::Value("attachment"));
    EXPECT_EQ(core::exception_type_name(e.cause()), "ValueError");
  }
  EXPECT_EQ(after, 0);

  Postprocessor standard("standard", Postprocessor::Sync([](core::Value) -> std::optional<core::Value> {
                           throw std::runtime_error("secret detail");
                         }));
  try {
    run({standard});
    ADD_FAILURE() << "no error";
  } catch (const exceptions::MediaUnexpectedOperationError& e) {
    EXPECT_EQ(e.debug_info.at("error_type"), core::Value("runtime_error"));
    EXPECT_NE(std::string(e.what()).find("failed with runtime_error: post-processor standard"), std::string::npos)
        << e.what();
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
  }

  const exceptions::MediaResultOperationError family({.task = "x"});
  Postprocessor structured("structured", Postprocessor::Sync([&](core::Value) -> std::optional<core::Value> {
                             throw family;
                           }));
  try {
    run({structured});
    ADD_FAILURE() << "no error";
  } catch (const exceptions::MediaResultOperationError& e) {
    EXPECT_EQ(e.reference_id(), family.reference_id());
  }

  Postprocessor dicty("dicty", Postprocessor::Sync([](core::Value) {
                        return std::optional<core::Value>(core::Mapping{{"video_summary", "s"}});
                      }));
  try {
    run({dicty});
    ADD_FAILURE() << "no error";
  } catch (const exceptions::MediaOperationConfigError& e) {
    EXPECT_STREQ(e.what(),
                 "Video captioning requires valid postprocessors. Post-processor dicty returned dict instead of "
                 "VideoCaptionMetadata. Return VideoCaptionMetadata or None from every post-processor.");
    EXPECT_EQ(e.cause(), nullptr);
  }

  const core::Mapping info{{"stage", "process"}};
  try {
    std::rethrow_exception(ScriptedCaptioner::_postprocessor_return_type_error(builtin(), builtin().name(),
                                                                               core::Value(3), info));
  } catch (const exceptions::MediaUnexpectedOperationError& e) {
    EXPECT_STREQ(e.what(),
                 "The video caption post-processing operation failed with TypeError: built-in post-processor returned "
                 "an invalid result. If the issue persists, contact the application owner.");
  }
}

class VideoCaptionPipelineTest : public ::testing::Test {
 protected:
  TextResult convert(core::Value source, core::Options options = {}) {
    return core::syncify(captioner.convert(std::move(source), std::move(options)));
  }
  template <class E>
  E convert_error(core::Value source, core::Options options = {}) {
    try {
      convert(std::move(source), std::move(options));
    } catch (const E& e) {
      return e;
    }
    throw std::runtime_error("the expected error was not raised");
  }

  const core::Bytes mp4 = testing::make_video_mp4(1.0);
  ScriptedCaptioner captioner;
  testing::LogCapture logs{"ScriptedCaptioner"};
  testing::LoopbackServer server;
};

TEST_F(VideoCaptionPipelineTest, BytesGiveTheCaptionResultWithTheProbedDurationAndSecondsTimes) {
  TextResult result = convert(core::Value(mp4), {{"language", "English"},
                                                 {"video_duration", 99.0},
                                                 {"event_emitter", core::Value()},
                                                 {"subclass_only", 5}});
  ASSERT_EQ(captioner.calls.size(), 1u);
  const auto& call = captioner.calls[0];
  EXPECT_EQ(call.attachment->data, mp4);
  EXPECT_EQ(call.caption_data.language, "English");
  EXPECT_EQ(call.options.keys(), (std::vector<std::string>{"language", "event_emitter", "subclass_only", "video_duration"}));
  const double duration = call.options.at("video_duration").as_float();
  EXPECT_NEAR(duration, 1.0, 0.1);

  EXPECT_EQ(result.result, "A cat walks.");
  EXPECT_EQ(result.tag, "caption");
  const core::Mapping& metadata = result.metadata.as_mapping();
  EXPECT_EQ(metadata.keys(), (std::vector<std::string>{"video_summary", "segments", "video_duration"}));
  EXPECT_EQ(metadata.at("video_duration").as_float(), duration);
  const core::Mapping& segment = metadata.at("segments").as_list().at(0).as_mapping();
  EXPECT_EQ(segment.at("start_time"), core::Value(12.0));
  EXPECT_EQ(segment.at("end_time"), core::Value(65.0));
  EXPECT_TRUE(logs.contains(core::DEBUG, "Video duration extracted: "));
}

TEST_F(VideoCaptionPipelineTest, BadCaptionOptionsFailBeforeTheSourceIsTouched) {
  server.respond("GET", "/v.mp4", 200, mp4.str(), "video/mp4");
  const core::Value url(server.url("/v.mp4"));
  struct Case {
    core::Options options;
    std::string parameter;
    std::string next_step;
  };
  const std::string too_few = "Input should be greater than or equal to 1.";
  const std::string context = "Pass a list of Attachment objects, bytes, or strings.";
  const std::vector<Case> cases = {
      {{{"number_of_captions", 0}}, "number_of_captions", too_few},
      {{{"number_of_captions", 0}, {"language", 5}}, "number_of_captions", too_few},  // only the first problem
      {{{"multimodal_context", "one string"}}, "multimodal_context", context},
      {{{"attachments_context", 3}}, "multimodal_context", context},
      {{{"language", 5}}, "language", "Input should be a valid string."},
      // An older name is reported under the field it maps to.
      {{{"image_metadata", "x"}}, "media_metadata", "Input should be a valid dictionary."},
  };
  testing::WarningCapture deprecations;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    auto e = convert_error<exceptions::MediaOperationConfigError>(url, c.options);
    EXPECT_EQ(std::string(e.what()), "Video captioning requires " + c.parameter + ". " + c.next_step);
    EXPECT_EQ(e.debug_info.at("parameter"), core::Value(c.parameter));
    EXPECT_EQ(e.debug_info.at("source_kind"), core::Value("string"));
    EXPECT_NE(e.cause(), nullptr);
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(captioner.calls.empty());
}

TEST_F(VideoCaptionPipelineTest, StringSourcesAreLoadedCheckedAndTransformed) {
  auto counting = std::make_shared<CountingTransform>(core::Options{});
  ScriptedCaptioner transformed({{"transform", transform_value(TransformList{counting})}});
  core::TempFile file(".mp4");
  file.write(mp4);
  server.respond("GET", "/clip.webm", 200, testing::make_video_webm(0.5).str(), "video/webm");
  for (const std::string& source : {file.path(), server.url("/clip.webm")}) {
    SCOPED_TRACE(source);
    testing::LogCapture transformed_logs{"ScriptedCaptioner"};
    core::syncify(transformed.convert(core::Value(source), {}));
    EXPECT_TRUE(transformed_logs.contains(core::DEBUG, "Converted str source to Attachment. mime_type='video/"));
  }
  EXPECT_EQ(counting->calls, 2);
  ASSERT_EQ(transformed.calls.size(), 2u);
  EXPECT_EQ(transformed.calls[0].attachment->data, mp4);
  EXPECT_EQ(transformed.calls[1].attachment->filename, "clip.webm");

  // An attachment source (what convert makes of bytes) is not transformed again here.
  core::syncify(transformed.convert(core::Value(mp4), {}));
  EXPECT_EQ(counting->calls, 3);

  core::TempFile image(".png");
  image.write(testing::make_png(4, 4));
  ScriptedCaptioner image_captioner({{"transform", transform_value(TransformList{counting})}});
  try {
    core::syncify(image_captioner.convert(core::Value(image.path()), {}));
    ADD_FAILURE() << "no error";
  } catch (const exceptions::MediaInputUnsupportedError& e) {
    EXPECT_EQ(e.debug_info.at("source_kind"), core::Value("string"));
  }
  EXPECT_EQ(counting->calls, 3);
}

TEST_F(VideoCaptionPipelineTest, AStringNoLoaderResolvesIsInvalidInputNamingTheLoadersError) {
  auto e = convert_error<exceptions::MediaInputInvalidError>(core::Value("/no/such/video.mp4"));
  EXPECT_STREQ(e.what(),
               "No media could be loaded from the supplied input. Provide an accessible video file path, HTTP URL, S3 "
               "URI, Google Drive URL, or a base64-encoded video.");
  EXPECT_EQ(e.debug_info.at("stage"), core::Value("source_read"));
  EXPECT_EQ(e.debug_info.at("error_type"), core::Value("ValueError"));
  EXPECT_NE(e.cause(), nullptr);
}

TEST_F(VideoCaptionPipelineTest, WithoutTheProbeTheDurationIsAbsentAndSaidSo) {
  core::ScopedUnavailablePackages no_probe({"libavformat"});
  TextResult result = convert(core::Value(mp4), {{"video_duration", 12.0}});
  EXPECT_EQ(captioner.calls.at(0).options.at("video_duration"), core::Value());
  EXPECT_EQ(result.metadata.as_mapping().at("video_duration"), core::Value());
  EXPECT_TRUE(logs.contains(core::DEBUG, "Video duration unavailable; segment duration boundary check will be skipped."));
  EXPECT_TRUE(logs.contains(core::DEBUG, "libavformat is not installed; skipping video duration extraction."));
  EXPECT_EQ(logs.count(core::WARNING), 0u);
}

TEST_F(VideoCaptionPipelineTest, HookArgumentsCannotBeGivenAsOptions) {
  for (const char* name : {"video_attachment", "caption_data"}) {
    auto e = convert_error<core::TypeError>(core::Value(mp4), {{name, 1}});
    EXPECT_EQ(std::string(e.what()), std::string("_get_captions() got multiple values for keyword argument '") + name + "'");
  }
  EXPECT_TRUE(captioner.calls.empty());
}

// A context given as bytes becomes an attachment that only the call's caption
// record holds, so whether the postprocessors still see it alive tells whether
// the record was cleaned up after captioning.
TEST_F(VideoCaptionPipelineTest, TheCaptionContextIsReleasedAfterCaptioningUnlessAFlagKeepsIt) {
  struct Case {
    core::Options flags;
    bool released;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{{"delete_multimodal_context", true}}, true},
      {{{"delete_multimodal_context", false}}, false},
      {{{"delete_attachments_context", false}}, false},
      {{{"delete_attachments_context", 1}}, true},
      {{{"delete_multimodal_context", true}, {"delete_attachments_context", false}}, true},
      {{{"delete_attachments_context", true}, {"delete_multimodal_context", false}}, false},
      {{{"delete_multimodal_context", core::Value()}}, false},  // present, and false by its truth
      {{{"delete_multimodal_context", ""}, {"delete_attachments_context", true}}, false},
  };
  std::weak_ptr<const Attachment> context;
  std::vector<std::string> hook_options;
  captioner.answer = [&] {
    context = captioner.calls.back().caption_data.multimodal_context.at(0).attachment();
    hook_options = captioner.calls.back().options.keys();
    captioner.calls.clear();  // the recorded copy of the record would keep the context alive
    return sample_metadata();
  };
  std::optional<bool> released;
  captioner.set_postprocessors({Postprocessor("look", Postprocessor::Sync([&](core::Value) {
                                                released = context.expired();
                                                return std::optional<core::Value>();
                                              }))});
  for (const Case& c : cases) {
    SCOPED_TRACE(core::py_repr(core::Value(c.flags)));
    released.reset();
    core::Options options = c.flags;
    options.set("multimodal_context", core::List{testing::make_png(4, 4)});
    convert(core::Value(mp4), options);
    ASSERT_TRUE(released.has_value());
    EXPECT_EQ(*released, c.released);
    // The flags themselves reach the hook too.
    std::vector<std::string> expected = c.flags.keys();
    expected.insert(expected.end(), {"multimodal_context", "video_duration"});
    EXPECT_EQ(hook_options, expected);
  }
}

TEST_F(VideoCaptionPipelineTest, MissingOrBlankCaptionsAreAnInvalidResult) {
  int postprocessed = 0;
  captioner.set_postprocessors({Postprocessor("count", Postprocessor::Sync([&](core::Value) {
                                                ++postprocessed;
                                                return std::optional<core::Value>();
                                              }))});
  captioner.answer = [] { return std::nullopt; };
  auto none = convert_error<exceptions::MediaResultOperationError>(core::Value(mp4));
  EXPECT_STREQ(none.what(),
               "The video caption result is missing or has an unexpected format. No caption text was generated. Retry "
               "or choose another model.");
  EXPECT_EQ(none.debug_info.at("stage"), core::Value("result"));
  EXPECT_EQ(none.debug_info.at("source_kind"), core::Value("attachment"));
  EXPECT_EQ(postprocessed, 0);

  captioner.answer = [] {
    return VideoCaptionMetadata{.video_summary = " \n", .segments = {VideoSegment{.segment_caption = {" ", "\t"}}}};
  };
  EXPECT_THROW(convert(core::Value(mp4)), exceptions::MediaResultOperationError);
  EXPECT_EQ(postprocessed, 1);

  captioner.answer = [] {
    return VideoCaptionMetadata{.video_summary = "", .segments = {VideoSegment{.segment_caption = {"", " a "}}}};
  };
  EXPECT_EQ(convert(core::Value(mp4)).result, "");
}

TEST(BaseVideoToCaptionHelpers, DurationProbe) {
  ScriptedCaptioner captioner;
  testing::LogCapture logs{"ScriptedCaptioner"};
  for (const auto& [bytes, seconds] : {std::pair{testing::make_video_mp4(2.0), 2.0}, std::pair{testing::make_video_webm(1.5), 1.5}}) {
    EXPECT_NEAR(captioner._get_video_duration_seconds(*Attachment::from_bytes(bytes)).value_or(-1), seconds, 0.1);
  }
  EXPECT_EQ(logs.size(), 0u);
  for (const core::Bytes& junk : {core::Bytes(), core::Bytes(std::string(300, '\x07'))}) {
    logs.clear();
    Attachment attachment;
    attachment.data = junk;
    EXPECT_EQ(captioner._get_video_duration_seconds(attachment), std::nullopt);
    ASSERT_EQ(logs.size(), 1u);
    const bool no_parser = logs.texts()[0] == "libavformat could not find a suitable parser for this video format stream.";
    const bool warned = logs.records()[0].level == core::WARNING &&
                        logs.texts()[0].rfind("Failed to extract video duration via libavformat: ", 0) == 0;
    EXPECT_TRUE(no_parser || warned) << logs.texts()[0];
  }
}

TEST(BaseVideoToCaptionHelpers, CaptionTextSegmentsAndTheNoCaptionError) {
  const auto meta = [](std::string summary, std::vector<std::vector<std::string>> captions) {
    VideoCaptionMetadata m{.video_summary = std::move(summary)};
    for (auto& c : captions) m.segments.push_back(VideoSegment{.segment_caption = std::move(c)});
    return m;
  };
  EXPECT_FALSE(ScriptedCaptioner::_has_caption_text(meta("   ", {})));
  EXPECT_TRUE(ScriptedCaptioner::_has_caption_text(meta("   ", {{"", " a "}})));
  EXPECT_TRUE(ScriptedCaptioner::_has_caption_text(meta("s", {{" "}})));
  EXPECT_FALSE(ScriptedCaptioner::_has_caption_text(meta("", {{}, {}})));
  EXPECT_FALSE(ScriptedCaptioner::_has_caption_text(meta("\n", {{"\t"}})));

  ScriptedCaptioner captioner;
  EXPECT_TRUE(captioner._build_segments({}).empty());
  std::vector<VideoSegment> built = captioner._build_segments(
      {core::Mapping{{"start_time", 1.0}, {"segment_caption", core::List{"a"}}}, core::Mapping{{"start_time", 2.0}}});
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[0].start_time, 1.0);
  EXPECT_EQ(built[1].start_time, 2.0);
  EXPECT_THROW(captioner._build_segments({core::Mapping{{"start_time", "soon"}}}), core::ValidationError);

  const std::vector<std::pair<core::Value, std::string>> kinds = {
      {core::Value(core::Bytes("x")), "bytes"},
      {core::Value("a.mp4"), "string"},
      {inference::attachment_value(Attachment::from_bytes(core::Bytes("x"))), "attachment"},
      {core::Value(1), "other"}};
  for (const auto& [source, kind] : kinds) {
    const exceptions::MediaResultOperationError e = captioner._no_caption_text_error(source);
    EXPECT_EQ(e.debug_info.at("source_kind"), core::Value(kind));
    EXPECT_EQ(e.code(), "QUOR-MM-OPERATION-INVALID-RESULT");
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption
