#include "quor/clients/youtube/timed_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quor/core/bytes.h"
#include "quor/core/text.h"

#include "quor/testing/youtube_stand_in.h"

namespace quor::clients::youtube {
namespace {

TEST(TimedTextTest, DecodesBothEscapeLayersDropsMarkupAndJoinsLines) {
  std::vector<TranscriptSnippet> snippets = parse_timed_text(testing::YouTubeStandIn::EXAMPLE_TIMED_TEXT);
  ASSERT_EQ(snippets.size(), 3u);
  EXPECT_EQ(snippets[0].text, "Hey there, it's me");
  EXPECT_DOUBLE_EQ(snippets[0].start, 0.06);
  EXPECT_DOUBLE_EQ(snippets[0].duration, 3.21);
  EXPECT_EQ(snippets[1].text, "[Music]");
  EXPECT_EQ(snippets[2].text, "second line continued");
  EXPECT_DOUBLE_EQ(snippets[2].start, 5.77);
}

TEST(TimedTextTest, KeepsBlanksSkipsEmptyElementsAndDefaultsDuration) {
  std::vector<TranscriptSnippet> snippets = parse_timed_text(
      R"(<transcript><text start="1.5"> padded </text><text start="2" dur="1"></text><text start="3" dur="1"/>)"
      R"(<textual>not a snippet</textual><text start='4' dur='0.5'>&amp;lt;i&amp;gt;a &lt; b&amp;amp;c</text></transcript>)");
  ASSERT_EQ(snippets.size(), 2u);
  EXPECT_EQ(snippets[0].text, " padded ");
  EXPECT_DOUBLE_EQ(snippets[0].start, 1.5);
  EXPECT_DOUBLE_EQ(snippets[0].duration, 0);
  EXPECT_EQ(snippets[1].text, "a < b&c");
  EXPECT_DOUBLE_EQ(snippets[1].start, 4);
}

// A track holding bytes that are not UTF-8 (a lone continuation byte, a cut
// sequence, an overlong form) gives U+FFFD for each, in text and markup alike.
TEST(TimedTextTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string xml = "<transcript><text start=\"1\" dur=\"2\">caf\xC3\xA9 \x80 ok \xE2\x82 \xC0\xAF</text>"
                          "<text start=\"3\">&lt;i&gt;\xFF&lt;/i&gt;</text></transcript>";
  std::vector<TranscriptSnippet> snippets = parse_timed_text(xml);
  ASSERT_EQ(snippets.size(), 2u);
  EXPECT_EQ(snippets[0].text, "caf\u00E9 \uFFFD ok \uFFFD \uFFFD\uFFFD");
  EXPECT_EQ(snippets[1].text, "\uFFFD");
}

// Each snippet is repaired apart, in place of the whole answer: next to markup,
// inside tags and attributes and at the very end, an ill-formed sequence gives
// the snippets the answer repaired as a whole gives.
TEST(TimedTextTest, RepairingSnippetsApartEqualsRepairingTheWholeAnswer) {
  const std::vector<std::string> pieces = {
      "<text start=\"1.5\" dur=\"2\">", "<text start=\"\xff\" dur=\"1\xc3\">", "</text>", "<font color=\"\xe2\x82\">",
      "</font>", "word ", "caf\xc3\xa9", "\xc3", "\xa9", "\xe2\x82", "\xed\xa0\x80", "\xf0\x9f\x98", "&amp;#39;",
      "&\xff;", "&amp;lt;i&amp;gt;", "\n", "<text\xff>", "\xc0\xaf"};
  auto same = [](const std::vector<TranscriptSnippet>& a, const std::vector<TranscriptSnippet>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].text != b[i].text || a[i].start != b[i].start || a[i].duration != b[i].duration) return false;
    return true;
  };
  std::uint32_t seed = 4242;
  for (int round = 0; round < 3000; ++round) {
    std::string xml = "<transcript>";
    for (int i = 0; i < 10; ++i) {
      seed = seed * 1103515245u + 12345u;
      xml += pieces[(seed >> 16) % pieces.size()];
    }
    const std::string whole = core::utf8_encode(core::utf8_decode(xml));
    EXPECT_TRUE(same(parse_timed_text(xml), parse_timed_text(whole))) << core::py_repr(core::Value(core::Bytes(xml)));
  }
  // Next to markup a cut sequence stays cut, as in the whole answer.
  std::vector<TranscriptSnippet> split = parse_timed_text("<text start=\"1\">\xc3<b>\xa9</b>\xe2\x82");
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(split[0].text, "\uFFFD\uFFFD\uFFFD");
}

TEST(TimedTextTest, UnescapesEntitiesOnceAndKeepsUnknownOnes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&amp;#39;", "&#39;"},     {"&#39;", "'"},          {"&#x41;&#66;", "AB"}, {"&nbsp;", "\u00A0"},
      {"&#0;&#xD800;", "\uFFFD\uFFFD"}, {"&bogus; & ;", "&bogus; & ;"}, {"&#x110000;", "\uFFFD"},
      {"&#12345678901;", "&#12345678901;"},
  };
  for (const Case& c : cases) EXPECT_EQ(unescape_entities(c.in), c.out) << c.in;
}

TEST(TimedTextTest, ToleratesTruncatedDocuments) {
  EXPECT_TRUE(parse_timed_text("").empty());
  EXPECT_TRUE(parse_timed_text("<text").empty());
  EXPECT_TRUE(parse_timed_text("<text start=\"1\"").empty());
  std::vector<TranscriptSnippet> open = parse_timed_text("<text start=\"x\">cut off");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].text, "cut off");
  EXPECT_DOUBLE_EQ(open[0].start, 0);
}

}  // namespace
}  // namespace quor::clients::youtube
