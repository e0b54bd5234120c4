// quor-media run as a child process, as a user runs it, on media made here
// and against loopback stand-ins for the model services.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/mime.h"
#include "quor/core/process.h"
#include "quor/core/tempfile.h"
#include "quor/core/value.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/ffmpeg_peer.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/media_probe.h"
#include "quor/testing/openai_audio_server.h"

extern char** environ;

namespace quor::cli {
namespace {

namespace fs = std::filesystem;
using core::Json;

constexpr std::string_view kSpeech = "Good morning. This clip shows colour bars while a voice reads a short text.";

core::ProcessResult run_quor_media(std::vector<std::string> args,
                                   std::vector<std::pair<std::string, std::string>> env = {}) {
  args.insert(args.begin(), QUOR_MEDIA_PROGRAM);
  return core::run_process(args, {.extra_env = std::move(env), .timeout_seconds = 900});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> error_lines(const core::ProcessResult& r) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(r.err))
    if (line.starts_with("quor-media: error: ")) out.push_back(line);
  return out;
}

std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// One 12 s speech video for the suite: making it is the slow part.
class QuorMediaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { talk_ = new core::Bytes(testing::make_video_with_speech(kSpeech, 12.0)); }
  static void TearDownTestSuite() {
    delete talk_;
    talk_ = nullptr;
  }

  std::string write(const std::string& name, const core::Bytes& data) const {
    const std::string path = dir_.path() + "/" + name;
    core::write_file(path, data);
    return path;
  }
  std::string talk_path() const { return write("talk.mp4", *talk_); }

  core::TempDir dir_;
  static core::Bytes* talk_;
};
core::Bytes* QuorMediaTest::talk_ = nullptr;

TEST_F(QuorMediaTest, PrepareWritesAudioFramesSegmentsAndASummaryOfThem) {
  const std::string out = dir_.path() + "/out";
  const core::ProcessResult r = run_quor_media({"prepare", talk_path(), "--out", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(error_lines(r).empty()) << r.err;
  EXPECT_NE(r.err.find("quor-media: extracting the audio: done in "), std::string::npos) << r.err;

  const Json summary = Json::parse(core::read_file(out + "/summary.json").str());
  EXPECT_EQ(Json::parse(r.out), summary);
  EXPECT_EQ(summary["profile"]["mime_type"], "video/mp4");
  EXPECT_EQ(summary["profile"]["modality"], "video");
  EXPECT_NEAR(summary["profile"]["duration_seconds"].get<double>(), 12.0, 0.2);
  EXPECT_FALSE(summary.contains("skipped"));

  const Json& outputs = summary["outputs"];
  ASSERT_EQ(outputs.size(), 4u) << summary.dump(2);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"AudioExtractionProcessor", "audio_talk.wav"},
      {"FrameSamplingProcessor", "1fps_talk.mp4"},
      {"FixedDurationSegmenter", "talk_segment_0.mp4"},
      {"FixedDurationSegmenter", "talk_segment_1.mp4"}};
  std::set<std::string> listed = {"summary.json"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].second);
    EXPECT_EQ(outputs[i]["step"], expected[i].first);
    ASSERT_EQ(outputs[i]["file"], expected[i].second);
    const core::Bytes data = core::read_file(out + "/" + expected[i].second);
    EXPECT_EQ(outputs[i]["size_bytes"], data.size());
    EXPECT_EQ(outputs[i]["mime_type"], core::detect_mime_type(data));
    listed.insert(expected[i].second);
  }
  EXPECT_EQ(files_in(out), listed);

  const testing::MediaProbe audio = testing::probe_media(core::read_file(out + "/audio_talk.wav"));
  EXPECT_EQ(audio.count("video"), 0);
  EXPECT_TRUE(audio.first("audio").codec.starts_with("pcm_")) << audio.first("audio").codec;
  EXPECT_NEAR(audio.duration, 12.0, 0.2);

  EXPECT_EQ(outputs[1]["fps"], 1);
  EXPECT_NEAR(testing::probe_media(core::read_file(out + "/1fps_talk.mp4")).first("video").fps, 1.0, 0.05);

  const double windows[][2] = {{0.0, 10.0}, {10.0, 12.0}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Json& window = outputs[2 + i]["window"];
    EXPECT_NEAR(window["start_time"].get<double>(), windows[i][0], 1e-9);
    EXPECT_NEAR(window["end_time"].get<double>(), windows[i][1], 0.2);
    const auto clip = testing::probe_media(core::read_file(out + "/talk_segment_" + std::to_string(i) + ".mp4"));
    EXPECT_NEAR(clip.duration, windows[i][1] - windows[i][0], 0.5);
  }

  // A finished folder is kept unless --force says otherwise.
  const core::ProcessResult again = run_quor_media({"prepare", talk_path(), "--out", out, "--quiet"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(error_lines(again),
            std::vector<std::string>{
                "quor-media: error: the output folder already holds summary.json; pass --force to replace it"})
      << again.err;
  EXPECT_EQ(Json::parse(core::read_file(out + "/summary.json").str()), summary);

  const core::ProcessResult forced =
      run_quor_media({"prepare", talk_path(), "--out", out, "--force", "--quiet", "--segment", "0"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(forced.err.find("quor-media: extracting"), std::string::npos) << forced.err;
  EXPECT_EQ(Json::parse(forced.out)["skipped"]["FixedDurationSegmenter"], "--segment 0 asks for none");
  EXPECT_EQ(Json::parse(forced.out)["outputs"].size(), 2u);
  EXPECT_EQ(files_in(out), (std::set<std::string>{"summary.json", "audio_talk.wav", "1fps_talk.mp4"}));
}

TEST_F(QuorMediaTest, PrepareOfAudioOnlyProfilesAndRefusesWhatItCannotRun) {
  const std::string wav = write("tone.wav", testing::make_wav(1.5));
  const core::ProcessResult audio = run_quor_media({"prepare", wav, "--out", dir_.path() + "/tone"});
  ASSERT_EQ(audio.exit_code, 0) << audio.err;
  const Json summary = Json::parse(audio.out);
  EXPECT_EQ(summary["profile"]["modality"], "audio");
  EXPECT_NEAR(summary["profile"]["duration_seconds"].get<double>(), 1.5, 0.01);
  ASSERT_EQ(summary["outputs"].size(), 1u) << audio.out;
  EXPECT_EQ(summary["outputs"][0]["file"], "audio_tone.wav");
  EXPECT_EQ(files_in(dir_.path() + "/tone"), (std::set<std::string>{"summary.json", "audio_tone.wav"}));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const std::string noise = write("noise.mp4", core::Bytes(std::string(4096, '\x5a') + "\x01\x02\x03"));
  const std::string out = dir_.path() + "/refused";
  const Case cases[] = {
      {"bytes that are no media", {"prepare", noise, "--out", out},
       1, "quor-media: error: Mimetype 'application/octet-stream' is not supported by GstAudioExtractionProcessor."},
      {"a missing input", {"prepare", dir_.path() + "/absent.mp4", "--out", out},
       1, "quor-media: error: cannot read '" + dir_.path() + "/absent.mp4': No such file or directory"},
      {"a folder as input", {"prepare", dir_.path(), "--out", out},
       1, "quor-media: error: cannot read '" + dir_.path() + "': Is a directory"},
      {"an unknown flag", {"prepare", wav, "--out", out, "--bogus"},
       2, "quor-media: error: unknown option '--bogus' for this command (see quor-media --help)"},
      {"a frame rate of 0", {"prepare", wav, "--out", out, "--fps=0"},
       2, "quor-media: error: --fps takes a whole number of frames per second, 1 or more (see quor-media --help)"},
      {"no folder", {"prepare", wav}, 2, "quor-media: error: prepare needs --out <dir> (see quor-media --help)"},
      {"a model flag", {"prepare", wav, "--out", out, "--model", "openai/m"},
       2, "quor-media: error: unknown option '--model' for this command (see quor-media --help)"},
      {"no command", {"shrink", wav}, 2,
       "quor-media: error: unknown command (prepare, caption-image, transcribe or caption-video) (see quor-media "
       "--help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::ProcessResult r = run_quor_media(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> errors = error_lines(r);
    ASSERT_EQ(errors.size(), 1u) << r.err;
    EXPECT_TRUE(errors[0].starts_with(c.message)) << errors[0];
  }
  // Each failed run removes the folder it made.
  EXPECT_FALSE(fs::exists(out));
}

// The model commands against loopback stand-ins, with the key only in the
// environment, as the public endpoint's users have it.
class QuorMediaModelTest : public QuorMediaTest {
 protected:
  // One segment from 0 to `end` (MM.SS).
  static std::string caption_answer(const char* end = "0.1") {
    return std::string(R"({"video_summary": "Colour bars while a voice reads.",)") +
           R"( "segments": [{"start_time": 0.0, "end_time": )" + end + R"(, "segment_caption": ["Colour bars."]}]})";
  }
  bool key_in(const std::string& text) const { return text.find("test-key") != std::string::npos; }

  testing::ScopedEnv env_{{{"OPENAI_BASE_URL", std::nullopt},
                           {"OPENAI_API_KEY", std::nullopt},
                           {"GOOGLE_API_KEY", std::nullopt},
                           {"GEMINI_API_KEY", std::nullopt}}};
};

TEST_F(QuorMediaModelTest, EachCommandPrintsItsResultRecordWithTheKeyNeverShown) {
  testing::OpenAIAudioServer server("test-key");
  const std::vector<std::pair<std::string, std::string>> env = {{"OPENAI_BASE_URL", server.base_url()},
                                                                {"OPENAI_API_KEY", "test-key"}};
  const std::string png = write("made.png", testing::make_png(64, 48));

  server.set_chat_content("A soft gradient from red to blue.");
  const core::ProcessResult image = run_quor_media({"caption-image", png, "--model", "openai/gpt-4o-mini"}, env);
  ASSERT_EQ(image.exit_code, 0) << image.err;
  const Json caption = Json::parse(image.out);
  EXPECT_EQ(caption["result"], "A soft gradient from red to blue.");
  EXPECT_EQ(caption["tag"], "captions");
  EXPECT_EQ(caption["metadata"]["language"], "English") << image.out;
  EXPECT_TRUE(caption["metadata"].contains("captions")) << image.out;

  const core::ProcessResult speech = run_quor_media({"transcribe", talk_path(), "--model", "openai/whisper-1"}, env);
  ASSERT_EQ(speech.exit_code, 0) << speech.err;
  const Json transcript = Json::parse(speech.out);
  EXPECT_EQ(transcript["result"], "Hello world.");
  EXPECT_EQ(transcript["metadata"]["segments"][0]["end_time"], 1.5);

  server.set_chat_content(caption_answer());
  const core::ProcessResult video = run_quor_media({"caption-video", talk_path(), "--model", "openai/gpt-4o"}, env);
  ASSERT_EQ(video.exit_code, 0) << video.err;
  const Json captioned = Json::parse(video.out);
  EXPECT_EQ(captioned["metadata"]["video_summary"], "Colour bars while a voice reads.");
  EXPECT_EQ(captioned["metadata"]["segments"][0]["segment_caption"], Json::array({"Colour bars."}));

  std::vector<std::string> paths;
  const std::vector<testing::RecordedRequest> requests = server.server().requests();
  for (const auto& request : requests) {
    paths.push_back(request.path);
    EXPECT_EQ(request.header("Authorization"), "Bearer test-key") << request.path;
    if (request.path == "/v1/audio/transcriptions") {
      EXPECT_TRUE(core::detect_mime_type(core::Bytes(request.part("file")->data)).starts_with("audio/"));
    }
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/v1/chat/completions", "/v1/audio/transcriptions",
                                             "/v1/chat/completions"}));
  for (const auto* r : {&image, &speech, &video}) EXPECT_FALSE(key_in(r->err)) << r->err;
}

TEST_F(QuorMediaModelTest, CaptionVideoWithATranscriberCaptionsFromTheSpeech) {
  testing::OpenAIAudioServer server("test-key");
  // The one chunk is the transcript's 1.5 s.
  server.set_chat_content(caption_answer("0.01"));
  const core::ProcessResult r =
      run_quor_media({"caption-video", talk_path(), "--model", "openai/gpt-4o", "--transcriber", "openai/whisper-1"},
                     {{"OPENAI_BASE_URL", server.base_url()}, {"OPENAI_API_KEY", "test-key"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json captioned = Json::parse(r.out);
  EXPECT_EQ(captioned["tag"], "caption") << r.out;
  ASSERT_FALSE(captioned["metadata"]["segments"].empty()) << r.out;
  EXPECT_FALSE(key_in(r.err)) << r.err;

  // The speech is transcribed first, then the video is captioned from it.
  const std::vector<testing::RecordedRequest> requests = server.server().requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/audio/transcriptions");
  EXPECT_TRUE(core::detect_mime_type(core::Bytes(requests[0].part("file")->data)).starts_with("audio/"));
  EXPECT_EQ(requests[1].path, "/v1/chat/completions");
  // The chunk's request carries the transcript as an attached JSON file.
  const std::string& body = requests[1].body;
  const std::string marker = "application/json;base64,";
  const std::size_t start = body.find(marker);
  ASSERT_NE(start, std::string::npos);
  const std::size_t from = start + marker.size();
  EXPECT_NE(core::base64_decode(body.substr(from, body.find('"', from) - from)).find("Hello world."), std::string::npos);
  for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), "Bearer test-key") << request.path;

  const core::ProcessResult bad =
      run_quor_media({"caption-video", talk_path(), "--model", "openai/gpt-4o", "--transcriber", "twelvelabs/marengo"},
                     {{"OPENAI_API_KEY", "test-key"}});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(error_lines(bad),
            std::vector<std::string>{
                "quor-media: error: --transcriber takes an openai/, openai-chat-completions/ or google/ model id"});
}

TEST_F(QuorMediaModelTest, AnIdNamingAServerGetsNoKeyAndFailuresAreOneLine) {
  testing::OpenAIAudioServer open_server("");
  open_server.set_chat_content("A gradient.");
  const std::string png = write("made.png", testing::make_png(32, 32));
  const std::string by_url = "openai-chat-completions/" + open_server.base_url() + ":local-model";
  const core::ProcessResult image =
      run_quor_media({"caption-image", png, "--model", by_url, "--quiet"}, {{"OPENAI_API_KEY", "test-key"}});
  ASSERT_EQ(image.exit_code, 0) << image.err;
  EXPECT_EQ(Json::parse(image.out)["result"], "A gradient.");
  EXPECT_EQ(image.err.find("quor-media:"), std::string::npos) << image.err;
  ASSERT_EQ(open_server.server().request_count(), 1u);
  const std::vector<testing::RecordedRequest> requests = open_server.server().requests();
  for (const auto& [name, value] : requests[0].headers) EXPECT_FALSE(key_in(value)) << name;

  // The server refuses the key it is sent: its message, once, without the key.
  testing::OpenAIAudioServer other_key("another-key");
  const core::ProcessResult refused = run_quor_media(
      {"transcribe", talk_path(), "--model", "openai/whisper-1", "--quiet"},
      {{"OPENAI_BASE_URL", other_key.base_url()}, {"OPENAI_API_KEY", "test-key"}});
  EXPECT_EQ(refused.exit_code, 1);
  const auto errors = error_lines(refused);
  ASSERT_EQ(errors.size(), 1u) << refused.err;
  EXPECT_NE(errors[0].find("Incorrect API key provided."), std::string::npos) << errors[0];
  EXPECT_FALSE(key_in(refused.err)) << refused.err;

  const core::ProcessResult unknown =
      run_quor_media({"caption-image", png, "--model", "twelvelabs/marengo"}, {{"OPENAI_API_KEY", "test-key"}});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(error_lines(unknown),
            std::vector<std::string>{
                "quor-media: error: --model takes an openai/, openai-chat-completions/ or google/ model id"});
  const core::ProcessResult garbled = run_quor_media({"caption-video", talk_path(), "--model", "no-slash"});
  EXPECT_EQ(garbled.exit_code, 2);
  EXPECT_EQ(error_lines(garbled).size(), 1u) << garbled.err;
}

// The child, started here so that a signal can reach it mid-run.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw core::OSError("pipe failed");
    err_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), QUOR_MEDIA_PROGRAM);
    std::vector<char*> c_argv;
    for (auto& arg : argv) c_argv.push_back(arg.data());
    c_argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, c_argv[0], &actions, nullptr, c_argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) throw core::OSError("posix_spawn failed");
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(err_);
  }

  // Reads standard error until a line starts with `prefix`; false at its end.
  bool wait_for_line(std::string_view prefix) {
    while (true) {
      for (const std::string& line : lines_of(err_text_))
        if (line.starts_with(prefix)) return true;
      if (!read_some()) return false;
    }
  }
  // Reads standard error to its end, then reaps the child; its wait status.
  int finish() {
    while (read_some()) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  pid_t pid() const { return pid_; }
  const std::string& err_text() const { return err_text_; }

 private:
  bool read_some() {
    char buffer[4096];
    const ssize_t n = ::read(err_, buffer, sizeof buffer);
    if (n <= 0) return false;
    err_text_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int err_ = -1;
  std::string err_text_;
};

TEST_F(QuorMediaTest, CtrlCDuringPrepareExitsAt130AndLeavesTheFolderAsItWas) {
  const std::string input = write("long.mp4", testing::make_video_with_speech(kSpeech, 90.0, 640, 480, 25));
  struct Case {
    const char* step;       // interrupted as it starts
    bool folder_existed;    // with a file of the user's in it
  };
  // The second run is stopped after the audio was written to the staging folder.
  for (const Case c : {Case{"extracting the audio", false}, Case{"sampling frames", true}}) {
    SCOPED_TRACE(c.step);
    const std::string out = dir_.path() + "/out_" + std::to_string(c.folder_existed);
    if (c.folder_existed) {
      fs::create_directory(out);
      core::write_file(out + "/notes.txt", core::Bytes(std::string("mine")));
    }
    Child child({"prepare", input, "--out", out});
    ASSERT_TRUE(child.wait_for_line(std::string("quor-media: ") + c.step)) << child.err_text();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    const int status = child.finish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();

    ASSERT_TRUE(WIFEXITED(status)) << child.err_text();
    EXPECT_EQ(WEXITSTATUS(status), 130) << child.err_text();
    // Generous for a loaded machine; the run itself takes far longer.
    EXPECT_LT(seconds, 10.0) << child.err_text();
    EXPECT_EQ(child.err_text().find(std::string("quor-media: ") + c.step + ": done"), std::string::npos)
        << child.err_text();
    EXPECT_EQ(child.err_text().find("quor-media: error:"), std::string::npos) << child.err_text();
    if (c.folder_existed) {
      EXPECT_EQ(files_in(out), std::set<std::string>{"notes.txt"});
    } else {
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// --- prepare: what the output folder holds, how outputs are named, and which inputs it takes ---

// A regular file's names as summary.json lists them.
std::set<std::string> listed_in(const Json& summary) {
  std::set<std::string> names;
  for (const Json& output : summary["outputs"]) names.insert(output["file"].get<std::string>());
  return names;
}

TEST_F(QuorMediaTest, PrepareForceReplacesWhatTheEarlierSummaryListedAndNothingElse) {
  const std::string input = talk_path();
  const std::string out = dir_.path() + "/out";
  const core::ProcessResult fives = run_quor_media({"prepare", input, "--out", out, "--segment", "5", "--quiet"});
  ASSERT_EQ(fives.exit_code, 0) << fives.err;
  EXPECT_EQ(files_in(out), (std::set<std::string>{"summary.json", "audio_talk.wav", "1fps_talk.mp4",
                                                  "talk_segment_0.mp4", "talk_segment_1.mp4", "talk_segment_2.mp4"}));
  core::write_file(out + "/notes.txt", core::Bytes(std::string("mine")));

  const core::ProcessResult tens =
      run_quor_media({"prepare", input, "--out", out, "--segment", "10", "--force", "--quiet"});
  ASSERT_EQ(tens.exit_code, 0) << tens.err;
  const std::set<std::string> outputs = {"audio_talk.wav", "1fps_talk.mp4", "talk_segment_0.mp4",
                                         "talk_segment_1.mp4"};
  EXPECT_EQ(listed_in(Json::parse(tens.out)), outputs);
  std::set<std::string> expected = outputs;
  expected.insert({"summary.json", "notes.txt"});
  EXPECT_EQ(files_in(out), expected);

  // An earlier summary read as a user may have left it: only plain names of
  // the folder count, and a folder of such a name is no output.
  const std::string victim = write("victim.txt", core::Bytes(std::string("keep")));
  fs::create_directory(out + "/sub");
  core::write_file(out + "/sub/inner.txt", core::Bytes(std::string("keep")));
  Json hostile = Json::parse(tens.out);
  for (const char* name : {"../victim.txt", "sub/inner.txt", "sub", ".", "..", ""})
    hostile["outputs"].push_back({{"file", name}});
  hostile["outputs"].push_back({{"file", victim}});
  hostile["outputs"].push_back({{"file", 7}});
  core::write_file(out + "/summary.json", core::Bytes(hostile.dump()));
  const core::ProcessResult again =
      run_quor_media({"prepare", input, "--out", out, "--segment", "10", "--force", "--quiet"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_TRUE(fs::exists(out + "/sub/inner.txt"));
  expected.insert("sub");
  EXPECT_EQ(files_in(out), expected);

  // A file of an output's name that the summary does not list is the user's:
  // the run changes nothing.
  Json partial = Json::parse(again.out);
  partial["outputs"].erase(1);
  const std::string partial_text = partial.dump();
  core::write_file(out + "/summary.json", core::Bytes(partial_text));
  const core::ProcessResult refused =
      run_quor_media({"prepare", input, "--out", out, "--segment", "10", "--force", "--quiet"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(error_lines(refused),
            std::vector<std::string>{"quor-media: error: the output folder already holds 1fps_talk.mp4, which its "
                                     "summary.json does not list; --force replaces only what that summary lists"})
      << refused.err;
  EXPECT_EQ(core::read_file(out + "/summary.json").str(), partial_text);
  EXPECT_EQ(files_in(out), expected);
}

// Made by ffmpeg from `args`, into a file named `name` (whose suffix picks the container).
core::Bytes ffmpeg_made(const core::TempDir& dir, const std::string& name, std::vector<std::string> args) {
  const std::string out = dir.path() + "/made_" + name;
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  args.push_back(out);
  const core::ProcessResult r = core::run_process(args);
  if (r.exit_code != 0) throw core::RuntimeError("ffmpeg failed: " + r.err);
  return core::read_file(out);
}

// `mp4`'s streams copied into the container of `name`.
core::Bytes remuxed(const core::TempDir& dir, const core::Bytes& mp4, const std::string& name) {
  const std::string in = dir.path() + "/remux_in.mp4";
  core::write_file(in, mp4);
  return ffmpeg_made(dir, name, {"-i", in, "-c", "copy"});
}

TEST_F(QuorMediaTest, PrepareNamesEachOutputForTheFormatItHolds) {
  struct Case {
    const char* input;
    core::Bytes data;
  };
  const Case cases[] = {
      {"clip.webm", testing::make_video_webm(2.0, 64, 48, 10, true)},
      {"clip.mkv", remuxed(dir_, testing::make_video_mp4(2.0, 64, 48, 10, true), "clip.mkv")},
      {"clip.mov", remuxed(dir_, testing::make_video_mp4(2.0, 64, 48, 10, true), "clip.mov")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string out = dir_.path() + "/out_" + c.input;
    const core::ProcessResult r = run_quor_media({"prepare", write(c.input, c.data), "--out", out, "--quiet"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json summary = Json::parse(r.out);
    EXPECT_EQ(listed_in(summary), (std::set<std::string>{"audio_clip.wav", "1fps_clip.mp4", "clip_segment_0.mp4"}));
    for (const Json& output : summary["outputs"]) {
      const std::string name = output["file"];
      const core::Bytes data = core::read_file(out + "/" + name);
      EXPECT_EQ(output["mime_type"], core::detect_mime_type(data)) << name;
      EXPECT_EQ(output["size_bytes"], data.size()) << name;
    }
    std::set<std::string> expected = listed_in(summary);
    expected.insert("summary.json");
    EXPECT_EQ(files_in(out), expected);
  }
}

// `mp4` with a top-level "free" box after its media that takes it past 64 MiB.
core::Bytes padded_past_64_mib(const core::Bytes& mp4) {
  constexpr std::uint32_t kBox = (64u << 20) + 4096;
  std::string data = mp4.str();
  for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<char>((kBox >> shift) & 0xff));
  data += "free";
  data.resize(data.size() + kBox - 8, '\0');
  return core::Bytes(std::move(data));
}

TEST_F(QuorMediaTest, PrepareProfilesAndCutsAnInputOver64MiBByItsDuration) {
  const core::Bytes big = padded_past_64_mib(testing::make_video_mp4(12.0, 64, 48, 10));
  ASSERT_GT(big.size(), std::size_t{64} << 20);
  const std::string out = dir_.path() + "/out";
  const core::ProcessResult r =
      run_quor_media({"prepare", write("silent.mp4", big), "--out", out, "--segment", "5", "--quiet"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json summary = Json::parse(r.out);
  const Json& profile = summary["profile"];
  EXPECT_EQ(profile["size_bytes"], big.size());
  EXPECT_NEAR(profile["duration_seconds"].get<double>(), 12.0, 0.2) << profile.dump();
  EXPECT_NEAR(profile["fps"].get<double>(), 10.0, 0.01) << profile.dump();
  EXPECT_EQ(profile["width"], 64);
  EXPECT_EQ(profile["height"], 48);
  EXPECT_EQ(summary["skipped"], Json({{"AudioExtractionProcessor", "the video has no audio track"}}));
  EXPECT_EQ(listed_in(summary), (std::set<std::string>{"1fps_silent.mp4", "silent_segment_0.mp4",
                                                       "silent_segment_1.mp4", "silent_segment_2.mp4"}));
  EXPECT_NEAR(summary["outputs"].back()["window"]["end_time"].get<double>(), 12.0, 0.2);
}

TEST_F(QuorMediaTest, PrepareGivesAnAudioInputItsAudioInTheFormatAsked) {
  struct Case {
    const char* input;
    core::Bytes data;
    std::vector<std::string> format;  // the option, when given
    const char* output;
    const char* codec;  // of the output's audio stream
  };
  // The MP3 and the M4A (AAC in an MP4 file branded as audio) as ffmpeg writes them.
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
  std::vector<std::string> aac = tone;
  aac.insert(aac.end(), {"-c:a", "aac"});
  const Case cases[] = {
      {"speech.flac", testing::make_flac(2.0), {}, "audio_speech.wav", "pcm_"},
      {"speech.mp3", ffmpeg_made(dir_, "speech.mp3", tone), {"--audio-format", "ogg"}, "audio_speech.ogg", "opus"},
      {"speech.m4a", ffmpeg_made(dir_, "speech.m4a", aac), {"--audio-format", "mp3"}, "audio_speech.mp3", "mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string out = dir_.path() + "/out_" + c.input;
    std::vector<std::string> args = {"prepare", write(c.input, c.data), "--out", out, "--quiet"};
    args.insert(args.end(), c.format.begin(), c.format.end());
    const core::ProcessResult r = run_quor_media(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json summary = Json::parse(r.out);
    EXPECT_EQ(summary["profile"]["modality"], "audio");
    EXPECT_FALSE(summary.contains("skipped")) << r.out;
    ASSERT_EQ(summary["outputs"].size(), 1u) << r.out;
    EXPECT_EQ(summary["outputs"][0]["step"], "AudioExtractionProcessor");
    EXPECT_EQ(summary["outputs"][0]["file"], c.output);
    EXPECT_EQ(files_in(out), (std::set<std::string>{"summary.json", c.output}));
    const testing::MediaProbe audio = testing::probe_media(core::read_file(out + "/" + c.output));
    EXPECT_TRUE(audio.first("audio").codec.starts_with(c.codec)) << audio.first("audio").codec;
    EXPECT_NEAR(audio.duration, 2.0, 0.2);
  }
}

// --- The command line, its help, and how the model calls' failures, keys,
// time-outs and inputs show -----------------------------------------------

class QuorMediaCliTest : public QuorMediaModelTest {
 protected:
  static std::vector<std::pair<std::string, std::string>> openai_env(const std::string& base_url) {
    return {{"OPENAI_BASE_URL", base_url}, {"OPENAI_API_KEY", "test-key"}};
  }
  // A loopback URL nothing listens on.
  static std::string closed_url() {
    testing::LoopbackServer gone;
    return gone.url("/v1");
  }
};

TEST_F(QuorMediaCliTest, AFailedModelCallIsOneErrorLineNotAnEmptyResult) {
  const std::string png = write("made.png", testing::make_png(32, 32));
  testing::LoopbackServer failing;
  failing.respond_json("POST", "/v1/chat/completions", R"({"error": {"message": "the GPU caught fire"}})", 500);
  testing::LoopbackServer garbled;
  garbled.respond("POST", "/v1/chat/completions", 200, "{not json", "application/json");
  testing::OpenAIAudioServer other_key("another-key");
  testing::LoopbackServer gemini;
  gemini.respond_json("*", ".*",
                      R"({"error": {"code": 403, "message": "Permission denied on the project", "status": "PERMISSION_DENIED"}})",
                      403);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string reason;  // a fragment of the one error line
  };
  const std::vector<std::string> image = {"caption-image", png, "--model", "openai/gpt-4o-mini"};
  const Case cases[] = {
      {"HTTP 500, after its retries", image, openai_env(failing.url("/v1")), "the GPU caught fire"},
      {"HTTP 401", image, openai_env(other_key.base_url()), "Incorrect API key provided."},
      {"a body that is not JSON", image, openai_env(garbled.url("/v1")), "OpenAI answered with a body that is not JSON"},
      {"a closed port", image, openai_env(closed_url()), "OpenAI request failed"},
      {"Gemini", {"caption-image", png, "--model", "google/gemini-2.5-flash"},
       {{"GOOGLE_GEMINI_BASE_URL", gemini.url("")}, {"GOOGLE_API_KEY", "test-key"}}, "Permission denied on the project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::ProcessResult r = run_quor_media(c.args, c.env);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> errors = error_lines(r);
    ASSERT_EQ(errors.size(), 1u) << r.err;
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    EXPECT_FALSE(key_in(r.err)) << r.err;
  }
  EXPECT_GE(failing.request_count(), 2u);  // retried before giving up
}

TEST_F(QuorMediaCliTest, TimeoutBoundsEveryAttemptOfAModelRequest) {
  testing::LoopbackServer silent;
  silent.route("POST", ".*", [](const testing::RecordedRequest&, testing::ScriptedResponse& response) {
    response.delay_seconds = 600;
  });
  const std::string png = write("made.png", testing::make_png(32, 32));
  const std::string wav = write("tone.wav", testing::make_wav(1.0));
  const std::vector<std::pair<std::string, std::string>> gemini_env = {{"GOOGLE_GEMINI_BASE_URL", silent.url("")},
                                                                        {"GOOGLE_API_KEY", "test-key"}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::size_t requests;
  };
  const Case cases[] = {
      {"caption-image", {"caption-image", png, "--model", "openai/gpt-4o-mini", "--timeout", "1"},
       openai_env(silent.url("/v1")), 4},
      {"transcribe", {"transcribe", wav, "--model", "openai/whisper-1", "--timeout=1.5"},
       openai_env(silent.url("/v1")), 1},
      {"transcribe with Gemini", {"transcribe", wav, "--model", "google/gemini-2.5-flash", "--timeout", "1"},
       gemini_env, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    silent.clear_requests();
    const auto start = std::chrono::steady_clock::now();
    const core::ProcessResult r = run_quor_media(c.args, c.env);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(error_lines(r).size(), 1u) << r.err;
    // The attempts and the back-off between them take seconds; the
    // library's defaults would take many minutes.
    EXPECT_LT(seconds, 120.0) << r.err;
    EXPECT_EQ(silent.request_count(), c.requests) << r.err;
  }

  const core::ProcessResult zero = run_quor_media({"caption-image", png, "--model", "openai/m", "--timeout", "0"});
  EXPECT_EQ(zero.exit_code, 2);
  EXPECT_EQ(error_lines(zero), std::vector<std::string>{"quor-media: error: --timeout takes a number of seconds above "
                                                        "0 (see quor-media --help)"});
}

TEST_F(QuorMediaCliTest, AMissingKeyIsNamedBeforeAnythingRunsAndAServerIdGetsThePlaceholder) {
  const std::string wav = write("speech.wav", testing::espeak_wav("Hello there."));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"transcribe", wav, "--model", "openai/whisper-1"},
       "quor-media: error: OPENAI_API_KEY is not set: --model openai/<model> needs it; a server that needs no key is "
       "named by openai-chat-completions/<base URL>:<model>"},
      {{"caption-video", talk_path(), "--model", "google/gemini-2.5-flash", "--transcriber", "google/gemini-2.5-flash"},
       "quor-media: error: GOOGLE_API_KEY is not set: --model google/<model> needs it"},
      {{"transcribe", wav, "--model", "google/chirp"},
       "quor-media: error: --model google/<model> transcribes through Gemini only: name a gemini model "
       "(google/gemini-…)"},
      {{"caption-video", talk_path(), "--model", "openai-chat-completions/http://127.0.0.1:9/v1:m", "--transcriber",
        "openai/whisper-1"},
       "quor-media: error: OPENAI_API_KEY is not set: --transcriber openai/<model> needs it; a server that needs no "
       "key is named by openai-chat-completions/<base URL>:<model>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const core::ProcessResult r = run_quor_media(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.message + "\n");  // no step ran
  }

  testing::OpenAIAudioServer keyless("");
  const std::string by_url = "openai-chat-completions/" + keyless.base_url() + ":whisper-large";
  const core::ProcessResult r =
      run_quor_media({"transcribe", wav, "--model", by_url, "--quiet"}, {{"OPENAI_API_KEY", "test-key"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["result"], "Hello world.");
  const std::vector<testing::RecordedRequest> requests = keyless.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/audio/transcriptions");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer NOKEY");
  EXPECT_EQ(requests[0].part("model")->data, "whisper-large");
}

TEST_F(QuorMediaCliTest, WarningsAndGStreamerDebugDetailsShowOnlyWhenVerbose) {
  testing::OpenAIAudioServer server("test-key");
  // Half a file: the container is typed, its stream cannot be read.
  const std::string broken = write("broken.mp4", core::Bytes(talk_->str().substr(0, talk_->size() / 2)));
  const std::string png = write("made.png", testing::make_png(32, 32));
  server.set_chat_content("A gradient.");
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    std::vector<std::string> fail = {"transcribe", broken, "--model", "openai/whisper-1", "--quiet"};
    std::vector<std::string> plain = {"caption-image", png, "--model", "openai/gpt-4o-mini", "--quiet"};
    if (verbose) {
      fail.push_back("-v");
      plain.push_back("-v");
    }
    const core::ProcessResult failed = run_quor_media(fail, openai_env(server.base_url()));
    EXPECT_EQ(failed.exit_code, 1) << failed.err;
    const std::vector<std::string> errors = error_lines(failed);
    ASSERT_EQ(errors.size(), 1u) << failed.err;
    EXPECT_NE(errors[0].find("GStreamer pipeline failed: "), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find("Debug: ") != std::string::npos, verbose) << errors[0];
    EXPECT_EQ(failed.err.find("Debug: ") != std::string::npos, verbose) << failed.err;

    const core::ProcessResult captioned = run_quor_media(plain, openai_env(server.base_url()));
    ASSERT_EQ(captioned.exit_code, 0) << captioned.err;
    EXPECT_EQ(captioned.err.find("WARNING:") != std::string::npos, verbose) << captioned.err;
    if (!verbose) {
      EXPECT_EQ(captioned.err, "");
    }
  }
}

TEST_F(QuorMediaCliTest, EachCommandHasItsOwnHelpWithDefaultsAndThereIsAVersion) {
  struct Case {
    std::string command;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"prepare", {"--out <dir>", "(default 10)", "a whole number, 1 or more (default 1)", "(default wav)", "--force"}},
      {"caption-image", {"--model <id>", "--language <name>", "(default English)", "--timeout <s>", "OPENAI_API_KEY"}},
      {"transcribe", {"--model <id>", "--timeout <s>", "600", "AAC, M4A"}},
      {"caption-video", {"--model <id>", "--transcriber <id>", "(default English)", "--timeout <s>"}},
  };
  const core::ProcessResult global = run_quor_media({"--help"});
  ASSERT_EQ(global.exit_code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_NE(global.out.find("  " + c.command + " "), std::string::npos) << global.out;
    for (const char* help : {"--help", "-h"}) {
      const core::ProcessResult r = run_quor_media({c.command, "in.mp4", help});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(r.out.starts_with("usage: quor-media " + c.command + " ")) << r.out;
      for (const std::string& text : c.shown) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
      for (const char* common : {"--quiet", "-v, -vv", "-h, --help"}) EXPECT_NE(r.out.find(common), std::string::npos);
    }
  }
  EXPECT_EQ(run_quor_media({"prepare", "--help"}).out.find("--language"), std::string::npos);
  EXPECT_EQ(run_quor_media({"transcribe", "--help"}).out.find("--language"), std::string::npos);

  const core::ProcessResult version = run_quor_media({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("quor-media ") + QUOR_MEDIA_VERSION + "\n");
  const core::ProcessResult stray = run_quor_media({"transcribe", "a.wav", "--model", "openai/m", "--language", "Dutch"});
  EXPECT_EQ(stray.exit_code, 2);
  EXPECT_EQ(error_lines(stray), std::vector<std::string>{"quor-media: error: unknown option '--language' for this "
                                                         "command (see quor-media --help)"});
}

TEST_F(QuorMediaCliTest, CaptionsAreInEnglishUnlessALanguageIsGiven) {
  testing::OpenAIAudioServer server("test-key");
  const std::string png = write("made.png", testing::make_png(32, 32));
  server.set_chat_content("A gradient.");
  for (const auto& [extra, language] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "English"}, {{"--language", "Dutch"}, "Dutch"}}) {
    SCOPED_TRACE(language);
    server.server().clear_requests();
    std::vector<std::string> args = {"caption-image", png, "--model", "openai/gpt-4o-mini", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const core::ProcessResult r = run_quor_media(args, openai_env(server.base_url()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["metadata"]["language"], language);
    ASSERT_EQ(server.server().request_count(), 1u);
    EXPECT_NE(server.server().requests()[0].body.find(language), std::string::npos);
  }

  server.server().clear_requests();
  server.set_chat_content(caption_answer());
  const core::ProcessResult video =
      run_quor_media({"caption-video", talk_path(), "--model", "openai/gpt-4o", "--language", "Swahili", "--quiet"},
                     openai_env(server.base_url()));
  ASSERT_EQ(video.exit_code, 0) << video.err;
  ASSERT_EQ(server.server().request_count(), 1u);
  const std::string body = server.server().requests()[0].body;
  EXPECT_NE(body.find("Swahili"), std::string::npos);
  EXPECT_EQ(body.find("Indonesian"), std::string::npos);
}

TEST_F(QuorMediaCliTest, AudioLibsndfileRefusesIsExtractedFirstAndTheTrackTakenIsNamed) {
  testing::OpenAIAudioServer server("test-key");
  const std::string speech = write("speech.wav", testing::espeak_wav("Hello there."));
  const std::string m4a = write("clip.m4a", testing::run_ffmpeg({"-i", speech, "-c:a", "aac"}, ".m4a"));
  ASSERT_TRUE(core::detect_mime_type(core::read_file(m4a)).starts_with("audio/"));
  const std::string mkv = write("tracks.mkv", testing::make_video_mkv_multitrack(1.0));

  struct Case {
    std::string input;
    std::string extraction;  // the extraction's progress line; "" for none
  };
  const Case cases[] = {
      {m4a, "quor-media: extracting the audio"},
      {mkv, "quor-media: extracting the audio (track 1 of 2: opus, eng)"},
      {speech, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    server.server().clear_requests();
    const core::ProcessResult r =
        run_quor_media({"transcribe", c.input, "--model", "openai/whisper-1"}, openai_env(server.base_url()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["result"], "Hello world.");
    const std::vector<std::string> lines = lines_of(r.err);
    const bool extracted = std::find(lines.begin(), lines.end(), c.extraction) != lines.end();
    EXPECT_EQ(extracted, !c.extraction.empty()) << r.err;
    if (c.extraction.empty()) {
      EXPECT_EQ(r.err.find("extracting"), std::string::npos) << r.err;
    }
    ASSERT_EQ(server.server().request_count(), 1u);
    EXPECT_TRUE(core::detect_mime_type(core::Bytes(server.server().requests()[0].part("file")->data)).starts_with("audio/"));
  }
}

TEST_F(QuorMediaCliTest, CaptionImageRefusesAnythingButAnImage) {
  testing::OpenAIAudioServer server("test-key");
  for (const std::string& input : {talk_path(), write("tone.wav", testing::make_wav(0.5))}) {
    SCOPED_TRACE(input);
    const core::ProcessResult r =
        run_quor_media({"caption-image", input, "--model", "openai/gpt-4o-mini"}, openai_env(server.base_url()));
    EXPECT_EQ(r.exit_code, 2);
    const std::vector<std::string> errors = error_lines(r);
    ASSERT_EQ(errors.size(), 1u) << r.err;
    EXPECT_TRUE(errors[0].starts_with("quor-media: error: caption-image takes an image; the input is ")) << errors[0];
  }
  EXPECT_EQ(server.server().request_count(), 0u);
}

}  // namespace
}  // namespace quor::cli
