#include "quor/multimodal/media_toolkit/registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor/multimodal/media_toolkit/package.h"

namespace quor::multimodal::media_toolkit {
namespace {

using Names = std::vector<std::string>;

// The library's own classes in registration order (tests of this folder add
// classes of their own to the same process-wide registry).
Names library_classes() {
  Names names;
  for (const ClassDescriptor* cls : MediaToolkit::registry())
    if (cls->module.starts_with("quor.multimodal.")) names.push_back(cls->name);
  return names;
}

TEST(RegistrationTest, ProcessorFamiliesRegisterInLoadOrder) {
  const Names expected = {"BackendSelectableProcessor", "AudioExtractionProcessor",  "BaseGstreamerProcessor",
                          "GstAudioExtractionProcessor", "FrameSamplingProcessor",   "GstFrameSamplingProcessor",
                          "VideoClipProcessor",          "GstVideoClipProcessor"};
  const Names registered = library_classes();
  ASSERT_GE(registered.size(), expected.size());
  EXPECT_EQ(Names(registered.begin(), registered.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  for (const std::string& name : registered) {
    SCOPED_TRACE(name);
    const bool family = name == "AudioExtractionProcessor" || name == "FrameSamplingProcessor" ||
                        name == "VideoClipProcessor";
    EXPECT_EQ(MediaToolkit::available_backends_for(name), family ? Names{"gstreamer"} : Names{});
  }
  // Registering again changes nothing.
  register_library_classes();
  EXPECT_EQ(library_classes(), registered);
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit
