#include "quor/multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/multimodal/exceptions/backend.h"
#include "quor/multimodal/media_toolkit/processor/backends/test_processor.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/gst_category_watch.h"
#include "quor/testing/gst_hidden_elements.h"
#include "quor/testing/gst_log_watch.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/media_probe.h"

namespace quor::multimodal::media_toolkit::processor::backends {
namespace {

namespace fs = std::filesystem;
using quor::testing::GstCategoryWatch;
using testing::TestGst;

std::unique_ptr<TestGst> make_processor(core::Mapping config = {}, bool video = true, bool audio = true) {
  return std::make_unique<TestGst>(
      core::Options{{"config", core::Value(config)}, {"enable_video", video}, {"enable_audio", audio}});
}

// A media file in a private folder, removed with it.
struct MediaFile {
  core::TempDir dir;
  std::string path;
  MediaFile(const core::Bytes& data, const std::string& name) : path((fs::path(dir.path()) / name).string()) {
    core::write_file(path, data);
  }
  std::string out(const std::string& name) const { return (fs::path(dir.path()) / name).string(); }
};

TEST(GstBaseConfigTest, DefaultsLaxTimeoutsAndUnknownKeys) {
  GstBaseConfig defaults = GstBaseConfig::model_validate(core::Value(core::Mapping{}));
  EXPECT_EQ(defaults.timeout, 300);
  EXPECT_TRUE(defaults.audio_passthrough);
  EXPECT_FALSE(defaults.video_encoder);
  EXPECT_FALSE(defaults.audio_encoder);
  for (core::Value t : {core::Value(), core::Value(0), core::Value(-5)}) {
    GstBaseConfig c = GstBaseConfig::model_validate(core::Value(core::Mapping{{"timeout", t}, {"colour", "red"}}));
    EXPECT_EQ(c.timeout, t.is_none() ? std::nullopt : std::optional<std::int64_t>(t.as_int()));
  }
  EXPECT_THROW(GstBaseConfig::model_validate(core::Value(core::Mapping{{"audio_passthrough", "yes"}})),
               core::ValidationError);
}

TEST(EncoderFormatInfoTest, EqualityAndHashGoByValue) {
  EncoderFormatInfo a{"x264enc", "mp4mux", "mp4", "video/mp4"}, b{"x264enc", "mp4mux", "mp4", "video/mp4"};
  EncoderFormatInfo c{"x264enc", "mp4mux", "mov", "video/mp4"};
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  std::unordered_set<EncoderFormatInfo> set{a, b, c};
  EXPECT_EQ(set.size(), 2u);
}

TEST(GstAvailabilityTest, ProbedTrueAndHiddenInTests) {
  EXPECT_TRUE(GST_AVAILABLE);
  core::ScopedUnavailablePackages hide({"gi"});
  EXPECT_FALSE(GST_AVAILABLE);
  try {
    make_processor();
    FAIL() << "constructed without GStreamer";
  } catch (const exceptions::MediaBackendUnavailableError& e) {
    EXPECT_NE(std::string(e.what()).find("GStreamer"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Install GStreamer and the required plugins."), std::string::npos);
  }
}

TEST(BaseGstreamerProcessorTest, ConstructionLogsTheCondaSwitchAndSelectsBothEncoders) {
  quor::testing::LogCapture logs("TestGst", core::INFO);
  auto p = make_processor();
  EXPECT_TRUE(logs.contains(core::INFO, "QUOR_CONFIGURE_CONDA_GST is set to: false"));
  ASSERT_TRUE(p->video_encoder_info());
  EXPECT_EQ(p->video_encoder_info()->encoder, "x264enc");
  ASSERT_TRUE(p->audio_encoder_info());
  EXPECT_EQ(p->audio_encoder_info()->encoder, "lamemp3enc");
  auto none = make_processor({}, false, false);
  EXPECT_FALSE(none->video_encoder_info());
  EXPECT_FALSE(none->audio_encoder_info());
  EXPECT_THROW(make_processor({{"timeout", "soon"}}), core::ValidationError);
  EXPECT_EQ(p->supported_mimetypes(), (std::vector<std::string>{"video/*", "audio/*"}));
}

struct SelectionCase {
  std::string name;
  std::set<std::string> registered;
  std::set<std::string> unusable;
  bool audio;
  std::optional<std::string> pin;
  std::string expected;  // encoder chosen, or the error text
  bool error = false;
};

TEST(BaseGstreamerProcessorTest, EncoderSelectionTable) {
  const std::string all_video = "['x264enc', 'nvh264enc', 'vaapih264enc', 'avenc_h264', 'avenc_mpeg4', 'avenc_mjpeg', 'avenc_prores']";
  const std::vector<SelectionCase> cases = {
      {"skips missing and unusable", {"nvh264enc", "avenc_h264"}, {"nvh264enc"}, false, {}, "avenc_h264"},
      {"video ignores muxers", {"x264enc"}, {}, false, {}, "x264enc"},
      {"audio needs the muxer", {"lamemp3enc", "wavenc"}, {}, true, {}, "wavenc"},
      {"pin case and blanks", {"x264enc"}, {}, false, "  X264Enc ", "x264enc"},
      {"pin skips the runtime probe", {"x264enc"}, {"x264enc"}, false, "x264enc", "x264enc"},
      {"pin outside the table", {"x264enc", "theoraenc"}, {}, false, "theoraenc",
       "Pinned video encoder 'theoraenc' has no known format mapping. Available encoders: " + all_video, true},
      {"unknown pin", {"x264enc"}, {}, false, "nope",
       "Pinned video encoder 'nope' is not available in the GStreamer registry. Please install the required plugin.",
       true},
      {"pinned row not registered", {}, {}, false, "avenc_h264",
       "Pinned video encoder 'avenc_h264' is not available in the GStreamer registry. Please install the required "
       "plugin.",
       true},
      {"pinned muxer missing", {"lamemp3enc"}, {}, true, "lamemp3enc",
       "Pinned audio encoder 'lamemp3enc' requires muxer 'id3mux' which is not available.", true},
      {"nothing fits", {}, {}, false, {},
       "No suitable video encoder found. Checked: " + all_video +
           ". Please ensure GStreamer plugins (good, bad, ugly) and gst-libav are installed.",
       true},
  };
  auto p = make_processor();
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    p->registered = c.registered;
    p->unusable = c.unusable;
    const FormatMap& table = c.audio ? BaseGstreamerProcessor::_AUDIO_FORMAT_MAP : BaseGstreamerProcessor::_VIDEO_FORMAT_MAP;
    try {
      EncoderFormatInfo info = p->_select_encoder(table, c.pin, c.audio ? "audio" : "video", c.audio);
      EXPECT_FALSE(c.error);
      EXPECT_EQ(info.encoder, c.expected);
      if (c.expected == "avenc_h264") {
        EXPECT_EQ(info, (EncoderFormatInfo{"avenc_h264", "mp4mux", "mp4", "video/mp4"}));
      }
      if (c.expected == "wavenc") {
        EXPECT_EQ(info, (EncoderFormatInfo{"wavenc", "wavenc", "wav", "audio/x-wav"}));
      }
    } catch (const core::RuntimeError& e) {
      EXPECT_TRUE(c.error);
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
  }
}

TEST(BaseGstreamerProcessorTest, TimeoutResolution) {
  auto p = make_processor({{"timeout", 42}});
  quor::testing::LogCapture logs("TestGst", core::WARNING);
  EXPECT_EQ(p->_resolve_pipeline_timeout(), 42);
  EXPECT_EQ(p->_resolve_pipeline_timeout(core::Value(7)), 7);
  for (core::Value bad : {core::Value(), core::Value(0), core::Value(-3), core::Value(2.5), core::Value("9")}) {
    logs.clear();
    EXPECT_EQ(p->_resolve_pipeline_timeout(bad), 300);
    EXPECT_EQ(logs.texts_at(core::WARNING),
              std::vector<std::string>{"Invalid timeout value (" + core::py_str(bad) + "), using default of 300 seconds."});
  }
  auto unset = make_processor({{"timeout", core::Value()}});
  EXPECT_EQ(unset->_resolve_pipeline_timeout(), 300);
}

struct ClipConfig : ProcessorProcessConfig {
  static constexpr std::string_view record_name = "ClipConfig";
  std::int64_t n = 0;
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("n", self.n);
  }
  static ClipConfig model_validate(const core::Value& input) { return core::record::validate<ClipConfig>(input); }
};

// A stricter record of the expected kind, and records of other lineages.
struct StricterClipConfig : ClipConfig {
  static constexpr std::string_view record_name = "StricterClipConfig";
};
struct OtherProcessConfig : ProcessorProcessConfig {
  static constexpr std::string_view record_name = "OtherProcessConfig";
};
struct UnrelatedProcessConfig {};

TEST(BaseGstreamerProcessorTest, ProcessConfigCoercion) {
  EXPECT_FALSE(BaseGstreamerProcessor::_coerce_process_config<ClipConfig>(core::Value()));
  EXPECT_EQ(BaseGstreamerProcessor::_coerce_process_config<ClipConfig>(core::Value(core::Mapping{{"n", 3}}))->n, 3);
  auto held = std::make_shared<ClipConfig>();
  held->n = 5;
  EXPECT_EQ(BaseGstreamerProcessor::_coerce_process_config<ClipConfig>(core::Value::object(held, "ClipConfig"))->n, 5);
  auto stricter = std::make_shared<StricterClipConfig>();
  stricter->n = 7;
  EXPECT_EQ(
      BaseGstreamerProcessor::_coerce_process_config<ClipConfig>(core::Value::object(stricter, "StricterClipConfig"))->n,
      7);
  const std::pair<core::Value, std::string> refused[] = {
      {core::Value::object(std::make_shared<OtherProcessConfig>(), "OtherProcessConfig"),
       "process_config must be a ClipConfig, dict, or None; got OtherProcessConfig (wrong subclass)."},
      {core::Value::object(std::make_shared<UnrelatedProcessConfig>(), "UnrelatedProcessConfig"),
       "process_config must be a ClipConfig, dict, or None; got UnrelatedProcessConfig."},
  };
  for (const auto& [given, message] : refused) {
    try {
      BaseGstreamerProcessor::_coerce_process_config<ClipConfig>(given);
      ADD_FAILURE() << message;
    } catch (const core::TypeError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  try {
    BaseGstreamerProcessor::_coerce_process_config<ClipConfig>(core::Value(4));
    FAIL();
  } catch (const core::TypeError& e) {
    EXPECT_EQ(std::string(e.what()), "process_config must be a ClipConfig, dict, or None; got int.");
  }
  try {
    BaseGstreamerProcessor::_coerce_process_config<ClipConfig>(
        core::Value::object(std::make_shared<ProcessorProcessConfig>(), "ProcessorProcessConfig"));
    FAIL();
  } catch (const core::TypeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "process_config must be a ClipConfig, dict, or None; got ProcessorProcessConfig (wrong subclass).");
  }
}

TEST(BaseGstreamerProcessorTest, InputTempfileNamesAndContents) {
  auto p = make_processor();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mp4", ".mp4"}, {".mkv", ".mkv"}, {"", ".tmp"}, {"tar.gz", ".tar.gz"},
      {"../../etc/x", ".tmp"}, {"a/b", ".tmp"}, {"..", ".tmp"}, {"abcdefghijklmnopq", ".tmp"}};
  for (const auto& [extension, suffix] : cases) {
    SCOPED_TRACE(extension);
    auto a = inference::Attachment::from_bytes(core::Bytes::from_view("media bytes"));
    a->extension = extension;
    auto [path, uid] = core::syncify(p->_write_input_tempfile(a));
    EXPECT_EQ(fs::path(path).parent_path(), fs::temp_directory_path());
    EXPECT_EQ(fs::path(path).filename().string(), "gst_in_" + uid + suffix);
    EXPECT_EQ(uid.size(), 8u);
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(core::read_file(path).str(), "media bytes");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    p->_cleanup({path});
    EXPECT_FALSE(fs::exists(path));
  }
  auto empty = inference::Attachment::from_bytes(core::Bytes());
  auto [p1, u1] = core::syncify(p->_write_input_tempfile(empty));
  auto [p2, u2] = core::syncify(p->_write_input_tempfile(empty));
  EXPECT_NE(p1, p2);
  EXPECT_EQ(fs::file_size(p1), 0u);
  p->_cleanup({p1, p2});
}

TEST(BaseGstreamerProcessorTest, AMissingTempFolderIsAnOSErrorNamingThePath) {
  core::TempDir root;
  const std::string missing = root.path() + "/gone";
  quor::testing::ScopedEnv env{{{"TMPDIR", missing}}};
  auto p = make_processor();
  p->planned_uids = {"0ddba11a"};
  auto a = inference::Attachment::from_bytes(core::Bytes::from_view("media bytes"));
  a->extension = "mp4";
  try {
    core::syncify(p->_write_input_tempfile(a));
    FAIL() << "wrote under a missing folder";
  } catch (const core::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + missing + "/gst_in_0ddba11a.mp4'");
  }
}

TEST(BaseGstreamerProcessorTest, PlantedInputNameIsNeverWrittenThrough) {
  auto p = make_processor();
  const std::string planted = (fs::temp_directory_path() / "gst_in_0badc0de.mp4").string();
  const std::string target = (fs::temp_directory_path() / "gst_victim_0badc0de").string();
  core::write_file(target, core::Bytes::from_view("precious"));
  fs::remove(planted);
  fs::create_symlink(target, planted);
  p->planned_uids = {"0badc0de", "0badc0df"};
  auto a = inference::Attachment::from_bytes(core::Bytes::from_view("new"));
  a->extension = "mp4";
  auto [path, uid] = core::syncify(p->_write_input_tempfile(a));
  EXPECT_EQ(uid, "0badc0df");
  EXPECT_EQ(core::read_file(target).str(), "precious");
  EXPECT_EQ(core::read_file(path).str(), "new");
  p->_cleanup({path});
  fs::remove(planted);
  fs::remove(target);
}

TEST(BaseGstreamerProcessorTest, FailedInputWriteRemovesThePartialFile) {
  auto p = make_processor();
  p->planned_uids = {"fee1900d"};
  auto a = inference::Attachment::from_bytes(core::Bytes(std::string(4 << 20, 'x')));
  a->extension = "bin";
  const std::string path = (fs::temp_directory_path() / "gst_in_fee1900d.bin").string();
  fs::remove(path);
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit low = old;
  low.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  EXPECT_THROW(core::syncify(p->_write_input_tempfile(a)), core::OSError);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(fs::exists(path));
}

// Descriptors of this process still open on `path` after its removal.
int open_on_removed(const std::string& path) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string() == path + " (deleted)") ++n;
  }
  return n;
}

TEST(BaseGstreamerProcessorTest, CleanupRemovesNamesAtOnceAndLetsGoOfTheFilesLater) {
  auto p = make_processor();
  core::TempDir dir;
  const std::vector<std::string> paths{dir.path() + "/in.mp4", dir.path() + "/out.wav"};
  for (const std::string& path : paths) core::write_file(path, core::Bytes(std::string(8 << 20, 'x')));
  p->_cleanup(paths);
  for (const std::string& path : paths) EXPECT_FALSE(fs::exists(path));
  // The worker pool closes what held the space; nothing stays open.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((open_on_removed(paths[0]) > 0 || open_on_removed(paths[1]) > 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(open_on_removed(paths[0]) + open_on_removed(paths[1]), 0);
}

TEST(BaseGstreamerProcessorTest, CleanupIsBestEffort) {
  auto p = make_processor();
  core::TempDir dir;
  const std::string file = dir.path() + "/a.bin", folder = dir.path() + "/sub", missing = dir.path() + "/none";
  core::write_file(file, core::Bytes::from_view("x"));
  fs::create_directory(folder);
  quor::testing::LogCapture logs("TestGst", core::DEBUG);
  p->_cleanup({});
  p->_cleanup({missing, folder, file});
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_directory(folder));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs.contains(core::WARNING, "Cleanup failed for '" + folder + "': "));
}

TEST(BaseGstreamerProcessorTest, MuxerAndOutputPathFollowTheVideoEncoder) {
  struct Case {
    std::optional<std::string> pin;
    std::string factory;
    std::string path;
  };
  const std::vector<Case> cases = {{std::nullopt, "mp4mux", "/t/gst.mp4/out.mp4"},
                                   {"x264enc", "mp4mux", "/t/gst.mp4/out.mp4"},
                                   {"avenc_prores", "qtmux", "/t/gst.mp4/out.mov"},
                                   {"avenc_mjpeg", "avimux", "/t/gst.mp4/out.avi"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factory);
    auto p = c.pin ? make_processor({{"video_encoder", *c.pin}}) : make_processor({}, false, true);
    auto [mux, path] = p->_make_muxer_and_output_path("/t/gst.mp4/out.mp4");
    ASSERT_TRUE(mux);
    EXPECT_EQ(std::string(GST_OBJECT_NAME(mux.get())), "mux");
    EXPECT_EQ(std::string(GST_OBJECT_NAME(gst_element_get_factory(mux.get()))), c.factory);
    EXPECT_EQ(path, c.path);
  }
}

// --- Real pipelines --------------------------------------------------------------------------

constexpr std::int64_t RUN_TIMEOUT = 240;

FileTranscodeOptions opts(VideoMode video, AudioMode audio) {
  FileTranscodeOptions o;
  o.video_mode = video;
  o.audio_mode = audio;
  return o;
}

TEST(FileTranscodeTest, DefaultsEncodeVideoAndPassAudioThrough) {
  auto p = make_processor({{"timeout", RUN_TIMEOUT}});
  MediaFile in(quor::testing::make_video_mp4(1.0, 64, 48, 10, true), "in.mp4");
  quor::testing::LogCapture logs("TestGst", core::DEBUG);
  auto [out, audio] = p->_run_file_transcode(in.path, in.out("out.mp4"));
  EXPECT_EQ(out, in.out("out.mp4"));
  EXPECT_FALSE(audio);
  auto probe = quor::testing::probe_media(core::read_file(out));
  EXPECT_EQ(probe.first("video").codec, "h264");
  EXPECT_EQ(probe.first("audio").codec, "aac");
  EXPECT_NEAR(probe.duration, 1.0, 0.3);
  EXPECT_TRUE(logs.contains(core::DEBUG, "Processing pad with caps: audio/mpeg"));
  EXPECT_TRUE(logs.contains(core::DEBUG, "Audio stream linked successfully (passthrough)."));
  EXPECT_TRUE(logs.contains(core::DEBUG, "Pipeline completed successfully (EOS received)."));
}

TEST(FileTranscodeTest, TargetFpsReencodeAndAviContainer) {
  MediaFile in(quor::testing::make_video_mp4(2.0, 64, 48, 10, true), "in.mp4");
  auto p = make_processor({{"timeout", RUN_TIMEOUT}});
  FileTranscodeOptions o = opts(VideoMode::ENCODE, AudioMode::REENCODE);
  o.target_fps = 2;
  quor::testing::LogCapture logs("TestGst", core::DEBUG);
  auto [out, audio] = p->_run_file_transcode(in.path, in.out("fps.mp4"), o);
  EXPECT_FALSE(audio);
  auto probe = quor::testing::probe_media(core::read_file(out));
  EXPECT_NEAR(probe.first("video").fps, 2.0, 0.01);
  EXPECT_EQ(probe.count("audio"), 1);
  EXPECT_TRUE(logs.contains(core::DEBUG, "Processing pad with caps: audio/x-raw"));
  EXPECT_TRUE(logs.contains(core::DEBUG, "Audio stream linked successfully (re-encoded)."));

  auto mjpeg = make_processor({{"timeout", RUN_TIMEOUT}, {"video_encoder", "avenc_mjpeg"}});
  auto [avi, _] = mjpeg->_run_file_transcode(in.path, in.out("clip.mp4"));
  EXPECT_EQ(avi, in.out("clip.avi"));
  EXPECT_FALSE(fs::exists(in.out("clip.mp4")));
  EXPECT_EQ(quor::testing::probe_media(core::read_file(avi)).first("video").codec, "mjpeg");
}

TEST(FileTranscodeTest, ExtractRecipes) {
  MediaFile in(quor::testing::make_video_mp4(1.0, 64, 48, 10, true), "in.mp4");
  struct Case {
    std::string pin;
    std::optional<std::string> muxer;
    std::string codec;
    std::optional<std::int64_t> channels = 1;
    int channels_out = 1;  // the source's 2 when none is asked for
  };
  for (const Case& c : std::vector<Case>{{"wavenc", std::nullopt, "pcm_"},
                                         {"lamemp3enc", std::nullopt, "mp3"},
                                         {"lamemp3enc", "matroskamux", "mp3"},
                                         {"wavenc", std::nullopt, "pcm_", std::nullopt, 2}}) {
    SCOPED_TRACE(c.pin + (c.channels ? "" : " rate only"));
    auto p = make_processor({{"timeout", RUN_TIMEOUT}, {"audio_encoder", c.pin}}, false, true);
    FileTranscodeOptions o = opts(VideoMode::DROP, AudioMode::EXTRACT);
    o.sample_rate = 16000;
    o.channels = c.channels;
    o.muxer_name = c.muxer;
    quor::testing::LogCapture logs("TestGst", core::DEBUG);
    GstCategoryWatch parser("h264parse");
    auto [out, audio] = p->_run_file_transcode(in.path, in.out("audio.out"), o);
    EXPECT_TRUE(audio);
    EXPECT_EQ(out, in.out("audio.out"));
    EXPECT_TRUE(logs.contains(core::DEBUG, "Pad linked to fakesink."));
    // Discarded video is neither decoded nor parsed.
    EXPECT_TRUE(logs.contains(core::DEBUG, "Processing pad with caps: video/x-h264"));
    EXPECT_FALSE(parser.seen());
    auto probe = quor::testing::probe_media(core::read_file(out));
    EXPECT_EQ(probe.count("video"), 0);
    EXPECT_TRUE(probe.first("audio").codec.starts_with(c.codec)) << probe.first("audio").codec;
    EXPECT_EQ(probe.first("audio").sample_rate, 16000);
    EXPECT_EQ(probe.first("audio").channels, c.channels_out);
    if (c.muxer) {
      EXPECT_NE(probe.format.find("matroska"), std::string::npos);
    }
  }
  // The watch does see the parser where video is decoded.
  GstCategoryWatch parser("h264parse");
  make_processor({{"timeout", RUN_TIMEOUT}})->_run_file_transcode(in.path, in.out("v.mp4"));
  EXPECT_TRUE(parser.seen());
}

TEST(FileTranscodeTest, TwoAudioTracksAndASubtitle) {
  MediaFile in(quor::testing::make_video_mkv_multitrack(1.0), "in.mkv");
  for (bool spoil : {false, true}) {
    SCOPED_TRACE(spoil);
    auto p = make_processor({{"timeout", RUN_TIMEOUT}, {"audio_encoder", "wavenc"}}, false, true);
    p->spoil_first_chain = spoil;
    quor::testing::LogCapture logs("TestGst", core::DEBUG);
    auto [out, audio] = p->_run_file_transcode(in.path, in.out("a.wav"), opts(VideoMode::DROP, AudioMode::EXTRACT));
    EXPECT_TRUE(audio);
    EXPECT_EQ(quor::testing::probe_media(core::read_file(out)).count("audio"), 1);
    EXPECT_TRUE(logs.contains(core::DEBUG, "Ignoring stream with caps: text/x-raw"));
    if (spoil) {
      EXPECT_TRUE(logs.contains(core::WARNING, "Failed to link a_resample \u2192 a_caps"));
    } else {
      EXPECT_TRUE(logs.contains(core::DEBUG, "Audio branch already linked, ignoring additional pad."));
    }
    EXPECT_EQ(logs.count(core::INFO), 1u);  // "Audio branch linked successfully."
  }
}

TEST(FileTranscodeTest, SeekClipsTheWindow) {
  MediaFile in(quor::testing::make_video_mp4(3.0, 64, 48, 10, true), "in.mp4");
  auto p = make_processor({{"timeout", RUN_TIMEOUT}});
  constexpr double INF = std::numeric_limits<double>::infinity();
  // An end past the media, however far, stops at its end; a start before it at its start.
  const struct {
    std::pair<double, double> window;
    const char* shown;
    double duration;
  } cases[] = {
      {{1.0, 2.0}, "[1.000s \u2013 2.000s]", 1.0},
      {{1.0, 1e10}, "[1.000s \u2013 10000000000.000s]", 2.0},
      {{1.0, INF}, "[1.000s \u2013 infs]", 2.0},
      {{-INF, 1.0}, "[-infs \u2013 1.000s]", 1.0},
  };
  quor::testing::GstLogWatch gst_log;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].shown);
    FileTranscodeOptions o;
    o.preserve_fps = true;
    o.seek = cases[i].window;
    quor::testing::LogCapture logs("TestGst", core::DEBUG);
    // 1759579576958933 s is 4608 ns past a multiple of 2^64 ns: wrapped
    // around, that time-out would end the wait at once.
    auto [out, _] = p->_run_file_transcode(in.path, in.out(fmt::format("clip{}.mp4", i)), o,
                                           core::Value(std::int64_t{1759579576958933}));
    EXPECT_TRUE(logs.contains(core::DEBUG, fmt::format("Seek applied: {}. Starting playback.", cases[i].shown)));
    auto probe = quor::testing::probe_media(core::read_file(out));
    EXPECT_NEAR(probe.duration, cases[i].duration, 0.15);
    EXPECT_NEAR(probe.first("video").fps, 10.0, 0.5);
  }
  EXPECT_EQ(gst_log.lines(), std::vector<std::string>{});
}

TEST(FileTranscodeTest, FailuresAreRuntimeErrors) {
  MediaFile noise(core::Bytes::from_view(std::string(4096, 'z')), "noise.mp4");
  MediaFile silent(quor::testing::make_video_mp4(1.0, 64, 48, 10, false), "silent.mp4");
  auto p = make_processor({{"timeout", RUN_TIMEOUT}});
  try {
    p->_run_file_transcode(noise.path, noise.out("o.mp4"));
    FAIL();
  } catch (const core::RuntimeError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("GStreamer pipeline failed: ")) << e.what();
    // GStreamer's debug text names the failing element by its path, which
    // begins with the pipeline the absent options name.
    EXPECT_NE(std::string(e.what()).find("/GstPipeline:transcoder/"), std::string::npos) << e.what();
  }
  try {
    p->_run_file_transcode(silent.path, silent.out("o.mp4"), opts(VideoMode::DROP, AudioMode::REENCODE));
    FAIL();
  } catch (const core::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Unsupported transcode combination: video_mode='drop'");
  }
  EXPECT_FALSE(fs::exists(silent.out("o.mp4")));
  FileTranscodeOptions no_time;
  no_time.seek = std::pair{std::numeric_limits<double>::quiet_NaN(), 1.0};
  try {
    p->_run_file_transcode(silent.path, silent.out("nan.mp4"), no_time);
    FAIL();
  } catch (const core::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "GStreamer seek to [nans \u2013 1.000s] failed.");
  }
  FileTranscodeOptions bad_muxer = opts(VideoMode::DROP, AudioMode::EXTRACT);
  bad_muxer.muxer_name = "nosuchmux";
  try {
    p->_run_file_transcode(silent.path, silent.out("o.mp3"), bad_muxer);
    FAIL();
  } catch (const core::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to create GStreamer element 'nosuchmux'. Please ensure GStreamer plugins are correctly installed.");
  }
  auto no_audio = make_processor({}, true, false);
  EXPECT_THROW(no_audio->_run_file_transcode(silent.path, silent.out("o.mp3"), opts(VideoMode::DROP, AudioMode::EXTRACT)),
               core::RuntimeError);
  // Without an audio track the extract muxer never ends its stream.
  try {
    p->_run_file_transcode(silent.path, silent.out("o.mp3"), opts(VideoMode::DROP, AudioMode::EXTRACT), core::Value(1));
    FAIL();
  } catch (const core::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "GStreamer pipeline timed out after 1 seconds. The input may be too long, corrupted, or the pipeline "
              "stalled.");
  }
}

int sink_pads(GstElement* element) { return static_cast<int>(element->numsinkpads); }
int children(GstElement* bin) { return static_cast<int>(GST_BIN(bin)->numchildren); }

TEST(CapsRoutingTest, FailedReencodeChainsAreRemovedAndReleaseTheMuxerPad) {
  // Constructed first: the first processor initialises GStreamer.
  auto wav = make_processor({{"audio_encoder", "wavenc"}}, false, true);
  auto mp3 = make_processor({{"audio_encoder", "lamemp3enc"}}, false, true);
  ElementRef pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("reencode"))));
  ElementRef mux = make_element("mp4mux", "mux");
  gst_bin_add(GST_BIN(pipeline.get()), mux.get());
  PadRef pad(GST_PAD(gst_object_ref_sink(gst_pad_new("audio", GST_PAD_SRC))));
  const std::string raw = "audio/x-raw, rate=(int)44100, channels=(int)2";
  quor::testing::LogCapture logs("TestGst", core::DEBUG);

  // WAV cannot go into MP4: the encoder does not link to the muxer.
  wav->_link_audio_pad(pad.get(), raw, mux.get(), pipeline.get());
  EXPECT_TRUE(logs.contains(core::WARNING, "Failed to link audio encoder to downstream element."));
  EXPECT_FALSE(logs.contains(core::DEBUG, "Audio stream linked successfully (re-encoded)."));
  EXPECT_EQ(children(pipeline.get()), 1);
  EXPECT_EQ(sink_pads(mux.get()), 0);

  // An already linked pad: the chain reached the muxer, so its pad is released.
  ElementRef other = make_element("fakesink");
  PadRef other_sink(gst_element_get_static_pad(other.get(), "sink"));
  ASSERT_EQ(gst_pad_link(pad.get(), other_sink.get()), GST_PAD_LINK_OK);
  mp3->_link_audio_pad(pad.get(), raw, mux.get(), pipeline.get());
  EXPECT_TRUE(logs.contains(core::WARNING, "Failed to link decodebin audio pad to queue."));
  EXPECT_EQ(children(pipeline.get()), 1);
  EXPECT_EQ(sink_pads(mux.get()), 0);
  gst_pad_unlink(pad.get(), other_sink.get());

  // An encoder its plugin no longer provides: neither chain adds anything.
  {
    quor::testing::ScopedHiddenElements hide({"lamemp3enc"});
    logs.clear();
    mp3->_link_audio_pad(pad.get(), raw, mux.get(), pipeline.get());
    EXPECT_FALSE(mp3->_build_audio_reencode_elements(16000, 1));
    EXPECT_EQ(logs.texts(), (std::vector<std::string>{"Failed to create one or more audio re-encode elements.",
                                                      "Failed to create one or more audio branch elements."}));
    EXPECT_EQ(children(pipeline.get()), 1);
  }
  EXPECT_TRUE(mp3->_build_audio_reencode_elements(std::nullopt, std::nullopt));

  // Compressed audio with re-encoding forced, or without passthrough, is ignored.
  logs.clear();
  mp3->_link_audio_pad(pad.get(), "audio/mpeg, mpegversion=(int)4", mux.get(), pipeline.get(), true);
  EXPECT_EQ(logs.texts(), std::vector<std::string>{"Ignoring unsupported audio caps: audio/mpeg, mpegversion=(int)4..."});
  EXPECT_EQ(children(pipeline.get()), 1);
}

TEST(CapsRoutingTest, AutoplugRule) {
  auto passthrough = make_processor();
  auto reencode = make_processor({{"audio_passthrough", false}});
  for (const char* text : {"audio/mpeg, mpegversion=(int)4", "audio/x-raw, rate=(int)44100", "video/x-h264",
                           "video/x-raw"}) {
    SCOPED_TRACE(text);
    CapsRef caps(gst_caps_from_string(text));
    const bool audio = std::string_view(text).starts_with("audio/");
    EXPECT_EQ(passthrough->_on_autoplug_continue(nullptr, nullptr, caps.get()), !audio);
    EXPECT_TRUE(reencode->_on_autoplug_continue(nullptr, nullptr, caps.get()));
  }
}

TEST(CapsRoutingTest, PadsAreRoutedOnceWhenTheirCapsArrive) {
  auto p = make_processor();
  ElementRef pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("routing"))));
  ElementRef head = make_element("queue", "v_queue");
  gst_bin_add(GST_BIN(pipeline.get()), head.get());
  PadRef first(GST_PAD(gst_object_ref_sink(gst_pad_new("first", GST_PAD_SRC))));
  PadRef second(GST_PAD(gst_object_ref_sink(gst_pad_new("second", GST_PAD_SRC))));
  quor::testing::LogCapture logs("TestGst", core::DEBUG);
  p->_handle_new_stream(first.get(), head.get(), nullptr, pipeline.get());
  EXPECT_FALSE(gst_pad_is_linked(first.get()));  // no caps yet
  gst_pad_set_active(first.get(), TRUE);
  gst_pad_push_event(first.get(), gst_event_new_stream_start("s"));
  CapsRef raw(gst_caps_from_string("video/x-raw, width=(int)64"));
  gst_pad_push_event(first.get(), gst_event_new_caps(raw.get()));
  EXPECT_TRUE(gst_pad_is_linked(first.get()));
  EXPECT_TRUE(logs.contains(core::DEBUG, "Video stream linked successfully."));
  p->_link_pad_by_caps(second.get(), raw.get(), head.get(), nullptr, pipeline.get());
  EXPECT_TRUE(logs.contains(core::DEBUG, "Video pad already linked, skipping."));
  EXPECT_FALSE(gst_pad_is_linked(second.get()));

  const std::string long_caps = "video/x-h264, stream-format=(string)avc, alignment=(string)au, level=(string)3.1, "
                                "profile=(string)high, width=(int)1280, height=(int)720";
  CapsRef h264(gst_caps_from_string(long_caps.c_str()));
  const std::string text = caps_to_string(h264.get());
  logs.clear();
  p->_link_pad_by_caps(second.get(), h264.get(), head.get(), nullptr, pipeline.get());
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{"Processing pad with caps: " + text.substr(0, 100) + "...",
                                                    "Ignoring stream with caps: " + text.substr(0, 50) + "..."}));
  gst_pad_set_active(first.get(), FALSE);
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit::processor::backends
