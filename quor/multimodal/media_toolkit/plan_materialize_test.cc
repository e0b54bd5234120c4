// The contract that the segmenter and keyframe extractor bases share, run
// through a small subclass of each.
#include "quor/multimodal/media_toolkit/plan_materialize.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/multimodal/media_toolkit/keyframe_extractor/base_keyframe_extractor.h"
#include "quor/multimodal/media_toolkit/segmenter/base_segmenter.h"

namespace quor::multimodal::media_toolkit {
namespace {

using inference::Attachment;
using inference::AttachmentPtr;
using Journal = std::vector<std::string>;

// What a probe plans and how it materialises, and the journal of its steps.
struct Script {
  std::vector<double> times{0.0, 1.0, 2.0};
  std::optional<std::int64_t> bad_at{};  // the output whose metadata the record refuses
  core::Mapping bad_metadata{};
  Journal journal{};

  core::Task<AttachmentPtr> output(std::int64_t index, core::Mapping plan) {
    journal.push_back("start " + std::to_string(index));
    // Yields to the loop, so an overlapping materialisation would show here.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    journal.push_back("end " + std::to_string(index));
    auto out = std::make_shared<Attachment>();
    out->data = core::Bytes("out " + std::to_string(index));
    out->filename = "out_" + std::to_string(index);
    out->metadata = bad_at == index ? bad_metadata : std::move(plan);
    co_return out;
  }
};

class SegmenterProbe : public segmenter::BaseSegmenter {
 public:
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<SegmenterProbe>("tests.plan_materialize", "SegmenterProbe");
    return d;
  }
  explicit SegmenterProbe(core::Options) : MediaToolkit(descriptor()) {}
  Script script;
  core::Task<std::vector<core::Segment>> base_plan(AttachmentPtr a) { return BaseSegmenter::_segment(a); }
  core::Task<AttachmentPtr> base_materialize(AttachmentPtr a) { return BaseSegmenter::_materialize(a, {}, 0); }

 protected:
  core::Task<std::vector<core::Segment>> _segment(AttachmentPtr) override {
    script.journal.push_back("plan");
    std::vector<core::Segment> plans;
    for (double t : script.times) plans.push_back(core::Segment{.start_time = t, .end_time = t + 1});
    co_return plans;
  }
  core::Task<AttachmentPtr> _materialize(AttachmentPtr, core::Segment segment, std::int64_t index) override {
    return script.output(index, segment.model_dump());
  }
};

class ExtractorProbe : public keyframe_extractor::BaseKeyframeExtractor {
 public:
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<ExtractorProbe>("tests.plan_materialize", "ExtractorProbe");
    return d;
  }
  explicit ExtractorProbe(core::Options) : MediaToolkit(descriptor()) {}
  Script script;
  core::Task<std::vector<core::Keyframe>> base_plan(AttachmentPtr a) { return BaseKeyframeExtractor::_extract(a); }
  core::Task<AttachmentPtr> base_materialize(AttachmentPtr a) { return BaseKeyframeExtractor::_materialize(a, {}, 0); }

 protected:
  core::Task<std::vector<core::Keyframe>> _extract(AttachmentPtr) override {
    script.journal.push_back("plan");
    std::vector<core::Keyframe> plans;
    for (double t : script.times) plans.push_back(core::Keyframe{.caption = "", .time_offset = t});
    co_return plans;
  }
  core::Task<AttachmentPtr> _materialize(AttachmentPtr, core::Keyframe keyframe, std::int64_t index) override {
    return script.output(index, keyframe.model_dump());
  }
};

// The two bases side by side: their plan and materialise entries, the record
// their outputs must read as, and metadata that record refuses.
struct SegmenterKind {
  using Probe = SegmenterProbe;
  static constexpr std::string_view base_name = "BaseSegmenter";
  static constexpr std::string_view patterns = "['video/*', 'audio/*']";
  static constexpr std::string_view refused_type = "image/png";
  static constexpr std::string_view accepted_types[] = {"video/mp4", "audio/mpeg", ""};
  static core::Mapping bad_metadata() { return {{"start_time", "soon"}}; }
  static core::Task<std::vector<double>> plan(Probe& p, AttachmentPtr a) {
    std::vector<core::Segment> plans = co_await p.segment(a);
    std::vector<double> times;
    for (const core::Segment& s : plans) times.push_back(*s.start_time);
    co_return times;
  }
  static core::Task<AttachmentPtr> materialize(Probe& p, AttachmentPtr a, double t, std::int64_t i) {
    return p.materialize(a, core::Segment{.start_time = t, .end_time = t + 1}, i);
  }
};

struct ExtractorKind {
  using Probe = ExtractorProbe;
  static constexpr std::string_view base_name = "BaseKeyframeExtractor";
  static constexpr std::string_view patterns = "['video/*']";
  static constexpr std::string_view refused_type = "audio/mpeg";
  static constexpr std::string_view accepted_types[] = {"video/mp4", "video/webm", ""};
  static core::Mapping bad_metadata() { return {{"time_offset", 1.0}}; }  // no caption
  static core::Task<std::vector<double>> plan(Probe& p, AttachmentPtr a) {
    std::vector<core::Keyframe> plans = co_await p.extract(a);
    std::vector<double> times;
    for (const core::Keyframe& k : plans) times.push_back(k.time_offset);
    co_return times;
  }
  static core::Task<AttachmentPtr> materialize(Probe& p, AttachmentPtr a, double t, std::int64_t i) {
    return p.materialize(a, core::Keyframe{.caption = "", .time_offset = t}, i);
  }
};

AttachmentPtr input(std::string mime_type) {
  auto a = std::make_shared<Attachment>();
  a->data = core::Bytes("media");
  a->filename = "in.bin";
  a->mime_type = std::move(mime_type);
  return a;
}

template <class Kind>
class PlanMaterializeTest : public ::testing::Test {
 protected:
  using Probe = typename Kind::Probe;
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] { MediaToolkit::register_class(Probe::descriptor()); });
  }
  Probe probe{core::Options{}};

  std::vector<AttachmentPtr> process(AttachmentPtr a, core::Options options = {}) {
    return std::get<std::vector<AttachmentPtr>>(core::syncify(probe.process(a, std::move(options))));
  }
};

using Kinds = ::testing::Types<SegmenterKind, ExtractorKind>;
TYPED_TEST_SUITE(PlanMaterializeTest, Kinds);

TYPED_TEST(PlanMaterializeTest, PlansAreMaterialisedOneAfterAnotherInOrder) {
  struct Case {
    std::vector<double> times{};
    Journal journal{};
  };
  const std::vector<Case> cases = {
      {{}, {"plan"}},
      {{0.0, 1.5, 3.0}, {"plan", "start 0", "end 0", "start 1", "end 1", "start 2", "end 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.times.size());
    this->probe.script = Script{.times = c.times};
    std::vector<AttachmentPtr> outputs = this->process(input("video/mp4"));
    EXPECT_EQ(this->probe.script.journal, c.journal);
    ASSERT_EQ(outputs.size(), c.times.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i]->filename, "out_" + std::to_string(i));
  }
}

TYPED_TEST(PlanMaterializeTest, ProcessConfigIsNeverReadAndEveryAcceptedTypePasses) {
  for (std::string_view type : TypeParam::accepted_types) {
    SCOPED_TRACE(type);
    this->probe.script = Script{};
    std::vector<AttachmentPtr> outputs =
        this->process(input(std::string(type)), {{"process_config", core::Value(core::Mapping{{"windows", 3}})}});
    EXPECT_EQ(outputs.size(), 3u);
    EXPECT_EQ(this->probe.script.journal.front(), "plan");
  }
  std::vector<AttachmentPtr> plain = this->process(input("video/mp4"));
  std::vector<AttachmentPtr> configured = this->process(input("video/mp4"), {{"process_config", 1}});
  ASSERT_EQ(plain.size(), configured.size());
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i]->metadata, configured[i]->metadata);
}

