#include "quor/testing/media_fixtures.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <sndfile.h>
#include <vips/vips8>

#include <gtest/gtest.h>

#include <string>

#include "quor/core/exceptions.h"
#include "quor/core/mime.h"
#include "quor/core/process.h"
#include "quor/core/tempfile.h"
#include "quor/testing/media_probe.h"

namespace quor::testing {
namespace {

std::string mime_of(const core::Bytes& data) { return core::detect_mime_type(data); }

struct AudioInfo {
  int rate = 0;
  int channels = 0;
  sf_count_t frames = 0;
  int major = 0;
  double peak = 0;
};

AudioInfo decode_audio(const core::Bytes& data) {
  core::TempFile file;
  file.write(data);
  SF_INFO info{};
  SNDFILE* sf = sf_open(file.path().c_str(), SFM_READ, &info);
  if (!sf) throw core::RuntimeError(sf_strerror(nullptr));
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_count_t got = sf_readf_float(sf, samples.data(), info.frames);
  sf_close(sf);
  AudioInfo out{info.samplerate, info.channels, got, info.format & SF_FORMAT_TYPEMASK};
  for (float s : samples) out.peak = std::max(out.peak, static_cast<double>(std::abs(s)));
  return out;
}

struct AudioCase {
  const char* name;
  core::Bytes (*make)(double, int, int);
  int major;
  const char* mime_prefix;
};

TEST(MediaFixturesTest, AudioDecodesWithTheRequestedShape) {
  const AudioCase cases[] = {
      {"wav", make_wav, SF_FORMAT_WAV, "audio/"},
      {"flac", make_flac, SF_FORMAT_FLAC, "audio/flac"},
      {"ogg", make_ogg, SF_FORMAT_OGG, "audio/ogg"},
      {"mp3", make_mp3, SF_FORMAT_MPEG, "audio/mpeg"},
  };
  for (const auto& c : cases) {
    core::Bytes data = c.make(0.5, 22050, 2);
    EXPECT_EQ(mime_of(data).rfind(c.mime_prefix, 0), 0u) << c.name << ": " << mime_of(data);
    AudioInfo info = decode_audio(data);
    EXPECT_EQ(info.major, c.major) << c.name;
    EXPECT_EQ(info.rate, 22050) << c.name;
    EXPECT_EQ(info.channels, 2) << c.name;
    EXPECT_NEAR(static_cast<double>(info.frames), 11025, 64) << c.name;
    EXPECT_NEAR(info.peak, 0.5, 0.05) << c.name;  // a tone, not silence
  }
  EXPECT_EQ(decode_audio(make_wav()).frames, 16000);
  EXPECT_THROW(make_wav(0), core::ValueError);
  EXPECT_THROW(make_flac(1, 0), core::ValueError);
}

TEST(MediaFixturesTest, ImagesDecodeWithTheRequestedSize) {
  core::Bytes png = make_png(40, 30);
  core::Bytes jpeg = make_jpeg(33, 17);
  EXPECT_EQ(mime_of(png), "image/png");
  EXPECT_EQ(mime_of(jpeg), "image/jpeg");
  vips::VImage a = vips::VImage::new_from_buffer(png.data(), png.size(), "");
  vips::VImage b = vips::VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
  EXPECT_EQ(a.width(), 40);
  EXPECT_EQ(a.height(), 30);
  EXPECT_EQ(a.bands(), 3);
  EXPECT_EQ(b.width(), 33);
  EXPECT_EQ(b.height(), 17);
  EXPECT_GT(a.deviate(), 10.0);  // a gradient, not a flat colour
  EXPECT_THROW(make_png(0, 10), core::ValueError);
}

struct VideoProbe {
  double seconds = 0;
  int width = 0;
  int height = 0;
  int video_streams = 0;
  int audio_streams = 0;
};

VideoProbe discover(const core::Bytes& data, const char* suffix) {
  core::TempFile file(suffix);
  file.write(data);
  GError* error = nullptr;
  GstDiscoverer* discoverer = gst_discoverer_new(30 * GST_SECOND, &error);
  EXPECT_NE(discoverer, nullptr);
  gchar* uri = gst_filename_to_uri(file.path().c_str(), nullptr);
  GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &error);
  g_free(uri);
  VideoProbe probe;
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  if (info) {
    probe.seconds = static_cast<double>(gst_discoverer_info_get_duration(info)) / GST_SECOND;
    GList* videos = gst_discoverer_info_get_video_streams(info);
    GList* audios = gst_discoverer_info_get_audio_streams(info);
    probe.video_streams = static_cast<int>(g_list_length(videos));
    probe.audio_streams = static_cast<int>(g_list_length(audios));
    if (videos) {
      auto* v = GST_DISCOVERER_VIDEO_INFO(videos->data);
      probe.width = static_cast<int>(gst_discoverer_video_info_get_width(v));
      probe.height = static_cast<int>(gst_discoverer_video_info_get_height(v));
    }
    gst_discoverer_stream_info_list_free(videos);
    gst_discoverer_stream_info_list_free(audios);
    gst_discoverer_info_unref(info);
  }
  g_object_unref(discoverer);
  return probe;
}

struct VideoCase {
  const char* suffix;
  core::Bytes (*make)(double, int, int, int, bool);
  const char* mime;
};

TEST(MediaFixturesTest, VideosHaveTheirStreamsSizeAndLength) {
  const VideoCase cases[] = {{".mp4", make_video_mp4, "video/mp4"}, {".webm", make_video_webm, "video/webm"}};
  for (const auto& c : cases) {
    for (bool with_audio : {false, true}) {
      core::Bytes data = c.make(1.5, 80, 60, 10, with_audio);
      EXPECT_EQ(mime_of(data), c.mime) << c.suffix;
      VideoProbe probe = discover(data, c.suffix);
      EXPECT_EQ(probe.video_streams, 1) << c.suffix;
      EXPECT_EQ(probe.audio_streams, with_audio ? 1 : 0) << c.suffix;
      EXPECT_EQ(probe.width, 80) << c.suffix;
      EXPECT_EQ(probe.height, 60) << c.suffix;
      EXPECT_NEAR(probe.seconds, 1.5, 0.15) << c.suffix << " audio=" << with_audio;
    }
  }
  EXPECT_THROW(make_video_mp4(1, 64, 48, 0), core::ValueError);
}

TEST(MediaFixturesTest, FfmpegMadeWebmAndTransportStream) {
  struct Case {
    core::Bytes data;
    std::string video, audio;
    int channels;
    double fps;
    bool interlaced;
  };
  const Case cases[] = {{make_vp8_vorbis_webm(1.5, 80, 60, 10), "vp8", "vorbis", 1, 10, false},
                        {make_interlaced_mpeg2_ac3_ts(1.5, 80, 60, 25), "mpeg2video", "ac3", 6, 25, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video);
    MediaProbe probe = probe_media(c.data);
    EXPECT_EQ(probe.first("video").codec, c.video);
    EXPECT_EQ(probe.first("video").width, 80);
    EXPECT_NEAR(probe.first("video").fps, c.fps, 0.01);
    EXPECT_EQ(probe.first("video").interlaced, c.interlaced);
    EXPECT_EQ(probe.first("audio").codec, c.audio);
    EXPECT_EQ(probe.first("audio").channels, c.channels);
    EXPECT_NEAR(probe.duration, 1.5, 0.2);
  }
  EXPECT_TRUE(mime_of(cases[1].data).starts_with("video/")) << mime_of(cases[1].data);
}

TEST(MediaFixturesTest, AudioOnlyMp4AndRotatedVideo) {
  core::Bytes audio = make_audio_mp4(1.0);
  EXPECT_EQ(mime_of(audio), "video/mp4");
  MediaProbe a = probe_media(audio);
  EXPECT_EQ(a.count("video"), 0);
  EXPECT_EQ(a.first("audio").codec, "aac");
  EXPECT_NEAR(a.duration, 1.0, 0.15);

  // ffprobe reports the matrix as a counter-clockwise turn, so a 90-degree
  // tag reads as -90 and 270 as 90.
  for (const auto& [degrees, shown] : std::vector<std::pair<int, double>>{{90, -90}, {180, 180}, {270, 90}}) {
    SCOPED_TRACE(degrees);
    core::Bytes turned = make_rotated_video_mp4(degrees, 1.0, 96, 64, 10);
    EXPECT_EQ(mime_of(turned), "video/mp4");
    const ProbedStream v = probe_media(turned).first("video");
    EXPECT_EQ(v.width, 96);
    EXPECT_EQ(v.height, 64);
    ASSERT_TRUE(v.rotation);
    EXPECT_NEAR(std::abs(*v.rotation), std::abs(shown), 0.01);
    GreyFrame upright = ffmpeg_grey_frame(turned);
    EXPECT_EQ(upright.width, degrees == 180 ? 96 : 64);
    EXPECT_EQ(upright.height, degrees == 180 ? 64 : 96);
  }
  EXPECT_FALSE(probe_media(make_video_mp4(1.0)).first("video").rotation);
  EXPECT_THROW(make_rotated_video_mp4(45), core::ValueError);
}

TEST(MediaFixturesTest, EspeakSpeaksTheText) {
  core::Bytes shortest = espeak_wav("hi");
  core::Bytes longer = espeak_wav("-v this text starts like an option and is read aloud all the same");
  AudioInfo a = decode_audio(shortest);
  AudioInfo b = decode_audio(longer);
  EXPECT_EQ(a.major, SF_FORMAT_WAV);
  EXPECT_EQ(a.rate, 22050);
  EXPECT_EQ(a.channels, 1);
  EXPECT_GT(a.peak, 0.05);
  EXPECT_GT(b.frames, 4 * a.frames);
}

TEST(MediaFixturesTest, SpeechVideoCarriesTheSpokenTextPaddedToItsLength) {
  const core::Bytes video = make_video_with_speech("hello there, this is a test", 4.0);
  EXPECT_EQ(mime_of(video), "video/mp4");
  const MediaProbe probe = probe_media(video);
  EXPECT_EQ(probe.first("video").codec, "h264");
  EXPECT_EQ(probe.first("audio").codec, "aac");
  EXPECT_NEAR(probe.duration, 4.0, 0.15);

  core::TempFile in(".mp4");
  in.write(video);
  core::TempFile out(".wav");
  const core::ProcessResult r = core::run_process(
      {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", in.path(), "-vn", out.path()}, {.timeout_seconds = 120});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const AudioInfo audio = decode_audio(out.read());
  EXPECT_NEAR(static_cast<double>(audio.frames) / audio.rate, 4.0, 0.15);
  EXPECT_GT(audio.peak, 0.05);

  EXPECT_THROW(make_video_with_speech("this sentence takes longer than half a second to say", 0.5), core::ValueError);
}

}  // namespace
}  // namespace quor::testing
