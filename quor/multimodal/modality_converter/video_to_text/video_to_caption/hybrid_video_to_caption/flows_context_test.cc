#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor/core/schema/multimodal.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows {
namespace {

using inference::Attachment;
using inference::AttachmentPtr;

TEST(ContextAttachments, WriteIndentedJsonWithRawUtf8AndNoFinalNewline) {
  const std::vector<core::AudioTranscript> transcripts = {
      {.text = "caf\u00e9", .start_time = 2.0, .end_time = 12.5, .lang_id = std::nullopt},
      {.text = "\"quoted\"\n", .start_time = 1e-05, .end_time = 3.0, .lang_id = "en"},
  };
  struct Case {
    std::vector<AttachmentPtr> made;
    std::string text;
    std::string filename;
  };
  const std::vector<Case> cases = {
      {_build_transcript_attachment(transcripts),
       "[\n"
       "  {\n"
       "    \"text\": \"caf\u00e9\",\n"
       "    \"start_time\": 2.0,\n"
       "    \"end_time\": 12.5,\n"
       "    \"lang_id\": null\n"
       "  },\n"
       "  {\n"
       "    \"text\": \"\\\"quoted\\\"\\n\",\n"
       "    \"start_time\": 1e-05,\n"
       "    \"end_time\": 3.0,\n"
       "    \"lang_id\": \"en\"\n"
       "  }\n"
       "]",
       "transcripts.json"},
      // Invalid UTF-8 in a caption becomes U+FFFD.
      {_build_previous_captions_attachment({"a", "cr\u00e8me \xff"}, "Captions of the segments before.",
                                           PREVIOUS_SEGMENT_CAPTIONS_FILENAME),
       "{\n"
       "  \"description\": \"Captions of the segments before.\",\n"
       "  \"captions\": [\n"
       "    \"a\",\n"
       "    \"cr\u00e8me \ufffd\"\n"
       "  ]\n"
       "}",
       "previous_segment_captions.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    ASSERT_EQ(c.made.size(), 1u);
    EXPECT_EQ(c.made[0]->data.view(), c.text);
    EXPECT_EQ(c.made[0]->filename, c.filename);
    EXPECT_EQ(c.made[0]->mime_type, "application/json");
  }
}

TEST(ContextAttachments, EmptyInputMakesNoAttachment) {
  EXPECT_TRUE(_build_transcript_attachment({}).empty());
  EXPECT_TRUE(_build_previous_captions_attachment({}, "d", PREVIOUS_CAPTIONS_FILENAME).empty());
}

TEST(ContextAttachments, ToAttachmentListKeepsAListAndWrapsOneItem) {
  const AttachmentPtr one = Attachment::from_bytes(core::Bytes("x"), "x.txt");
  const AttachmentPtr two = Attachment::from_bytes(core::Bytes("y"), "y.txt");
  EXPECT_EQ(_to_attachment_list(std::vector<AttachmentPtr>{one, two}), (std::vector<AttachmentPtr>{one, two}));
  EXPECT_EQ(_to_attachment_list(std::vector<AttachmentPtr>{}), std::vector<AttachmentPtr>{});
  EXPECT_EQ(_to_attachment_list(one), std::vector<AttachmentPtr>{one});
  EXPECT_EQ(_to_attachment_list(AttachmentPtr()), std::vector<AttachmentPtr>{});
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows
