#include "quor/multimodal/media_toolkit/keyframe_extractor/base_keyframe_extractor.h"

#include <gtest/gtest.h>

#include <vips/vips8>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/multimodal/media_toolkit/keyframe_extractor/keyframe_extractor.h"
#include "quor/multimodal/media_toolkit/keyframe_extractor/test_keyframe_extractor.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::media_toolkit::keyframe_extractor {
namespace {

using inference::Attachment;
using inference::AttachmentPtr;

TEST(TestKeyframeExtractorTest, MaterialisesRealFramesAtThePlannedOffsetsInOrder) {
  AttachmentPtr video = Attachment::from_bytes(quor::testing::make_video_mp4(3.0, 160, 120, 10), "talk.mp4");
  testing::TestKeyframeExtractor extractor({2.5, 0.5, 1.0});
  auto outputs = std::get<std::vector<AttachmentPtr>>(core::syncify(extractor.process(video)));
  ASSERT_EQ(outputs.size(), 3u);
  const double offsets[] = {2.5, 0.5, 1.0};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outputs[i]->filename, "keyframe_" + std::to_string(i) + ".png");
    EXPECT_EQ(outputs[i]->mime_type, "image/png");
    EXPECT_EQ(outputs[i]->metadata, (core::Mapping{{"caption", ""}, {"time_offset", offsets[i]}}));
    vips::VImage frame = vips::VImage::new_from_buffer(outputs[i]->data.data(), outputs[i]->data.size(), "");
    EXPECT_EQ(frame.width(), 160);
    EXPECT_EQ(frame.height(), 120);
  }

  auto audio = std::make_shared<Attachment>(*video);
  audio->mime_type = "audio/mpeg";
  try {
    core::syncify(extractor.process(audio));
    ADD_FAILURE() << "audio accepted";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(e.message(),
              "Mimetype 'audio/mpeg' is not supported by TestKeyframeExtractor. Supported mimetypes: ['video/*']");
  }
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit::keyframe_extractor
