#include "quor/multimodal/media_toolkit/composite_mixin.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/multimodal/media_toolkit/media_toolkit.h"
#include "quor/multimodal/media_toolkit/processor/backend_selectable_processor.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::media_toolkit {
namespace {

using processor::BackendSelectableProcessor;
using Keys = std::vector<std::string>;

constexpr std::string_view UNIT = "tests.composites";
const std::string CLIP_KEYS = "Available backends: ['alt', 'gstreamer']";

class Leaf : public virtual MediaToolkit {
 public:
  core::Options options;

 protected:
  Leaf(const ClassDescriptor& cls, core::Options options) : MediaToolkit(cls), options(std::move(options)) {}
  core::Task<MediaValue> _process(MediaValue input, core::Options) override { co_return input; }
};

// ClipFamily: "alt", then the declared default "gstreamer".
class ClipFamily : public BackendSelectableProcessor {
 public:
  using Family = ClipFamily;
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<ClipFamily>(std::string(UNIT), "ClipFamily");
    return d;
  }

 protected:
  ClipFamily() {}
};

class ClipAlt : public ClipFamily, public Leaf {
 public:
  static inline const std::optional<BackendKey> BACKEND = "alt";
  explicit ClipAlt(core::Options o) : MediaToolkit(descriptor()), Leaf(descriptor(), std::move(o)) {}
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<ClipAlt>(std::string(UNIT), "ClipAlt");
    return d;
  }
};

class ClipGst : public ClipFamily, public Leaf {
 public:
  static inline const std::optional<BackendKey> BACKEND = MediaBackend::GSTREAMER;
  static constexpr bool IS_DEFAULT = true;
  explicit ClipGst(core::Options o) : MediaToolkit(descriptor()), Leaf(descriptor(), std::move(o)) {}
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<ClipGst>(std::string(UNIT), "ClipGst");
    return d;
  }
};

// A second family with a single backend.
class FrameFamily2 : public BackendSelectableProcessor {
 public:
  using Family = FrameFamily2;
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<FrameFamily2>(std::string(UNIT), "FrameFamily2");
    return d;
  }

 protected:
  FrameFamily2() {}
};

class FrameGst2 : public FrameFamily2, public Leaf {
 public:
  static inline const std::optional<BackendKey> BACKEND = MediaBackend::GSTREAMER;
  explicit FrameGst2(core::Options o) : MediaToolkit(descriptor()), Leaf(descriptor(), std::move(o)) {}
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<FrameGst2>(std::string(UNIT), "FrameGst2");
    return d;
  }
};

// Not a family base, yet it lists backends through its own hook: its
// fallback cannot take a family default.
class ListingTool : public Leaf {
 public:
  explicit ListingTool(core::Options o) : MediaToolkit(descriptor()), Leaf(descriptor(), std::move(o)) {}
  static std::vector<std::string> list_available_backends(const ClassDescriptor&) { return {"one", "two"}; }
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<ListingTool>(std::string(UNIT), "ListingTool");
    return d;
  }
};

class PlainLeaf : public Leaf {
 public:
  explicit PlainLeaf(core::Options o) : MediaToolkit(descriptor()), Leaf(descriptor(), std::move(o)) {}
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<PlainLeaf>(std::string(UNIT), "PlainLeaf");
    return d;
  }
};

class TestComposite : public CompositeMediaMixin, public Leaf {
 public:
  using CompositeMediaMixin::build_from_registry;
  explicit TestComposite(core::Options o) : MediaToolkit(descriptor()), Leaf(descriptor(), std::move(o)) {
    if (const core::Value* silent = options.find("silent")) this->silent = silent->as_bool();
  }
  static const ClassDescriptor& descriptor() {
    static const ClassDescriptor d = describe_class<TestComposite>(std::string(UNIT), "TestComposite");
    return d;
  }

  std::size_t cache_size() { return _ensure_composite_state().processor_cache.size(); }
  void cache_child(std::shared_ptr<MediaToolkit> child) {
    _ensure_composite_state().processor_cache.push_back({"Manual", std::nullopt, std::move(child)});
  }
  void drop_cache() { _invalidate_processor_cache(); }

  bool silent = false;

 protected:
  core::Logger* _composite_logger() override { return silent ? nullptr : CompositeMediaMixin::_composite_logger(); }
};

void register_test_classes() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const ClassDescriptor* cls :
         {&ClipFamily::descriptor(), &ClipAlt::descriptor(), &ClipGst::descriptor(), &FrameFamily2::descriptor(),
          &FrameGst2::descriptor(), &ListingTool::descriptor(), &PlainLeaf::descriptor(),
          &TestComposite::descriptor()}) {
      MediaToolkit::register_class(*cls);
    }
  });
}

std::shared_ptr<TestComposite> make_composite(std::optional<BackendKey> backend = std::nullopt,
                                              core::Options options = {}) {
  register_test_classes();
  auto built = std::dynamic_pointer_cast<TestComposite>(
      MediaToolkit::build("TestComposite", std::move(backend), std::move(options)));
  EXPECT_NE(built, nullptr);
  return built;
}

std::shared_ptr<TestComposite> as_composite(const std::shared_ptr<MediaToolkit>& p) {
  auto composite = std::dynamic_pointer_cast<TestComposite>(p);
  EXPECT_NE(composite, nullptr);
  return composite;
}

void expect_value_error(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "expected ValueError: " << message;
  } catch (const core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

std::string unsupported(const std::string& cls, const std::string& key, const std::string& keys = CLIP_KEYS) {
  return cls + " does not support backend '" + key + "'. " + keys;
}

const std::string NOT_USED_CLIP =
    "Cannot set backend for 'ClipFamily' before it is used. Call get_processor(...) or build_processor(...) first.";

TEST(CompositeMediaMixinTest, GetProcessorCachesWhileBuildProcessorAlwaysBuilds) {
  auto composite = make_composite();
  auto first = composite->get_processor("ClipFamily", std::nullopt, {{"k", 1}});
  EXPECT_NE(std::dynamic_pointer_cast<ClipGst>(first), nullptr);
  EXPECT_EQ(composite->get_processor("ClipFamily", std::nullopt, {{"k", 2}}), first);
  EXPECT_EQ(std::dynamic_pointer_cast<ClipGst>(first)->options, (core::Options{{"k", 1}}));

  auto built = composite->build_processor("PlainLeaf");
  EXPECT_NE(composite->build_processor("PlainLeaf"), built);
  EXPECT_EQ(composite->cache_size(), 1u);
  EXPECT_EQ(composite->list_processors(), (Keys{"ClipFamily", "PlainLeaf"}));
}

TEST(CompositeMediaMixinTest, CacheEntriesFollowTheRoutedKeyInEitherForm) {
  auto composite = make_composite();
  // Absent and the default's key build the same class but are two entries.
  auto absent = composite->get_processor("ClipFamily");
  auto gst = composite->get_processor("ClipFamily", "gstreamer");
  EXPECT_NE(absent, gst);
  EXPECT_EQ(composite->get_processor("ClipFamily", MediaBackend::GSTREAMER), gst);
  EXPECT_EQ(composite->cache_size(), 2u);

  // A routed key and the same key given explicitly share one entry.
  auto routed = make_composite(MediaBackend::GSTREAMER);
  EXPECT_EQ(routed->get_processor("ClipFamily"), routed->get_processor("ClipFamily", "gstreamer"));
  routed->configure_processor_backends({{"ClipFamily", "alt"}});
  auto alt = routed->get_processor("ClipFamily");
  EXPECT_NE(std::dynamic_pointer_cast<ClipAlt>(alt), nullptr);
  EXPECT_EQ(routed->get_processor("ClipFamily", "alt"), alt);
  routed->remap_backends({{MediaBackend::GSTREAMER, "alt"}});
  EXPECT_NE(std::dynamic_pointer_cast<ClipAlt>(routed->get_processor("ClipFamily", "gstreamer")), nullptr);
}

TEST(CompositeMediaMixinTest, AnExplicitBackendNeverFallsBackButARoutedOneDoesWithAWarning) {
  auto composite = make_composite("alt");
  composite->get_processor("ClipFamily");
  composite->remap_backends({{"alt", "gstreamer"}});
  // Remapped, the routing is still offered; now send "beta" to a key nobody offers.
  composite->remap_backends({{"beta", "missing"}});
  expect_value_error([&] { composite->get_processor("ClipFamily", "beta"); }, unsupported("ClipFamily", "missing"));

  testing::LogCapture capture("TestComposite");
  composite->backend = "beta";
  auto fallen = composite->get_processor("ClipFamily");
  EXPECT_NE(std::dynamic_pointer_cast<ClipGst>(fallen), nullptr);
  EXPECT_EQ(capture.texts_at(core::WARNING),
            (Keys{"Resolved backend 'missing' is not supported by 'ClipFamily'. Falling back to 'gstreamer'. "
                  "Available backends: ['alt', 'gstreamer']"}));
  // The view shows the routing, not what the fallback builds.
  EXPECT_EQ(composite->processor_backend_map(), (ProcessorBackends{{"ClipFamily", "missing"}}));

  auto silent = make_composite("beta", {{"silent", true}});
  silent->remap_backends({{"beta", "missing"}});
  testing::LogCapture silent_capture("TestComposite");
  EXPECT_NE(std::dynamic_pointer_cast<ClipGst>(silent->get_processor("ClipFamily")), nullptr);
  EXPECT_EQ(silent_capture.size(), 0u);
}

TEST(CompositeMediaMixinTest, FallbackPrefersTheFamilyDefaultThenTheUnremappedKeyThenTheFirstKey) {
  struct Case {
    std::string class_name;
    std::string backend;
    BackendRemap remap;
    std::string fallback;
  };
  const Case cases[] = {
      {"ClipFamily", "alt", {{"alt", "missing"}}, "gstreamer"},
      {"ListingTool", "two", {{"two", "missing"}}, "two"},
      {"ListingTool", "three", {}, "one"},
  };
  for (const Case& c : cases) {
    auto composite = make_composite(c.backend);
    composite->remap_backends(c.remap);
    testing::LogCapture capture("TestComposite");
    composite->get_processor(c.class_name);
    ASSERT_EQ(capture.size(), 1u) << c.class_name;
    EXPECT_TRUE(capture.contains("Falling back to '" + c.fallback + "'.")) << capture.texts()[0];
  }
}

TEST(CompositeMediaMixinTest, AnUnregisteredNameFailsWithTheRegistryErrorAndIsNotMarked) {
  auto composite = make_composite();
  composite->get_processor("PlainLeaf", "anything");
  try {
    composite->get_processor("NoSuchProcessor");
    FAIL() << "expected ValueError";
  } catch (const core::ValueError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Unknown processor class 'NoSuchProcessor'. Available classes: ["));
  }
  EXPECT_THROW(composite->build_processor("NoSuchProcessor"), core::ValueError);
  EXPECT_EQ(composite->list_processors(), (Keys{"PlainLeaf"}));
}

TEST(CompositeMediaMixinTest, SetProcessorBackendNeedsAUsedFamilyAndAnOfferedKey) {
  auto composite = make_composite();
  expect_value_error([&] { composite->set_processor_backend("ClipFamily", "nope"); }, NOT_USED_CLIP);
  auto clip = composite->get_processor("ClipFamily");
  auto frame = composite->get_processor("FrameFamily2");
  expect_value_error([&] { composite->set_processor_backend("ClipFamily", "nope"); },
                     unsupported("ClipFamily", "nope"));
  EXPECT_EQ(composite->get_processor("ClipFamily"), clip);
  EXPECT_EQ(composite->processor_backend_map(),
            (ProcessorBackends{{"ClipFamily", std::nullopt}, {"FrameFamily2", std::nullopt}}));

  composite->set_processor_backend("ClipFamily", "alt");
  EXPECT_EQ(composite->processor_backend_map(),
            (ProcessorBackends{{"ClipFamily", "alt"}, {"FrameFamily2", std::nullopt}}));
  EXPECT_EQ(composite->cache_size(), 1u);  // only the family's entries went
  EXPECT_EQ(composite->get_processor("FrameFamily2"), frame);
  EXPECT_NE(std::dynamic_pointer_cast<ClipAlt>(composite->get_processor("ClipFamily")), nullptr);
}

TEST(CompositeMediaMixinTest, ConfigureAppliesPairsInOrderUntilOneIsRefused) {
  auto composite = make_composite();
  composite->configure_processor_backends({{"FrameFamily2", "gstreamer"}, {"NoSuchProcessor", std::nullopt}});
  EXPECT_TRUE(composite->list_processors().empty());
  expect_value_error([&] { composite->set_processor_backend("ClipFamily", "alt"); }, NOT_USED_CLIP);

  expect_value_error(
      [&] { composite->configure_processor_backends({{"ClipFamily", "alt"}, {"FrameFamily2", "alt"}, {"ClipFamily", "gstreamer"}}); },
      unsupported("FrameFamily2", "alt", "Available backends: ['gstreamer']"));
  EXPECT_NE(std::dynamic_pointer_cast<ClipAlt>(composite->get_processor("ClipFamily")), nullptr);
  EXPECT_THROW(composite->configure_processor_backends({{"NoSuchProcessor", "x"}}), core::ValueError);

  // An override holding absent routes the family to absent whatever the composite's backend.
  composite->backend = "alt";
  composite->configure_processor_backends({{"ClipFamily", std::nullopt}});
  EXPECT_NE(std::dynamic_pointer_cast<ClipGst>(composite->get_processor("ClipFamily")), nullptr);
  EXPECT_EQ(composite->processor_backend_map(), (ProcessorBackends{{"ClipFamily", std::nullopt}}));
}

TEST(CompositeMediaMixinTest, RemapIsOneStepValidatedAgainstEveryUsedFamilyAndDropsTheWholeCache) {
  auto composite = make_composite();
  composite->get_processor("ClipFamily");
  composite->get_processor("FrameFamily2");
  composite->remap_backends({{"a", "alt"}});
  composite->remap_backends({{"alt", "gstreamer"}});
  EXPECT_EQ(composite->cache_size(), 0u);
  composite->backend = "a";
  // One step: "a" routes to "alt", not on to "gstreamer".
  EXPECT_EQ(composite->processor_backend_map(), (ProcessorBackends{{"ClipFamily", "alt"}, {"FrameFamily2", "alt"}}));
  // FrameFamily2's current routing names a key it does not offer: refused, even untouched.
  expect_value_error([&] { composite->remap_backends({{"zzz", "gstreamer"}}); },
                     unsupported("FrameFamily2", "alt", "Available backends: ['gstreamer']"));
  composite->remap_backends({{"a", "gstreamer"}});
  EXPECT_EQ(composite->processor_backend_map(),
            (ProcessorBackends{{"ClipFamily", "gstreamer"}, {"FrameFamily2", "gstreamer"}}));
}

TEST(CompositeMediaMixinTest, ARegistryBuiltCompositeRoutesItsNestedProcessorsToItsBackend) {
  auto composite = make_composite(MediaBackend::GSTREAMER);
  ASSERT_TRUE(composite->backend.has_value());
  EXPECT_TRUE(composite->backend->is_member());
  EXPECT_EQ(composite->backend->text(), "gstreamer");
  // A nested composite takes the routed backend as its own default.
  composite->configure_processor_backends({{"TestComposite", "alt"}});
  auto nested = as_composite(composite->get_processor("TestComposite"));
  ASSERT_TRUE(nested->backend.has_value());
  EXPECT_EQ(nested->backend->text(), "alt");
  EXPECT_FALSE(make_composite()->backend.has_value());
}

TEST(CompositeMediaMixinTest, PropagatedOverridesReachEveryCachedCompositeThatUsesTheFamily) {
  auto parent = make_composite();
  auto child = as_composite(parent->get_processor("TestComposite"));
  auto grandchild = as_composite(child->get_processor("TestComposite", "x"));
  child->get_processor("ClipFamily");
  grandchild->get_processor("ClipFamily");

  parent->set_processor_backend("FrameFamily2", "gstreamer", true);  // nobody uses it
  EXPECT_EQ(child->processor_backend_map(),
            (ProcessorBackends{{"ClipFamily", std::nullopt}, {"TestComposite", std::nullopt}}));

  expect_value_error([&] { parent->set_processor_backend("ClipFamily", "nope", true); },
                     unsupported("ClipFamily", "nope"));
  parent->set_processor_backend("ClipFamily", "alt", true);
  EXPECT_EQ(parent->list_processors(), Keys{"TestComposite"});
  EXPECT_EQ(child->processor_backend_map(), (ProcessorBackends{{"ClipFamily", "alt"}, {"TestComposite", std::nullopt}}));
  EXPECT_EQ(grandchild->processor_backend_map(), (ProcessorBackends{{"ClipFamily", "alt"}}));
}

TEST(CompositeMediaMixinTest, APropagatedRemapEmptiesTheCacheAndReachesCompositesTakenBefore) {
  auto parent = make_composite();
  auto child = as_composite(parent->get_processor("TestComposite"));
  child->get_processor("ClipFamily");
  parent->remap_backends({{"x", "alt"}}, true);
  EXPECT_EQ(parent->cache_size(), 0u);
  child->backend = "x";
  EXPECT_EQ(child->processor_backend_map(), (ProcessorBackends{{"ClipFamily", "alt"}}));
  auto rebuilt = as_composite(parent->get_processor("TestComposite"));
  EXPECT_NE(rebuilt, child);
  EXPECT_TRUE(rebuilt->list_processors().empty());
  rebuilt->backend = "x";
  rebuilt->get_processor("PlainLeaf");
  EXPECT_EQ(rebuilt->processor_backend_map(), (ProcessorBackends{{"PlainLeaf", "x"}}));
}

TEST(CompositeMediaMixinTest, PropagationHandlesACompositeReachedTwiceOnce) {
  // A composite that caches itself: without the visited set this never ends.
  auto composite = make_composite();
  composite->get_processor("ClipFamily");
  composite->cache_child(composite);
  composite->cache_child(composite);
  composite->set_processor_backend("ClipFamily", "alt", true);
  EXPECT_EQ(composite->processor_backend_map(), (ProcessorBackends{{"ClipFamily", "alt"}}));
  EXPECT_EQ(composite->cache_size(), 2u);
  composite->remap_backends({{"alt", "gstreamer"}}, true);
  EXPECT_EQ(composite->cache_size(), 0u);  // also breaks the ownership cycle
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit
