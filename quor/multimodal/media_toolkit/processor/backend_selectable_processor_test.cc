#include "quor/multimodal/media_toolkit/processor/backend_selectable_processor.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"

namespace quor::multimodal::media_toolkit::processor {
namespace {

using inference::AttachmentPtr;
using Keys = std::vector<std::string>;

constexpr std::string_view UNIT = "tests.backends";

// Every concrete test class echoes its input and keeps its construction
// options. Echo is concrete, so it names the virtual base's descriptor too,
// though only the most-derived class's initialiser runs.
class Echo : public virtual MediaToolkit {
 public:
  core::Options options;

 protected:
  Echo(const ClassDescriptor& cls, core::Options options) : MediaToolkit(cls), options(std::move(options)) {}
  core::Task<MediaValue> _process(MediaValue input, core::Options) override { co_return input; }
};

// FrameFamily: "alpha" (no IS_DEFAULT), then an abstract intermediate, then
// the declared default "gstreamer", which also derives from a shared
// non-family base the way GStreamer backends do.
class FrameFamily : public BackendSelectableProcessor {
 public:
  using Family = FrameFamily;
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<FrameFamily>(std::string(UNIT), "FrameFamily");
    return d;
  }

 protected:
  FrameFamily() {}
};

class FrameAlpha : public FrameFamily, public Echo {
 public:
  static inline const std::optional<BackendKey> BACKEND = "alpha";
  explicit FrameAlpha(core::Options o) : MediaToolkit(descriptor()), Echo(descriptor(), std::move(o)) {}
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<FrameAlpha>(std::string(UNIT), "FrameAlpha");
    return d;
  }
};

class FrameMiddle : public FrameFamily {
 public:
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<FrameMiddle>(std::string(UNIT), "FrameMiddle");
    return d;
  }

 protected:
  FrameMiddle() {}
};

class SharedBase : public virtual MediaToolkit {
 public:
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<SharedBase>(std::string(UNIT), "SharedBase");
    return d;
  }

 protected:
  SharedBase() {}
};

class FrameGst : public SharedBase, public FrameMiddle, public Echo {
 public:
  static inline const std::optional<BackendKey> BACKEND = MediaBackend::GSTREAMER;
  static constexpr bool IS_DEFAULT = true;
  explicit FrameGst(core::Options o) : MediaToolkit(descriptor()), Echo(descriptor(), std::move(o)) {}
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<FrameGst>(std::string(UNIT), "FrameGst");
    return d;
  }
};

// Refused at registration: an inherited key taken, a second declared
// default, no key, an empty key.
class FrameGstCopy : public FrameGst {
 public:
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<FrameGstCopy>(std::string(UNIT), "FrameGstCopy");
    return d;
  }
  explicit FrameGstCopy(core::Options o) : MediaToolkit(descriptor()), FrameGst(std::move(o)) {}
};

class FrameBeta : public FrameFamily, public Echo {
 public:
  static inline const std::optional<BackendKey> BACKEND = "beta";
  static constexpr bool IS_DEFAULT = true;
  explicit FrameBeta(core::Options o) : MediaToolkit(descriptor()), Echo(descriptor(), std::move(o)) {}
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<FrameBeta>(std::string(UNIT), "FrameBeta");
    return d;
  }
};

class FrameKeyless : public FrameFamily, public Echo {
 public:
  explicit FrameKeyless(core::Options o) : MediaToolkit(descriptor()), Echo(descriptor(), std::move(o)) {}
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<FrameKeyless>(std::string(UNIT), "FrameKeyless");
    return d;
  }
};

class FrameBlankKey : public FrameFamily, public Echo {
 public:
  static inline const std::optional<BackendKey> BACKEND = "";
  explicit FrameBlankKey(core::Options o) : MediaToolkit(descriptor()), Echo(descriptor(), std::move(o)) {}
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<FrameBlankKey>(std::string(UNIT), "FrameBlankKey");
    return d;
  }
};

// SoloFamily: one backend without IS_DEFAULT.
class SoloFamily : public BackendSelectableProcessor {
 public:
  using Family = SoloFamily;
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<SoloFamily>(std::string(UNIT), "SoloFamily");
    return d;
  }

 protected:
  SoloFamily() {}
};

class SoloOnly : public SoloFamily, public Echo {
 public:
  static inline const std::optional<BackendKey> BACKEND = "solo";
  explicit SoloOnly(core::Options o) : MediaToolkit(descriptor()), Echo(descriptor(), std::move(o)) {}
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<SoloOnly>(std::string(UNIT), "SoloOnly");
    return d;
  }
};

// A concrete family base with no backend: still only a family base.
class EmptyFamily : public BackendSelectableProcessor, public Echo {
 public:
  using Family = EmptyFamily;
  explicit EmptyFamily(core::Options o) : MediaToolkit(descriptor()), Echo(descriptor(), std::move(o)) {}
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<EmptyFamily>(std::string(UNIT), "EmptyFamily");
    return d;
  }
};

// A family whose base is never registered.
class LateFamily : public BackendSelectableProcessor {
 public:
  using Family = LateFamily;
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<LateFamily>(std::string(UNIT), "LateFamily");
    return d;
  }

 protected:
  LateFamily() {}
};

class LateBackend : public LateFamily, public Echo {
 public:
  static inline const std::optional<BackendKey> BACKEND = "late";
  explicit LateBackend(core::Options o) : MediaToolkit(descriptor()), Echo(descriptor(), std::move(o)) {}
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<LateBackend>(std::string(UNIT), "LateBackend");
    return d;
  }
};

const Keys REGISTERED = {"BackendSelectableProcessor", "FrameFamily", "FrameAlpha", "FrameMiddle", "SharedBase",
                         "FrameGst", "SoloFamily", "SoloOnly", "EmptyFamily"};

void register_test_classes() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const ClassDescriptor* cls :
         {&FrameFamily::descriptor(), &FrameAlpha::descriptor(), &FrameMiddle::descriptor(), &SharedBase::descriptor(),
          &FrameGst::descriptor(), &SoloFamily::descriptor(), &SoloOnly::descriptor(), &EmptyFamily::descriptor()}) {
      MediaToolkit::register_class(*cls);
    }
  });
}

// The registry as these tests see it: the family root and their own classes
// (the library registers its processor families as well).
Keys registry_names() {
  Keys names;
  for (const ClassDescriptor* cls : MediaToolkit::registry())
    if (cls->module == UNIT || cls == &BackendSelectableProcessor::descriptor()) names.push_back(cls->name);
  return names;
}

class BackendSelectableProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override { register_test_classes(); }

  static void expect_value_error(const std::function<void()>& call, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "expected ValueError: " << message;
    } catch (const core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
};

TEST_F(BackendSelectableProcessorTest, FamiliesKeepTheirBackendsAndDefaultsInRegistrationOrder) {
  EXPECT_EQ(registry_names(), REGISTERED);
  const ClassDescriptor& frames = FrameFamily::descriptor();
  EXPECT_EQ(BackendSelectableProcessor::list_backends(frames), (Keys{"alpha", "gstreamer"}));
  EXPECT_EQ(MediaToolkit::available_backends_for("FrameFamily"), (Keys{"alpha", "gstreamer"}));
  // The declared default replaces the one taken from the first backend.
  ASSERT_TRUE(BackendSelectableProcessor::_default_backend(frames).has_value());
  EXPECT_TRUE(BackendSelectableProcessor::_default_backend(frames)->is_member());
  EXPECT_EQ(*BackendSelectableProcessor::_default_backend(frames), BackendKey(MediaBackend::GSTREAMER));
  // A family whose only backend declares no default takes it as default.
  EXPECT_EQ(BackendSelectableProcessor::_default_backend(SoloFamily::descriptor()), BackendKey("solo"));
  // Concrete backends, intermediates, other classes and the root list nothing
  // available, while their family's keys stay readable.
  for (const char* name : {"FrameAlpha", "FrameMiddle", "FrameGst", "SharedBase", "BackendSelectableProcessor"}) {
    EXPECT_TRUE(MediaToolkit::available_backends_for(name).empty()) << name;
  }
  EXPECT_EQ(BackendSelectableProcessor::list_backends(FrameGst::descriptor()), (Keys{"alpha", "gstreamer"}));
  EXPECT_TRUE(BackendSelectableProcessor::list_backends(EmptyFamily::descriptor()).empty());
  EXPECT_TRUE(BackendSelectableProcessor::list_available_backends(EmptyFamily::descriptor()).empty());
}

TEST_F(BackendSelectableProcessorTest, FamilyRolesFollowTheDirectBase) {
  const ClassDescriptor& root = BackendSelectableProcessor::descriptor();
  EXPECT_FALSE(BackendSelectableProcessor::is_family_base(root));
  EXPECT_EQ(&BackendSelectableProcessor::_get_family_base(root), &root);
  EXPECT_TRUE(BackendSelectableProcessor::is_family_base(FrameFamily::descriptor()));
  EXPECT_TRUE(BackendSelectableProcessor::is_family_base(EmptyFamily::descriptor()));
  for (const ClassDescriptor* cls : {&FrameAlpha::descriptor(), &FrameMiddle::descriptor(), &FrameGst::descriptor()}) {
    EXPECT_FALSE(BackendSelectableProcessor::is_family_base(*cls)) << cls->name;
    EXPECT_EQ(&BackendSelectableProcessor::_get_family_base(*cls), &FrameFamily::descriptor()) << cls->name;
  }
  EXPECT_EQ(&BackendSelectableProcessor::_get_family_base(FrameFamily::descriptor()), &FrameFamily::descriptor());
}

TEST_F(BackendSelectableProcessorTest, BuildSelectsTheKeyOrTheDefaultAndMakesANewInstanceEachTime) {
  const ClassDescriptor& frames = FrameFamily::descriptor();
  const std::optional<BackendKey> to_default[] = {std::nullopt, "", "gstreamer", MediaBackend::GSTREAMER};
  std::shared_ptr<MediaToolkit> previous;
  for (const auto& key : to_default) {
    auto built = BackendSelectableProcessor::build(frames, key, {{"k", 1}});
    auto gst = std::dynamic_pointer_cast<FrameGst>(built);
    ASSERT_NE(gst, nullptr) << backend_text(key);
    EXPECT_EQ(gst->options, (core::Options{{"k", 1}}));
    EXPECT_EQ(gst->logger().name(), "FrameGst");
    EXPECT_NE(built, previous);
    previous = built;
  }
  EXPECT_NE(std::dynamic_pointer_cast<FrameAlpha>(BackendSelectableProcessor::build(frames, "alpha")), nullptr);
  // Through the registry by the family's name, and on a backend class: the family's table.
  EXPECT_NE(std::dynamic_pointer_cast<FrameAlpha>(MediaToolkit::build("FrameFamily", "alpha")), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<FrameGst>(BackendSelectableProcessor::build(FrameAlpha::descriptor())),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<SoloOnly>(MediaToolkit::build("SoloFamily")), nullptr);
}

TEST_F(BackendSelectableProcessorTest, ABackendClassBuiltByNameIsItselfWhateverTheKey) {
  for (const char* key : {"gstreamer", "nope"}) {
    EXPECT_NE(std::dynamic_pointer_cast<FrameAlpha>(MediaToolkit::build("FrameAlpha", key)), nullptr);
  }
}

TEST_F(BackendSelectableProcessorTest, UnknownBackendsNameTheKeyTheClassAndTheStoredKeys) {
  const std::string frames_keys = "Available backends: ['alpha', <MediaBackend.GSTREAMER: 'gstreamer'>]";
  expect_value_error([] { BackendSelectableProcessor::build(FrameFamily::descriptor(), "GSTREAMER"); },
                     "Unknown backend 'GSTREAMER' for 'FrameFamily'. " + frames_keys);
  expect_value_error([] { MediaToolkit::build("FrameFamily", "ffmpeg"); },
                     "Unknown backend 'ffmpeg' for 'FrameFamily'. " + frames_keys);
  expect_value_error([] { BackendSelectableProcessor::build(FrameAlpha::descriptor(), "x"); },
                     "Unknown backend 'x' for 'FrameAlpha'. " + frames_keys);
  expect_value_error([] { MediaToolkit::build("EmptyFamily"); },
                     "Unknown backend 'None' for 'EmptyFamily'. Available backends: []");
}

TEST_F(BackendSelectableProcessorTest, RefusedClassesLeaveNoTrace) {
  struct Refusal {
    const ClassDescriptor* cls;
    bool type_error;
    std::string message;
  };
  const Refusal refusals[] = {
      {&FrameGstCopy::descriptor(), false,
       "Duplicate backend 'gstreamer' for family 'FrameFamily'. Already registered by FrameGst."},
      {&FrameBeta::descriptor(), false,
       "Duplicate IS_DEFAULT=True for family 'FrameFamily': 'FrameBeta' conflicts with already-default backend "
       "'gstreamer'. Only one backend may declare IS_DEFAULT=True per family."},
      {&FrameKeyless::descriptor(), true,
       "FrameKeyless must define class variable BACKEND to be auto-registered under family FrameFamily."},
      {&FrameBlankKey::descriptor(), true,
       "FrameBlankKey must define class variable BACKEND to be auto-registered under family FrameFamily."},
      {&LateBackend::descriptor(), true, "LateBackend cannot be registered before its family base LateFamily."},
  };
  for (const Refusal& r : refusals) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        MediaToolkit::register_class(*r.cls);
        ADD_FAILURE() << r.cls->name << " was registered";
      } catch (const core::TypeError& e) {
        EXPECT_TRUE(r.type_error) << r.cls->name;
        EXPECT_EQ(std::string(e.what()), r.message);
      } catch (const core::ValueError& e) {
        EXPECT_FALSE(r.type_error) << r.cls->name;
        EXPECT_EQ(std::string(e.what()), r.message);
      }
    }
  }
  EXPECT_EQ(registry_names(), REGISTERED);
  EXPECT_EQ(BackendSelectableProcessor::list_backends(FrameFamily::descriptor()), (Keys{"alpha", "gstreamer"}));
  EXPECT_EQ(BackendSelectableProcessor::_default_backend(FrameFamily::descriptor()), BackendKey("gstreamer"));
  EXPECT_THROW(MediaToolkit::build("FrameBeta"), core::ValueError);
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit::processor
