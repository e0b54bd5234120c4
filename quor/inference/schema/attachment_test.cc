#include "quor/inference/schema/attachment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"

namespace quor::inference {
namespace {

// Small real media made by the test kit: enough for content sniffing.
std::string tiny_png() { return testing::make_png(1, 1).str(); }
std::string tiny_wav() { return testing::make_wav(0.01, 8000).str(); }

struct SniffCase {
  std::string name;
  std::string bytes;
  std::optional<std::string> filename;
  std::string mime_prefix;  // libmagic spells some types two ways across versions
  std::string extension;
};

class AttachmentSniffTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(AttachmentSniffTest, FillsMimeTypeAndExtensionFromContent) {
  const auto& c = GetParam();
  auto a = Attachment::from_bytes(core::Bytes(c.bytes), c.filename, {{"k", 1}});
  EXPECT_TRUE(core::starts_with(a->mime_type, c.mime_prefix)) << a->mime_type;
  EXPECT_EQ(a->extension, c.extension);
  EXPECT_EQ(a->data.view(), c.bytes);
  EXPECT_EQ(a->metadata.at("k"), core::Value(1));
  if (c.filename) {
    EXPECT_EQ(a->filename, *c.filename);
  } else {
    EXPECT_TRUE(core::ends_with(a->filename, "." + c.extension)) << a->filename;
    EXPECT_GT(a->filename.size(), c.extension.size() + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Content, AttachmentSniffTest,
    ::testing::Values(
        SniffCase{"png_unnamed", tiny_png(), std::nullopt, "image/png", "png"},
        // The content decides, not a misleading file name.
        SniffCase{"png_named_jpg", tiny_png(), "photo.jpg", "image/png", "png"},
        SniffCase{"jpeg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20),
                  std::nullopt, "image/jpeg", "jpg"},
        SniffCase{"wav", tiny_wav(), "a.wav", "audio/", "wav"},
        SniffCase{"pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n", std::nullopt, "application/pdf", "pdf"},
        // Generic content keeps the extension the caller's file name gives.
        SniffCase{"text_csv_name", "name,age\nann,3\n", "people.csv", "text/", "csv"},
        SniffCase{"text_unnamed", "just some words\n", std::nullopt, "text/plain", "txt"},
        SniffCase{"unknown", std::string("\x01\x02\x03\x04\xfe\xfd\x00\x07\x11", 9), std::nullopt,
                  "application/octet-stream", "bin"}),
    [](const auto& info) { return info.param.name; });

TEST(AttachmentTest, SharesTheCallersBytesWithoutCopying) {
  core::Bytes data(tiny_png());
  auto a = Attachment::from_bytes(data);
  EXPECT_TRUE(a->data.same_storage(data));
  auto v = attachment_value(a);
  EXPECT_EQ(v.type_name(), "Attachment");
  EXPECT_EQ(as_attachment(v), a);
  EXPECT_EQ(as_attachment(core::Value("text")), nullptr);
}

TEST(AttachmentTest, GeneratedFileNamesDiffer) {
  auto a = Attachment::from_bytes(core::Bytes(tiny_png()));
  auto b = Attachment::from_bytes(core::Bytes(tiny_png()));
  EXPECT_NE(a->filename, b->filename);
}

TEST(AttachmentTest, SniffsOnManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j) results[i] = sniff_mime_type(core::Bytes(tiny_png()));
    });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "image/png");
}

TEST(AttachmentTest, ExtensionForUnlistedTypesUsesTheSubtype) {
  EXPECT_EQ(extension_for_mime_type("image/x-portable-pixmap"), "portable-pixmap");
  EXPECT_EQ(extension_for_mime_type("application/vnd.ms-excel"), "ms-excel");
  EXPECT_EQ(extension_for_mime_type("application/ld+json"), "ld");
  EXPECT_EQ(extension_for_mime_type("audio/x-wav"), "wav");
}

class AttachmentPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quor_attachment_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(AttachmentPathTest, ReadsTheFileAndNamesItByItsBaseName) {
  std::string path = dir_ + "/picture.png";
  std::ofstream(path, std::ios::binary) << tiny_png();
  auto a = Attachment::from_path(path, {{"source", "disk"}});
  EXPECT_EQ(a->filename, "picture.png");
  EXPECT_EQ(a->mime_type, "image/png");
  EXPECT_EQ(a->data.view(), tiny_png());
  EXPECT_EQ(a->metadata.at("source"), core::Value("disk"));
  EXPECT_FALSE(a->url.has_value());
}

TEST_F(AttachmentPathTest, MissingFileIsFileNotFound) {
  EXPECT_THROW(Attachment::from_path(dir_ + "/absent.png"), core::FileNotFoundError);
}

TEST_F(AttachmentPathTest, DirectoryIsAnOSError) {
  EXPECT_THROW(Attachment::from_path(dir_), core::OSError);
}

// A FIFO would block the open for ever; a NUL byte would cut the path short
// and read "small.png" under the name "evil.pdf".
TEST_F(AttachmentPathTest, FifosAndPathsWithNulAreRefusedAtOnce) {
  std::string fifo = dir_ + "/pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(Attachment::from_path(fifo), core::OSError);
  std::ofstream(dir_ + "/small.png", std::ios::binary) << tiny_png();
  std::string cut = dir_ + "/small.png" + std::string(1, '\0') + "/evil.pdf";
  EXPECT_THROW(Attachment::from_path(cut), core::ValueError);
}

TEST(AttachmentTest, FileNameBytesThatAreNotUtf8AreReplaced) {
  auto a = Attachment::from_bytes(core::Bytes(tiny_png()), std::string("caf\xe9 \xff.png"));
  EXPECT_EQ(a->filename, "caf\xEF\xBF\xBD \xEF\xBF\xBD.png");
  EXPECT_EQ(a->extension, "png");
}

TEST(AttachmentUrlTest, DownloadsAndNamesByTheLastPathSegment) {
  testing::LoopbackServer server;
  server.respond("GET", "/media/cat.png", 200, tiny_png(), "application/octet-stream");
  auto a = Attachment::from_url(server.url("/media/cat.png?sig=abc"), {{"m", true}});
  EXPECT_EQ(a->filename, "cat.png");
  EXPECT_EQ(a->mime_type, "image/png");
  EXPECT_EQ(a->url, server.url("/media/cat.png?sig=abc"));
  EXPECT_EQ(a->data.view(), tiny_png());
  EXPECT_EQ(a->metadata.at("m"), core::Value(true));

  auto b = core::syncify(Attachment::from_url_async(server.url("/media/cat.png")));
  EXPECT_EQ(b->mime_type, "image/png");
}

TEST(AttachmentUrlTest, UnsniffableContentTakesTheDeclaredType) {
  testing::LoopbackServer server;
  server.respond("GET", "/blob", 200, std::string("\x01\x02\x03\xfe", 4), "audio/x-special; charset=binary");
  auto a = Attachment::from_url(server.url("/blob"));
  EXPECT_EQ(a->mime_type, "audio/x-special");
  EXPECT_EQ(a->extension, "special");
}

TEST(AttachmentUrlTest, FailedDownloadIsAnOSErrorWithoutTheQuerySecret) {
  testing::LoopbackServer server;
  server.respond("GET", "/gone", 404, "no");
  try {
    Attachment::from_url(server.url("/gone?token=s3cr3t"));
    FAIL();
  } catch (const core::OSError& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("404"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  }
  EXPECT_THROW(Attachment::from_url("file:///etc/passwd"), core::ValueError);
}


struct YouTubeCase {
  std::string name;
  std::string url;
  std::optional<std::string> video_id;  // nullopt: not a video link
  friend void PrintTo(const YouTubeCase& c, std::ostream* os) { *os << c.name; }
};

class YouTubeLinkTest : public ::testing::TestWithParam<YouTubeCase> {};

TEST_P(YouTubeLinkTest, IsRecognisedOnlyInItsVideoForms) {
  const auto& c = GetParam();
  EXPECT_EQ(is_youtube_video_url(c.url), c.video_id.has_value()) << c.url;
  // A video link is never fetched, so this touches no network.
  if (c.video_id) {
    EXPECT_EQ(Attachment::from_url(c.url)->filename, *c.video_id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, YouTubeLinkTest,
    ::testing::Values(
        YouTubeCase{"watch", "https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        YouTubeCase{"watch_later_param", "http://youtube.com/watch?feature=share&v=abc_-1&t=42s", "abc_-1"},
        YouTubeCase{"mobile_upper_case", "HTTPS://M.YouTube.com/watch?v=xyz", "xyz"},
        YouTubeCase{"short_link", "https://youtu.be/dQw4w9WgXcQ?si=tracking", "dQw4w9WgXcQ"},
        YouTubeCase{"shorts", "https://www.youtube.com/shorts/Ab12/", "Ab12"},
        YouTubeCase{"watch_without_id", "https://www.youtube.com/watch?list=PL1", std::nullopt},
        YouTubeCase{"param_ending_in_v", "https://www.youtube.com/watch?xv=abc", std::nullopt},
        YouTubeCase{"channel_page", "https://www.youtube.com/@somebody", std::nullopt},
        YouTubeCase{"no_scheme", "youtube.com/watch?v=abc", std::nullopt},
        YouTubeCase{"other_scheme", "ftp://youtube.com/watch?v=abc", std::nullopt},
        YouTubeCase{"look_alike_host", "https://youtube.com.evil.example/watch?v=abc", std::nullopt},
        YouTubeCase{"user_info", "https://youtube.com@evil.example/watch?v=abc", std::nullopt},
        YouTubeCase{"port", "https://youtube.com:8443/watch?v=abc", std::nullopt},
        YouTubeCase{"music_host", "https://music.youtube.com/watch?v=abc", std::nullopt},
        YouTubeCase{"line_break", "https://youtu.be/abc\n", std::nullopt},
        YouTubeCase{"blank_inside", "https://youtu.be/abc def", std::nullopt},
        YouTubeCase{"backslash", "https://youtu.be\\@evil.example/abc", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Every plain http request goes to the loopback server as a proxy, so a
// download of a youtube.com link would show up there.
class YouTubeAttachmentTest : public ::testing::Test {
 protected:
  testing::LoopbackServer proxy;
  testing::ScopedEnv env{{{"http_proxy", proxy.url("/")}, {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}}};
};

TEST_F(YouTubeAttachmentTest, VideoLinkIsKeptAsALinkWithoutDownloading) {
  const std::string url = "http://www.youtube.com/watch?v=dQw4w9WgXcQ";
  auto a = Attachment::from_url(url, {{"source", "caller"}});
  EXPECT_TRUE(a->is_url_only());
  EXPECT_EQ(a->url, url);
  EXPECT_EQ(a->filename, "dQw4w9WgXcQ");
  EXPECT_EQ(a->mime_type, "");
  EXPECT_EQ(a->data.size(), 0u);
  EXPECT_EQ(a->metadata.at("source"), core::Value("caller"));
  auto b = core::syncify(Attachment::from_url_async("http://youtu.be/xyz"));
  EXPECT_TRUE(b->is_url_only());
  EXPECT_EQ(b->filename, "xyz");
  EXPECT_EQ(proxy.request_count(), 0u);
}

TEST_F(YouTubeAttachmentTest, LinksAreKeptWithoutDownloadingWhatEverTheyName) {
  auto page = Attachment::from_link("https://www.youtube.com/feed/trending?x=1", {{"k", 1}});
  EXPECT_TRUE(page->is_url_only());
  EXPECT_EQ(page->url, "https://www.youtube.com/feed/trending?x=1");
  EXPECT_EQ(page->filename, "trending");
  EXPECT_EQ(page->mime_type, "");
  EXPECT_EQ(page->metadata.at("k"), core::Value(1));
  EXPECT_EQ(Attachment::from_link("https://youtu.be/abc")->filename, "abc");
  EXPECT_EQ(Attachment::from_link("https://youtube.com")->filename, "");
  EXPECT_EQ(proxy.request_count(), 0u);
}

TEST_F(YouTubeAttachmentTest, OtherYouTubePagesAreStillDownloaded) {
  proxy.route("GET", ".*", [](const testing::RecordedRequest&, testing::ScriptedResponse& res) {
    res.body = tiny_png();
    res.content_type = "image/png";
  });
  auto a = Attachment::from_url("http://www.youtube.com/feed/trending");
  EXPECT_FALSE(a->is_url_only());
  EXPECT_EQ(a->mime_type, "image/png");
  EXPECT_EQ(proxy.request_count(), 1u);
}

}  // namespace
}  // namespace quor::inference