TYPED_TEST(PlanMaterializeTest, RefusalsAndTheirMoment) {
  const std::string refused(TypeParam::refused_type);
  const std::string class_name(TypeParam::Probe::descriptor().name);
  struct Case {
    std::string label{};
    core::Options options{};
    bool as_list = false;
    std::optional<std::int64_t> bad_at{};
    std::string mime_type = "video/mp4";
    Journal journal{};  // the steps that ran before the failure
    std::string message{};
  };
  const std::vector<Case> cases = {
      {.label = "unsupported type",
       .mime_type = refused,
       .message = "Mimetype '" + refused + "' is not supported by " + class_name +
                  ". Supported mimetypes: " + std::string(TypeParam::patterns)},
      {.label = "unknown option",
       .options = {{"process_config", 1}, {"strict", true}},
       .message = "_process() got an unexpected keyword argument 'strict'"},
      {.label = "list input",
       .as_list = true,
       .message = class_name + " plans one attachment at a time, got a list. Use process_batch for several."},
      {.label = "output metadata the record refuses",
       .bad_at = 1,
       .journal = {"plan", "start 0", "end 0", "start 1", "end 1", "start 2", "end 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    this->probe.script = Script{.bad_at = c.bad_at, .bad_metadata = TypeParam::bad_metadata()};
    MediaValue in = input(c.mime_type);
    if (c.as_list) in = std::vector<AttachmentPtr>{input("video/mp4")};
    try {
      core::syncify(this->probe.process(in, c.options));
      ADD_FAILURE() << "no error";
    } catch (const core::ValidationError& e) {
      EXPECT_TRUE(c.message.empty()) << e.what();
    } catch (const core::Exception& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_TRUE(c.label == "unsupported type" ? dynamic_cast<const core::ValueError*>(&e) != nullptr
                                                : dynamic_cast<const core::TypeError*>(&e) != nullptr);
    }
    EXPECT_EQ(this->probe.script.journal, c.journal);
  }
}

TYPED_TEST(PlanMaterializeTest, DirectCallsCheckTheTypeButNotTheOutput) {
  auto& probe = this->probe;
  probe.script = Script{.times = {4.0, 5.0}, .bad_at = 7, .bad_metadata = TypeParam::bad_metadata()};
  EXPECT_EQ(core::syncify(TypeParam::plan(probe, input(""))), (std::vector<double>{4.0, 5.0}));
  AttachmentPtr unchecked = core::syncify(TypeParam::materialize(probe, input("video/mp4"), 9.0, 7));
  EXPECT_EQ(unchecked->metadata, TypeParam::bad_metadata());
  EXPECT_EQ(unchecked->filename, "out_7");

  const std::string refused(TypeParam::refused_type);
  EXPECT_THROW(core::syncify(TypeParam::plan(probe, input(refused))), core::ValueError);
  EXPECT_THROW(core::syncify(TypeParam::materialize(probe, input(refused), 0.0, 0)), core::ValueError);
  EXPECT_EQ(probe.script.journal, (Journal{"plan", "start 7", "end 7"}));
}

TYPED_TEST(PlanMaterializeTest, OutputValidatorReturnsItsArgument) {
  auto& probe = this->probe;
  AttachmentPtr good = core::syncify(TypeParam::materialize(probe, input("video/mp4"), 1.0, 0));
  MediaValue single = probe.output_validator(good);
  EXPECT_EQ(std::get<AttachmentPtr>(single), good);

  std::vector<AttachmentPtr> list{good, good};
  MediaValue same = probe.output_validator(list);
  EXPECT_EQ(std::get<std::vector<AttachmentPtr>>(same), list);
  EXPECT_TRUE(std::get<std::vector<AttachmentPtr>>(probe.output_validator(std::vector<AttachmentPtr>{})).empty());

  auto bad = std::make_shared<Attachment>(*good);
  bad->metadata = TypeParam::bad_metadata();
  EXPECT_THROW(probe.output_validator(std::vector<AttachmentPtr>{good, bad}), core::ValidationError);
  EXPECT_THROW(probe.output_validator(AttachmentPtr{}), core::TypeError);
  EXPECT_EQ(bad->metadata, TypeParam::bad_metadata());
}

TYPED_TEST(PlanMaterializeTest, AbstractStepsAndBuildingByName) {
  auto& probe = this->probe;
  for (auto step : {+[](typename TypeParam::Probe& p) { core::syncify(p.base_plan(input("video/mp4"))); },
                    +[](typename TypeParam::Probe& p) { core::syncify(p.base_materialize(input("video/mp4"))); }}) {
    try {
      step(probe);
      ADD_FAILURE() << "no error";
    } catch (const core::NotImplementedError& e) {
      EXPECT_EQ(e.message(), "");
    }
  }

  const std::string base(TypeParam::base_name);
  try {
    MediaToolkit::build(base);
    ADD_FAILURE() << "built " << base;
  } catch (const core::TypeError& e) {
    EXPECT_EQ(e.message(), "Can't instantiate abstract class " + base);
  }

  const std::string name = TypeParam::Probe::descriptor().name;
  auto with_backend = std::dynamic_pointer_cast<CompositeMediaMixin>(MediaToolkit::build(name, "gstreamer"));
  ASSERT_NE(with_backend, nullptr);
  EXPECT_EQ(with_backend->backend, BackendKey("gstreamer"));
  auto without = std::dynamic_pointer_cast<CompositeMediaMixin>(MediaToolkit::build(name));
  ASSERT_NE(without, nullptr);
  EXPECT_FALSE(without->backend.has_value());
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit
