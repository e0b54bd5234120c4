// Source resolution order, the downloadable-link reader against a loopback
// server, and the YouTube download through a stand-in download tool.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/multimodal/utils/sndfile_memory.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/ftp_responder.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/process_end.h"
#include "quor/testing/stand_in_tool.h"

namespace quor::multimodal::utils {
namespace {

using core::Bytes;
namespace fs = std::filesystem;

constexpr const char* kLogger = "quor_multimodal.utils.audio_to_text_utils";

Bytes short_audio(int format) {
  detail::SndfileWriter writer(format, 1, 8000);
  std::vector<double> samples(4000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3 * std::sin(0.05 * static_cast<double>(i));
  writer.write_frames(samples.data(), static_cast<sf_count_t>(samples.size()));
  return writer.finish();
}

const Bytes& wav() {
  static const Bytes data = short_audio(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  return data;
}

// Stands in for the YouTube download tool: writes the fixture MP3 where the
// output template says and prints a JSON report. The STUB_MODE variable picks
// a misbehaviour.
constexpr const char* kStubBody = R"sh(out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --output) out="$2"; shift 2 ;;
    --) shift; break ;;
    *) shift ;;
  esac
done
id="vid123"
file=$(printf '%s' "$out" | sed -e "s/%(id)s/$id/" -e "s/%(ext)s/mp3/")
case "$STUB_MODE" in
  fail) echo "ERROR: video unavailable via $STUB_PROXY_ECHO" >&2; exit 1 ;;
  leak) echo "ERROR: [generic] Unable to download webpage: $1 (caused by <HTTPError 403>)" >&2; exit 1 ;;
  hang) sleep 300 & echo $! > "$(dirname "$0")/child"; wait; exit 0 ;;
  detach) child="$(dirname "$0")/child"
    setsid sh -c 'echo $$ > "$0.tmp"; mv "$0.tmp" "$0"; exec sleep 300' "$child" &
    while [ ! -s "$child" ]; do sleep 0.01; done; wait; exit 0 ;;
  noid) cp "$STUB_AUDIO" "$file"; printf '{"title": "x", "requested_downloads": [{"ext": "mp3"}]}\n'; exit 0 ;;
  notaudio) printf 'not audio at all' > "$file" ;;
  outside) cp "$STUB_AUDIO" "$file"; printf '{"id": "%s", "requested_downloads": [{"ext": "mp3", "filepath": "%s"}]}\n' "$id" "$STUB_AUDIO"; exit 0 ;;
  noext) cp "$STUB_AUDIO" "$(dirname "$file")/$id.mp3"; printf '{"id": "%s"}\n' "$id"; exit 0 ;;
  *) cp "$STUB_AUDIO" "$file" ;;
esac
printf 'progress noise\n{"id": "%s", "ext": "webm", "requested_downloads": [{"ext": "mp3", "filepath": "%s"}]}\n' "$id" "$file"
)sh";

class YoutubeDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_ = dir_.path() + "/fixture.mp3";
    core::write_file(audio_, mp3());
    env_.set(std::string(YOUTUBE_DOWNLOAD_TOOL_ENV), tool_.path()).set("STUB_AUDIO", audio_);
  }

  static const Bytes& mp3() {
    static const Bytes data = short_audio(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    return data;
  }

  std::vector<std::string> tool_args() const { return tool_.last_args(); }

  std::optional<std::string> tool_env(std::string_view name) const { return tool_.last_env(name); }

  // The folder the tool was told to write into, from its --output argument.
  std::string output_dir() const {
    auto args = tool_args();
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--output") return fs::path(args[i + 1]).parent_path().string();
    return {};
  }

  core::TempDir dir_;
  testing::StandInTool tool_{kStubBody, "fake-yt-dlp"};
  std::string audio_;
  testing::ScopedEnv env_;
};

TEST_F(YoutubeDownloadTest, DownloadsIntoAPrivateFolderAndRemovesIt) {
  auto audio = get_audio_from_youtube_url("https://youtu.be/vid123");
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(*audio, mp3());
  auto args = tool_args();
  ASSERT_GE(args.size(), 2u);
  // The link comes last, after "--", so it can never be read as an option.
  EXPECT_EQ(args[args.size() - 2], "--");
  EXPECT_EQ(args.back(), "https://youtu.be/vid123");
  for (const char* expected : {"mp3/bestaudio/best", "--no-playlist", "--extract-audio", "youtube:player_client=android_vr"})
    EXPECT_NE(std::find(args.begin(), args.end(), expected), args.end()) << expected;
  EXPECT_EQ(std::find(args.begin(), args.end(), "--proxy"), args.end());
  std::string folder = output_dir();
  ASSERT_FALSE(folder.empty());
  EXPECT_FALSE(fs::exists(folder)) << "download folder left behind";
}

TEST_F(YoutubeDownloadTest, ProxyIsPassedButNeverLogged) {
  env_.set("STUB_MODE", "fail").set("STUB_PROXY_ECHO", "http://user:hunter2@proxy.local:3128");
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(get_audio_from_youtube_url("https://youtu.be/vid123", "http://user:hunter2@proxy.local:3128"),
            std::nullopt);
  // By environment: the process list shows argv to every user.
  auto args = tool_args();
  EXPECT_EQ(std::find(args.begin(), args.end(), "--proxy"), args.end());
  EXPECT_EQ(tool_env("https_proxy"), "http://user:hunter2@proxy.local:3128");
  EXPECT_EQ(tool_env("http_proxy"), "http://user:hunter2@proxy.local:3128");
  EXPECT_TRUE(logs.contains("The provided audio source is not a valid YouTube URL with error: "));
  for (const auto& text : logs.texts()) EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

TEST_F(YoutubeDownloadTest, EmptyProxyAddsNothing) {
  env_.unset("https_proxy").unset("http_proxy");
  ASSERT_TRUE(get_audio_from_youtube_url("https://youtu.be/vid123", "").has_value());
  EXPECT_EQ(tool_env("https_proxy"), std::nullopt);
  EXPECT_EQ(tool_env("http_proxy"), std::nullopt);
}

TEST_F(YoutubeDownloadTest, ToolIgnoresConfigurationAndRunsInItsPrivateFolder) {
  // A configuration file in the caller's working directory that would run a command.
  core::TempDir caller_dir;
  const std::string marker = caller_dir.path() + "/executed";
  core::write_file(caller_dir.path() + "/yt-dlp.conf", Bytes("--exec \"touch " + marker + "\"\n"));
  const fs::path before = fs::current_path();
  fs::current_path(caller_dir.path());
  auto audio = get_audio_from_youtube_url("https://youtu.be/vid123");
  fs::current_path(before);
  ASSERT_TRUE(audio.has_value());
  auto args = tool_args();
  EXPECT_NE(std::find(args.begin(), args.end(), "--ignore-config"), args.end());
  EXPECT_EQ(tool_.last_working_dir(), output_dir());
  EXPECT_EQ(tool_env("HOME"), output_dir());
  EXPECT_EQ(tool_env("PYTHONNOUSERSITE"), "1");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(YoutubeDownloadTest, OnlyYouTubeLinksReachTheTool) {
  testing::LogCapture logs(kLogger);
  for (const char* source : {"ftp://127.0.0.1:1/a.mp3", "file:///etc/passwd", "ytsearch:some talk",
                             "example.com/a.mp3", " https://youtu.be/vid123", "http://127.0.0.1:1/a",
                             "https://example.com/watch?v=vid123", "https://youtube.com.example.com/x"}) {
    EXPECT_EQ(get_audio_from_youtube_url(source), std::nullopt) << source;
    EXPECT_FALSE(tool_.ran()) << source;
  }
  EXPECT_TRUE(logs.contains("The YouTube download takes only YouTube links"));
  for (const char* source : {"youtu.be/vid123", "HTTPS://www.youtube.com/watch?v=vid123", "http://m.youtube.com/v"}) {
    EXPECT_TRUE(get_audio_from_youtube_url(source).has_value()) << source;
    EXPECT_EQ(tool_args().back(), source);
  }
}

TEST_F(YoutubeDownloadTest, ResolverNeverHandsAnFtpSourceToTheTool) {
  EXPECT_THROW(resolve_audio_source(std::string("ftp://127.0.0.1:1/a.mp3")), core::ValueError);
  EXPECT_FALSE(tool_.ran());
}

TEST_F(YoutubeDownloadTest, TimeOutKillsTheToolAndWhatItStarted) {
  // A child in the tool's process group, and one in a session of its own.
  for (const char* mode : {"hang", "detach"}) {
    // Long enough for a loaded machine to start the tool and its child.
    env_.set("STUB_MODE", mode).set(std::string(YOUTUBE_DOWNLOAD_TIMEOUT_ENV), "5");
    testing::LogCapture logs(kLogger);
    EXPECT_EQ(get_audio_from_youtube_url("https://youtu.be/vid123"), std::nullopt) << mode;
    EXPECT_TRUE(logs.contains("YouTube download tool did not finish within 5.0 seconds")) << mode;
    const std::string child_file = tool_.folder() + "/child";
    const pid_t pid = std::stoi(core::read_file(child_file).str());
    fs::remove(child_file);
    EXPECT_TRUE(testing::wait_for_process_end(pid, 60)) << mode << ": the tool's child survived the time-out";
    EXPECT_FALSE(testing::process_exists(pid)) << mode << ": the tool's child was left a zombie";
    EXPECT_FALSE(fs::exists(output_dir())) << mode;
  }
}

struct StubCase {
  const char* mode;
  bool yields_audio;
  const char* log_fragment;
};

class YoutubeStubModeTest : public YoutubeDownloadTest, public ::testing::WithParamInterface<StubCase> {};

TEST_P(YoutubeStubModeTest, FailuresYieldAbsentAndCleanUp) {
  env_.set("STUB_MODE", GetParam().mode);
  testing::LogCapture logs(kLogger);
  auto audio = get_audio_from_youtube_url("https://www.youtube.com/watch?v=vid123");
  EXPECT_EQ(audio.has_value(), GetParam().yields_audio);
  if (*GetParam().log_fragment) {
    EXPECT_TRUE(logs.contains(GetParam().log_fragment));
  }
  EXPECT_FALSE(fs::exists(output_dir()));
  // The fixture outside the folder is never read back nor removed.
  EXPECT_TRUE(fs::exists(audio_));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, YoutubeStubModeTest,
    ::testing::Values(StubCase{"fail", false, "The provided audio source is not a valid YouTube URL with error: "},
                      StubCase{"noid", false, "Failed to get video ID from YouTube URL: "},
                      StubCase{"notaudio", false, "The provided binary data is not a valid audio file with error: "},
                      StubCase{"outside", false, "outside its download folder"},
                      StubCase{"noext", true, ""}),
    [](const auto& info) { return std::string(info.param.mode); });

TEST_F(YoutubeDownloadTest, MissingToolIsTheAudioExtraAndYieldsAbsent) {
  env_.set(std::string(YOUTUBE_DOWNLOAD_TOOL_ENV), dir_.path() + "/no-such-tool");
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(get_audio_from_youtube_url("https://youtu.be/vid123"), std::nullopt);
  EXPECT_TRUE(logs.contains("'audio' extra"));
  EXPECT_THROW(_get_optional_audio_module(YOUTUBE_DOWNLOAD_MODULE), core::ImportError);
}

// The real download tool on a direct media link served over loopback (only
// the download step itself takes such links): its generic extractor fetches
// the file and the FFmpeg step re-encodes it as MP3. Configuration files
// where the tool would look for them must change nothing.
TEST(YoutubeDownloadToolTest, RealToolExtractsMp3FromALoopbackLink) {
  testing::ScopedEnv env;
  env.unset(std::string(YOUTUBE_DOWNLOAD_TOOL_ENV));
  core::TempDir caller_dir;
  const std::string marker = caller_dir.path() + "/executed";
  const std::string config = "--exec \"touch " + marker + "\"\n--output \"" + caller_dir.path() + "/%(id)s.%(ext)s\"\n";
  core::write_file(caller_dir.path() + "/yt-dlp.conf", Bytes(config));
  fs::create_directories(caller_dir.path() + "/config/yt-dlp");
  core::write_file(caller_dir.path() + "/config/yt-dlp/config", Bytes(config));
  env.set("XDG_CONFIG_HOME", caller_dir.path() + "/config");
  testing::LoopbackServer server;
  server.respond("GET", "/talk.wav", 200, wav().str(), "audio/wav");
  const fs::path before = fs::current_path();
  fs::current_path(caller_dir.path());
  auto audio = detail::_download_audio_with_tool(server.url("/talk.wav"), "");
  fs::current_path(before);
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(detect_audio_format(*audio), std::optional<std::string>("mp3"));
  EXPECT_NEAR(get_audio_duration(*audio), 0.5, 0.1);
  EXPECT_FALSE(fs::exists(marker));
}

// The metadata read with the real tool: its flags must suit the installed
// version, and the direct link's id is the file's stem. Nothing is written.
TEST(YoutubeDownloadToolTest, RealToolReadsTheIdWithoutDownloading) {
  testing::ScopedEnv env;
  env.unset(std::string(YOUTUBE_DOWNLOAD_TOOL_ENV));
  testing::LoopbackServer server;
  server.respond("GET", "/talk.wav", 200, wav().str(), "audio/wav");
  EXPECT_EQ(get_youtube_video_id(server.url("/talk.wav")), "talk");
  EXPECT_THROW(get_youtube_video_id(server.url("/missing.wav")), YouTubeDownloadError);
}

// An http link that redirects to an FTP server holding audio. The real tool
// follows such a redirect with its own HTTP stack; its dead-end ftp proxy
// stops it only until no_proxy names the host, as it often does for internal
// hosts. So no link but a YouTube one may reach the tool: not through the
// download step, not through the resolver (whose own HTTP step refuses ftp).
TEST(YoutubeDownloadToolTest, ALinkRedirectingToFtpNeverReachesTheFtpServer) {
  testing::ScopedEnv env;
  env.unset(std::string(YOUTUBE_DOWNLOAD_TOOL_ENV));
  testing::FtpResponder ftp("talk.wav", wav());
  testing::LoopbackServer server;
  server.respond("GET", "/talk.wav", 302, "", "text/plain", {{"Location", ftp.url()}});
  const std::string link = server.url("/talk.wav");

  for (const std::string& proxy : {std::string(), server.url("")}) {
    EXPECT_THROW(detail::_download_audio_with_tool(link, proxy), YouTubeDownloadError) << proxy;
    EXPECT_EQ(ftp.connections(), 0u) << "the dead-end ftp proxy let the tool through, proxy '" << proxy << "'";
  }

  env.set("no_proxy", "127.0.0.1");
  // What the tool does with the link once no_proxy exempts the host.
  EXPECT_TRUE(detail::_download_audio_with_tool(link, "").has_value());
  ASSERT_GE(ftp.retrievals(), 1u) << "the tool should have fetched the FTP file";
  const std::size_t seen = ftp.connections();

  testing::LogCapture logs(kLogger);
  EXPECT_EQ(get_audio_from_youtube_url(link), std::nullopt);
  EXPECT_EQ(get_audio_from_youtube_url(link, server.url("")), std::nullopt);
  EXPECT_THROW(resolve_audio_source(link), core::ValueError);
  EXPECT_EQ(ftp.connections(), seen) << "a non-YouTube link reached the FTP server";
  const std::vector<std::string> lines = logs.texts_at(core::DEBUG);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("The YouTube download takes only YouTube links") != std::string::npos;
                          }),
            3);
}

class DownloadableUrlTest : public ::testing::Test {
 protected:
  testing::LoopbackServer server_;
};

TEST_F(DownloadableUrlTest, OnlyA200WithAudioYieldsBytes) {
  server_.respond("GET", "/ok.wav", 200, wav().str(), "audio/wav");
  server_.respond("GET", "/page", 200, "<html>hi</html>", "text/html");
  server_.respond("GET", "/gone", 404, "missing");
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(get_audio_from_downloadable_url(server_.url("/ok.wav")), std::optional<Bytes>(wav()));
  EXPECT_EQ(get_audio_from_downloadable_url(server_.url("/page")), std::nullopt);
  EXPECT_FALSE(logs.contains("Failed to download audio with response status code"));
  EXPECT_EQ(get_audio_from_downloadable_url(server_.url("/gone")), std::nullopt);
  EXPECT_TRUE(logs.contains("Failed to download audio with response status code: 404"));
}

TEST_F(DownloadableUrlTest, BodiesOverTheDownloadCapAreAbsent) {
  server_.respond("GET", "/ok.wav", 200, wav().str(), "audio/wav");
  testing::ScopedEnv env;
  env.set("QUOR_MAX_DOWNLOAD_BYTES", std::to_string(wav().size() - 1));
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(get_audio_from_downloadable_url(server_.url("/ok.wav")), std::nullopt);
  EXPECT_TRUE(logs.contains("The provided audio source is not a valid downloadable URL with error: "));
  env.set("QUOR_MAX_DOWNLOAD_BYTES", std::to_string(wav().size()));
  EXPECT_EQ(get_audio_from_downloadable_url(server_.url("/ok.wav")), std::optional<Bytes>(wav()));
}

TEST_F(DownloadableUrlTest, TimeOutAndBareWordsAreAbsent) {
  server_.route("GET", "/slow", [](const testing::RecordedRequest&, testing::ScriptedResponse& r) {
    r.delay_seconds = 3;
    r.body = "late";
  });
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(get_audio_from_downloadable_url(server_.url("/slow"), 1), std::nullopt);
  EXPECT_EQ(get_audio_from_downloadable_url("not-a-link"), std::nullopt);
  EXPECT_TRUE(logs.contains("The provided audio source is not a valid downloadable URL with error: "));
}

TEST(AudioFilePathTest, DevicesFifosAndNulPathsFailAtOnce) {
  core::TempDir dir;
  const std::string fifo = dir.path() + "/fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = dir.path() + "/a.wav";
  core::write_file(file, wav());
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(get_audio_from_file_path(fifo), std::nullopt);
  EXPECT_EQ(get_audio_from_file_path("/dev/zero"), std::nullopt);
  EXPECT_TRUE(logs.contains("with error: Not a regular file"));
  // Cut at the NUL the path would name a.wav, which is audio.
  EXPECT_EQ(get_audio_from_file_path(file + std::string("\0.txt", 5)), std::nullopt);
  EXPECT_TRUE(logs.contains("The provided audio source is not a valid audio file path with error: embedded null byte"));
  EXPECT_EQ(get_audio_from_file_path(file), std::optional<Bytes>(wav()));
}

TEST_F(YoutubeDownloadTest, NoSecretOfASourceReachesAnyLogLine) {
  env_.set("STUB_MODE", "leak");
  testing::LoopbackServer server;
  server.respond("GET", "/a.mp3", 403, "denied");
  const std::string source = "http://user:pa55word@127.0.0.1:" + std::to_string(server.port()) +
                             "/a.mp3?X-Amz-Signature=s1gnature&X-Amz-Credential=AKIDSECRET";
  const std::string youtube = "https://www.youtube.com/watch?v=vid123&X-Amz-Signature=s1gnature&X-Amz-Credential=AKIDSECRET";
  testing::LogCapture logs(kLogger);
  EXPECT_THROW(resolve_audio_source(source), core::ValueError);
  EXPECT_FALSE(tool_.ran()) << "only YouTube links reach the tool";
  // The tool's error line quotes the link it was given.
  EXPECT_EQ(get_audio_from_youtube_url(youtube), std::nullopt);
  ASSERT_TRUE(tool_.ran());
  EXPECT_TRUE(logs.contains("Unable to download webpage: https://www.youtube.com/watch?v=vid123"));
  for (const std::string& text : logs.texts())
    for (const char* secret : {"pa55word", "s1gnature", "AKIDSECRET"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST(ResolveAudioSourceTest, BytesPassUncheckedWithOneDebugLine) {
  testing::LogCapture logs(kLogger);
  Bytes junk(std::string("not audio"));
  EXPECT_TRUE(resolve_audio_source(junk).same_storage(junk));
  EXPECT_EQ(resolve_audio_source(Bytes()), Bytes());
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{"Audio source is raw bytes data.", "Audio source is raw bytes data."}));
}

TEST(ResolveAudioSourceTest, TriesPathThenBase64ThenLink) {
  core::TempDir dir;
  const std::string path = dir.path() + "/clip.wav";
  core::write_file(path, wav());
  testing::LoopbackServer server;
  server.respond("GET", "/clip.wav", 200, wav().str(), "audio/wav");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {path, "Audio source resolved as a file path: "},
      {core::base64_encode(wav().view()), "Audio source resolved as a base64-encoded string."},
      {server.url("/clip.wav"), "Audio source resolved as a downloadable URL: "},
  };
  for (const auto& [source, line] : cases) {
    testing::LogCapture logs(kLogger);
    EXPECT_EQ(resolve_audio_source(source), wav()) << source.substr(0, 60);
    EXPECT_TRUE(logs.contains(line)) << line;
  }
  // Only the link case reached the server.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(ResolveAudioSourceTest, WrappedBase64IsNotDecodedAndFallsThrough) {
  testing::ScopedEnv env;
  env.set(std::string(YOUTUBE_DOWNLOAD_TOOL_ENV), "/nonexistent/yt-dlp");
  std::string b64 = core::base64_encode(wav().view());
  b64.insert(40, "\n");
  EXPECT_THROW(resolve_audio_source(b64), core::ValueError);
  EXPECT_THROW(resolve_audio_source("data:audio/wav;base64," + core::base64_encode(wav().view())), core::ValueError);
}

TEST(ResolveAudioSourceTest, NothingMatchesRaisesWithTheSourceQuoted) {
  testing::ScopedEnv env;
  env.set(std::string(YOUTUBE_DOWNLOAD_TOOL_ENV), "/nonexistent/yt-dlp");
  try {
    resolve_audio_source(std::string());
    FAIL() << "expected ValueError";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Unsupported audio source: ''. Expected one of: raw bytes, file path, base64 string, downloadable "
                 "URL, or YouTube URL.");
    EXPECT_FALSE(e.cause());
  }
  EXPECT_THROW(resolve_audio_source(core::Value(42)), core::TypeError);
}

TEST(ResolveAudioSourceTest, SecretsInALinkStayOutOfTheError) {
  testing::ScopedEnv env;
  env.set(std::string(YOUTUBE_DOWNLOAD_TOOL_ENV), "/nonexistent/yt-dlp");
  testing::LoopbackServer server;
  server.respond("GET", "/a.wav", 403, "denied");
  try {
    resolve_audio_source(server.url("/a.wav") + "?X-Amz-Signature=abcdef123456");
    FAIL() << "expected ValueError";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()).find("abcdef123456"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("/a.wav"), std::string::npos);
  }
}

TEST_F(YoutubeDownloadTest, ResolverEndsWithTheYoutubeStep) {
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(resolve_audio_source(std::string("youtu.be/vid123"), std::string("http://proxy.local:1")), mp3());
  EXPECT_TRUE(logs.contains("Audio source resolved as a YouTube URL: youtu.be/vid123"));
  EXPECT_EQ(tool_env("https_proxy"), "http://proxy.local:1");
}

}  // namespace
}  // namespace quor::multimodal::utils
