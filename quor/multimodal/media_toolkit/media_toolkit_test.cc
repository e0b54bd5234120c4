#include "quor/multimodal/media_toolkit/media_toolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::media_toolkit {
namespace {

using inference::Attachment;
using inference::AttachmentPtr;

AttachmentPtr attachment(std::string mime_type, std::string filename = "a") {
  auto a = std::make_shared<Attachment>();
  a->mime_type = std::move(mime_type);
  a->filename = std::move(filename);
  return a;
}

std::string text_of(const std::exception& e) { return e.what(); }

// A component whose patterns come from the option "patterns" (default: the
// base's), which records every process and _process call and fails on an
// attachment named "fail".
class RecordingComponent : public virtual MediaToolkit {
 public:
  explicit RecordingComponent(core::Options options) : MediaToolkit(descriptor()), options(std::move(options)) {
    if (const core::Value* p = this->options.find("patterns")) {
      for (const core::Value& item : p->as_list()) patterns.push_back(item.as_str());
      custom_patterns = true;
    }
  }
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<RecordingComponent>("tests.media_toolkit", "RecordingComponent");
    return d;
  }

  const std::vector<std::string>& supported_mimetypes() const override {
    return custom_patterns ? patterns : MediaToolkit::supported_mimetypes();
  }
  core::Task<MediaValue> process(MediaValue input, core::Options opts = {}) override {
    ++process_calls;
    co_return co_await MediaToolkit::process(std::move(input), std::move(opts));
  }
  using MediaToolkit::_validate_mimetype;

  core::Options options;
  std::vector<std::string> patterns;
  bool custom_patterns = false;
  int process_calls = 0;
  std::vector<std::pair<MediaValue, core::Options>> seen;

 protected:
  core::Task<MediaValue> _process(MediaValue input, core::Options opts) override {
    seen.emplace_back(input, opts);
    if (const auto* one = std::get_if<AttachmentPtr>(&input); one && (*one)->filename == "fail") {
      throw core::RuntimeError("failed on " + std::to_string(seen.size()));
    }
    co_return input;
  }
};

class AbstractComponent : public virtual MediaToolkit {
 public:
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<AbstractComponent>("tests.media_toolkit", "AbstractComponent");
    return d;
  }

 protected:
  AbstractComponent() {}
};

class DeferringComponent : public virtual MediaToolkit {
 public:
  explicit DeferringComponent(core::Options) : MediaToolkit(descriptor()) {}
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<DeferringComponent>("tests.media_toolkit", "DeferringComponent");
    return d;
  }

 protected:
  core::Task<MediaValue> _process(MediaValue input, core::Options opts) override {
    return MediaToolkit::_process(std::move(input), std::move(opts));
  }
};

// A second class that takes RecordingComponent's bare name, nested in another class.
struct Outer {
  class RecordingComponent : public DeferringComponent {
   public:
    explicit RecordingComponent(core::Options options)
        : MediaToolkit(descriptor()), DeferringComponent(std::move(options)) {}
    static const ClassDescriptor& descriptor() {
      static const ClassDescriptor d =
          describe_class<Outer::RecordingComponent>("tests.elsewhere", "Outer.RecordingComponent");
      return d;
    }
  };
};

void register_test_classes() {
  static std::once_flag once;
  std::call_once(once, [] {
    MediaToolkit::register_class(RecordingComponent::descriptor());
    MediaToolkit::register_class(AbstractComponent::descriptor());
    MediaToolkit::register_class(DeferringComponent::descriptor());
  });
}

std::shared_ptr<RecordingComponent> build_recording(core::Options options = {}) {
  register_test_classes();
  auto built = std::dynamic_pointer_cast<RecordingComponent>(
      MediaToolkit::build("RecordingComponent", std::nullopt, std::move(options)));
  EXPECT_NE(built, nullptr);
  return built;
}

std::vector<std::string> registry_names() {
  std::vector<std::string> names;
  for (const ClassDescriptor* cls : MediaToolkit::registry()) names.push_back(cls->name);
  return names;
}

// The registry is process-wide: other test files of this folder may have
// registered classes of their own when the tests share a process.
std::vector<std::string> registry_names_among(const std::vector<std::string>& wanted) {
  std::vector<std::string> names;
  for (const std::string& name : registry_names())
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) names.push_back(name);
  return names;
}

std::string available_text() {
  std::string text = "Available classes: [";
  std::vector<std::string> names = registry_names();
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", '" : "'") + names[i] + "'";
  return text + "]";
}

TEST(MediaToolkitRegistryTest, ListsEveryClassInRegistrationOrderButNeverTheBase) {
  register_test_classes();
  const std::vector<std::string> ours = {"BackendSelectableProcessor", "RecordingComponent", "AbstractComponent",
                                         "DeferringComponent"};
  EXPECT_EQ(registry_names().front(), "BackendSelectableProcessor");
  EXPECT_EQ(registry_names_among(ours), ours);
  EXPECT_TRUE(registry_names_among({"MediaToolkit"}).empty());
  // The base itself is not registered, and names are matched exactly.
  const std::pair<std::string, void (*)(const std::string&)> calls[] = {
      {"MediaToolkit", [](const std::string& name) { MediaToolkit::build(name); }},
      {"recordingcomponent", [](const std::string& name) { MediaToolkit::available_backends_for(name); }},
  };
  for (const auto& [name, call] : calls) {
    try {
      call(name);
      ADD_FAILURE() << "expected ValueError for " << name;
    } catch (const core::ValueError& e) {
      EXPECT_EQ(text_of(e), "Unknown processor class '" + name + "'. " + available_text());
    }
  }
}

TEST(MediaToolkitRegistryTest, BuildHandsOptionsToTheConstructorAndIgnoresTheBackend) {
  register_test_classes();
  testing::LogCapture root;
  for (std::optional<BackendKey> backend :
       {std::optional<BackendKey>(), std::optional<BackendKey>("ffmpeg"), std::optional<BackendKey>(MediaBackend::GSTREAMER)}) {
    auto built = MediaToolkit::build("RecordingComponent", backend, {{"k", 1}, {"patterns", core::List{"x/*"}}});
    auto component = std::dynamic_pointer_cast<RecordingComponent>(built);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->options, (core::Options{{"k", 1}, {"patterns", core::List{"x/*"}}}));
    EXPECT_EQ(component->logger().name(), "RecordingComponent");
    EXPECT_EQ(component->class_name(), "RecordingComponent");
  }
  EXPECT_EQ(root.size(), 0u);
  EXPECT_NE(MediaToolkit::build("RecordingComponent"), MediaToolkit::build("RecordingComponent"));
}

TEST(MediaToolkitRegistryTest, AbstractClassesAreFoundButCannotBeBuilt) {
  register_test_classes();
  EXPECT_TRUE(MediaToolkit::available_backends_for("AbstractComponent").empty());
  try {
    MediaToolkit::build("AbstractComponent", "gstreamer");
    FAIL() << "expected TypeError";
  } catch (const core::TypeError& e) {
    EXPECT_EQ(text_of(e), "Can't instantiate abstract class AbstractComponent");
  }
}

TEST(MediaToolkitRegistryTest, AvailableBackendsOfAPlainClassIsANewEmptyList) {
  register_test_classes();
  std::vector<std::string> first = MediaToolkit::available_backends_for("RecordingComponent");
  EXPECT_TRUE(first.empty());
  first.push_back("mutated");
  EXPECT_TRUE(MediaToolkit::available_backends_for("RecordingComponent").empty());
}

TEST(MediaToolkitRegistryTest, ATakenNameFailsNamingTheFirstClassAndKeepsIt) {
  register_test_classes();
  try {
    MediaToolkit::register_class(Outer::RecordingComponent::descriptor());
    FAIL() << "expected TypeError";
  } catch (const core::TypeError& e) {
    EXPECT_EQ(text_of(e),
              "Duplicate processor class name 'RecordingComponent': already registered by "
              "'tests.media_toolkit.RecordingComponent'. Rename the new class or use a unique name.");
  }
  // Registering the same class again is harmless and keeps its position.
  const std::vector<std::string> before = registry_names();
  MediaToolkit::register_class(RecordingComponent::descriptor());
  EXPECT_EQ(registry_names(), before);
  EXPECT_EQ(registry_names_among({"BackendSelectableProcessor", "RecordingComponent"}),
            (std::vector<std::string>{"BackendSelectableProcessor", "RecordingComponent"}));
  EXPECT_EQ(&MediaToolkit::registered_class("RecordingComponent"), &RecordingComponent::descriptor());
  EXPECT_NE(build_recording(), nullptr);
}

struct MimeCase {
  std::vector<std::string> patterns;  // empty with `defaults` set: the base's list
  bool defaults;
  std::string mime_type;
  bool supported;
};

TEST(MediaToolkitMimeTest, IsSupportedMatchesShellPatternsOverTheWholeType) {
  const std::vector<MimeCase> cases = {
      {{}, true, "video/mp4", true},
      {{}, true, "text", false},
      {{}, true, "", true},
      {{}, false, "", true},
      {{}, false, "video/mp4", false},
      {{"video/*", "audio/*"}, false, "audio/wav", true},
      {{"video/*", "audio/*"}, false, "image/png", false},
      {{"video/*"}, false, "VIDEO/MP4", false},
      {{"audio/mp?"}, false, "audio/mp3", true},
      {{"audio/mp?"}, false, "audio/mpeg", false},
      {{"image/[jp]*"}, false, "image/png", true},
      {{"image/[jp]*"}, false, "image/gif", false},
      {{"image/[!jp]*"}, false, "image/gif", true},
      {{"image/[!jp]*"}, false, "image/png", false},
      {{"image/[^p]ng"}, false, "image/png", true},
      {{"image/[^p]ng"}, false, "image/^ng", true},
      {{"image/[^p]ng"}, false, "image/ang", false},
  };
  for (const MimeCase& c : cases) {
    core::Options options;
    if (!c.defaults) options.set("patterns", core::Value(c.patterns));
    auto component = build_recording(std::move(options));
    EXPECT_EQ(component->is_supported(*attachment(c.mime_type)), c.supported)
        << "patterns " << c.patterns.size() << " mime '" << c.mime_type << "'";
  }
}

TEST(MediaToolkitMimeTest, AListIsCheckedInOrderAndTheFirstRefusedItemIsNamed) {
  auto component = build_recording({{"patterns", core::List{"video/*", "audio/*"}}});
  component->_validate_mimetype(std::vector<AttachmentPtr>{});
  component->_validate_mimetype(std::vector<AttachmentPtr>{attachment("audio/wav"), attachment("")});
  try {
    component->_validate_mimetype(
        std::vector<AttachmentPtr>{attachment("video/mp4"), attachment("text/plain"), attachment("image/png")});
    FAIL() << "expected ValueError";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(text_of(e),
              "Mimetype 'text/plain' is not supported by RecordingComponent. Supported mimetypes: ['video/*', "
              "'audio/*']");
  }
  EXPECT_THROW(component->_validate_mimetype(AttachmentPtr{}), core::TypeError);
}

TEST(MediaToolkitProcessTest, ProcessValidatesThenHandsInputAndOptionsToTheHookUnchanged) {
  auto component = build_recording({{"patterns", core::List{"video/*"}}});
  AttachmentPtr video = attachment("video/mp4");
  MediaValue result = core::syncify(component->process(video, {{"process_config", core::Mapping{{"fps", 2}}}}));
  EXPECT_EQ(std::get<AttachmentPtr>(result), video);
  ASSERT_EQ(component->seen.size(), 1u);
  EXPECT_EQ(std::get<AttachmentPtr>(component->seen[0].first), video);
  EXPECT_EQ(component->seen[0].second, (core::Options{{"process_config", core::Mapping{{"fps", 2}}}}));

  MediaValue empty = core::syncify(component->process(std::vector<AttachmentPtr>{}));
  EXPECT_TRUE(std::get<std::vector<AttachmentPtr>>(empty).empty());
  ASSERT_EQ(component->seen.size(), 2u);
  EXPECT_TRUE(std::get<std::vector<AttachmentPtr>>(component->seen[1].first).empty());

  for (MediaValue refused : {MediaValue(attachment("audio/wav")),
                             MediaValue(std::vector<AttachmentPtr>{video, attachment("audio/wav")})}) {
    EXPECT_THROW(core::syncify(component->process(refused)), core::ValueError);
  }
  EXPECT_EQ(component->seen.size(), 2u);
}

TEST(MediaToolkitProcessTest, TheBaseHookRaisesNotImplementedWithoutAMessage) {
  register_test_classes();
  auto component = MediaToolkit::build("DeferringComponent");
  try {
    core::syncify(component->process(attachment("video/mp4")));
    FAIL() << "expected NotImplementedError";
  } catch (const core::NotImplementedError& e) {
    EXPECT_EQ(text_of(e), "");
  }
}

TEST(MediaToolkitProcessTest, BatchProcessesInOrderWithTheSameOptionsAndStopsAtTheFirstFailure) {
  auto component = build_recording();
  EXPECT_TRUE(core::syncify(component->process_batch({})).empty());
  EXPECT_EQ(component->process_calls, 0);

  AttachmentPtr a = attachment("video/mp4", "a"), b = attachment("audio/wav", "b");
  std::vector<MediaValue> results =
      core::syncify(component->process_batch({a, std::vector<AttachmentPtr>{b, a}}, {{"k", "v"}}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(std::get<AttachmentPtr>(results[0]), a);
  EXPECT_EQ(std::get<std::vector<AttachmentPtr>>(results[1]), (std::vector<AttachmentPtr>{b, a}));
  EXPECT_EQ(component->process_calls, 2);
  for (const auto& [input, options] : component->seen) EXPECT_EQ(options, (core::Options{{"k", "v"}}));

  component->seen.clear();
  try {
    core::syncify(component->process_batch({a, attachment("video/mp4", "fail"), b}));
    FAIL() << "expected RuntimeError";
  } catch (const core::RuntimeError& e) {
    EXPECT_EQ(text_of(e), "failed on 2");
  }
  EXPECT_EQ(component->seen.size(), 2u);
  EXPECT_EQ(component->process_calls, 4);
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit
