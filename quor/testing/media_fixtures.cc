#include "quor/testing/media_fixtures.h"

#include <gst/gst.h>
#include <sndfile.h>
#include <vips/vips8>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/process.h"
#include "quor/core/tempfile.h"
#include "quor/testing/ffmpeg_peer.h"

namespace quor::testing {
namespace {

void check_size(double seconds, int a, int b, int c) {
  if (!(seconds > 0) || a <= 0 || b <= 0 || c <= 0)
    throw core::ValueError("media fixture sizes must be positive");
}

void init_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("quor_testing") != 0) throw core::RuntimeError("libvips could not be initialised");
  });
}

void init_gstreamer() {
  static std::once_flag once;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      std::string message = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      throw core::RuntimeError("GStreamer could not be initialised: " + message);
    }
  });
}

core::Bytes encode_image(int width, int height, const char* suffix) {
  if (width <= 0 || height <= 0) throw core::ValueError("image sizes must be positive");
  init_vips();
  vips::VImage xy = vips::VImage::xyz(width, height);
  vips::VImage r = xy[0] * (255.0 / std::max(width - 1, 1));
  vips::VImage g = xy[1] * (255.0 / std::max(height - 1, 1));
  vips::VImage b = (xy[0] + xy[1]) * (255.0 / std::max(width + height - 2, 1));
  vips::VImage rgb = vips::VImage::bandjoin({r, g, b})
                         .cast(VIPS_FORMAT_UCHAR)
                         .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  void* buffer = nullptr;
  std::size_t size = 0;
  rgb.write_to_buffer(suffix, &buffer, &size);
  core::Bytes out(buffer, size);
  g_free(buffer);
  return out;
}

// Interleaved float samples written by libsndfile in `format`.
core::Bytes encode_samples(const std::vector<float>& samples, int rate, int channels, int format) {
  core::TempFile file(".audio");
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* sf = sf_open(file.path().c_str(), SFM_WRITE, &info);
  if (!sf) throw core::RuntimeError(fmt::format("libsndfile cannot write this format: {}", sf_strerror(nullptr)));
  const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels));
  sf_count_t written = sf_writef_float(sf, samples.data(), frames);
  int close_rc = sf_close(sf);
  if (written != frames || close_rc != 0) throw core::RuntimeError("libsndfile failed to write the samples");
  return file.read();
}

core::Bytes encode_tone(double seconds, int rate, int channels, int format) {
  check_size(seconds, rate, channels, 1);
  auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
  std::vector<float> samples(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i) {
    float v = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
    for (int c = 0; c < channels; ++c) samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v;
  }
  return encode_samples(samples, rate, channels, format);
}

struct GstUnref {
  void operator()(gpointer p) const noexcept { gst_object_unref(p); }
};

const char* first_available(std::initializer_list<const char*> factories) {
  for (const char* name : factories) {
    if (GstElementFactory* f = gst_element_factory_find(name)) {
      gst_object_unref(f);
      return name;
    }
  }
  throw core::RuntimeError(fmt::format("no GStreamer element among: {}", fmt::join(factories, ", ")));
}

// Runs `description` (which names its file sink "sink") to end of stream,
// allowing 120 s plus two seconds per second of media: long media made on a
// loaded machine (the benchmarks' ten minutes of 720p) takes more than 120 s.
core::Bytes run_pipeline(const std::string& description, const char* suffix, double media_seconds) {
  const long limit = 120 + std::lround(2 * media_seconds);
  init_gstreamer();
  core::TempFile file(suffix);
  GError* error = nullptr;
  GstElement* raw = gst_parse_launch(description.c_str(), &error);
  if (error) {
    std::string message = error->message;
    g_error_free(error);
    if (raw) gst_object_unref(raw);
    throw core::RuntimeError("GStreamer pipeline could not be built: " + message);
  }
  std::unique_ptr<GstElement, GstUnref> pipeline(raw);
  std::unique_ptr<GstElement, GstUnref> sink(gst_bin_get_by_name(GST_BIN(raw), "sink"));
  g_object_set(sink.get(), "location", file.path().c_str(), nullptr);

  std::string failure;
  if (gst_element_set_state(raw, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    failure = "the pipeline did not start";
  } else {
    std::unique_ptr<GstBus, GstUnref> bus(gst_element_get_bus(raw));
    GstMessage* msg = gst_bus_timed_pop_filtered(bus.get(), limit * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!msg) {
      failure = fmt::format("the pipeline did not finish in {} s", limit);
    } else {
      if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        failure = err ? err->message : "unknown error";
        if (err) g_error_free(err);
      }
      gst_message_unref(msg);
    }
  }
  gst_element_set_state(raw, GST_STATE_NULL);
  if (!failure.empty()) throw core::RuntimeError("GStreamer pipeline failed: " + failure);
  return file.read();
}

std::string video_branch(double seconds, int width, int height, int fps, const std::string& encoder) {
  long frames = std::max(1L, std::lround(seconds * fps));
  return fmt::format(
      "videotestsrc num-buffers={} ! video/x-raw,width={},height={},framerate={}/1 ! videoconvert ! "
      "video/x-raw,format=I420 ! {} ! ",
      frames, width, height, fps, encoder);
}

// Buffers of 0.1 s, so the audio lasts as long as the video.
std::string audio_branch(double seconds, int rate, const std::string& encoder) {
  long buffers = std::max(1L, std::lround(seconds * 10));
  return fmt::format(
      "audiotestsrc num-buffers={} samplesperbuffer={} ! audio/x-raw,rate={},channels=2 ! audioconvert ! "
      "audioresample ! {} ! mux.",
      buffers, rate / 10, rate, encoder);
}

std::string h264_encoder() {
  std::string h264 = first_available({"x264enc", "openh264enc"});
  if (h264 == "x264enc") h264 += " speed-preset=ultrafast key-int-max=10";
  return h264;
}

std::string aac_encoder() { return std::string(first_available({"avenc_aac", "voaacenc"})) + " ! aacparse"; }

}  // namespace

core::Bytes make_png(int width, int height) { return encode_image(width, height, ".png"); }

core::Bytes make_jpeg(int width, int height) { return encode_image(width, height, ".jpg"); }

core::Bytes make_gps_tagged_image(int width, int height, const std::string& suffix) {
  core::TempFile file(suffix);
  file.write(encode_image(width, height, suffix.c_str()));
  const core::ProcessResult tagged =
      core::run_process({"exiftool", "-q", "-overwrite_original", "-GPSLatitude=10 30 36", "-GPSLatitudeRef=S",
                         "-GPSLongitude=106 49 12", "-GPSLongitudeRef=E", "--", file.path()},
                        {.timeout_seconds = 120});
  if (tagged.exit_code != 0) throw core::RuntimeError("exiftool could not tag the " + suffix + " image: " + tagged.err);
  return file.read();
}

core::Bytes make_gps_tagged_jpeg(int width, int height) { return make_gps_tagged_image(width, height, ".jpg"); }

core::Bytes make_wav(double seconds, int rate, int channels) {
  return encode_tone(seconds, rate, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

core::Bytes make_flac(double seconds, int rate, int channels) {
  return encode_tone(seconds, rate, channels, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
}

core::Bytes make_ogg(double seconds, int rate, int channels) {
  return encode_tone(seconds, rate, channels, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
}

core::Bytes make_mp3(double seconds, int rate, int channels) {
  return encode_tone(seconds, rate, channels, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
}

core::Bytes make_video_mp4(double seconds, int width, int height, int fps, bool with_audio) {
  check_size(seconds, width, height, fps);
  init_gstreamer();
  std::string description = video_branch(seconds, width, height, fps, h264_encoder()) +
                            "h264parse ! mp4mux name=mux ! filesink name=sink";
  if (with_audio) description += " " + audio_branch(seconds, 44100, aac_encoder());
  return run_pipeline(description, ".mp4", seconds);
}

core::Bytes make_audio_mp4(double seconds) {
  check_size(seconds, 1, 1, 1);
  init_gstreamer();
  return run_pipeline("mp4mux name=mux ! filesink name=sink " + audio_branch(seconds, 44100, aac_encoder()), ".mp4",
                      seconds);
}

core::Bytes make_rotated_video_mp4(int degrees, double seconds, int width, int height, int fps) {
  if (degrees != 90 && degrees != 180 && degrees != 270) throw core::ValueError("a turn is 90, 180 or 270 degrees");
  core::TempFile plain(".mp4");
  plain.write(make_video_mp4(seconds, width, height, fps, false));
  return run_ffmpeg({"-i", plain.path(), "-c", "copy", "-metadata:s:v:0", fmt::format("rotate={}", degrees)}, ".mp4");
}

core::Bytes make_truncated_faststart_mp4(double seconds, int width, int height, int fps) {
  core::TempFile plain(".mp4");
  plain.write(make_video_mp4(seconds, width, height, fps, true));
  const core::Bytes whole = run_ffmpeg({"-i", plain.path(), "-c", "copy", "-movflags", "+faststart"}, ".mp4");
  return whole.slice(0, whole.size() / 2);
}

core::Bytes make_headerless_truncated_mp4(double seconds, int width, int height, int fps) {
  const core::Bytes whole = make_video_mp4(seconds, width, height, fps, true);
  return whole.slice(0, whole.size() / 2);
}

core::Bytes make_video_webm(double seconds, int width, int height, int fps, bool with_audio) {
  check_size(seconds, width, height, fps);
  init_gstreamer();
  std::string description = video_branch(seconds, width, height, fps, "vp8enc deadline=1 keyframe-max-dist=10") +
                            "webmmux name=mux ! filesink name=sink";
  if (with_audio) description += " " + audio_branch(seconds, 48000, "opusenc");
  return run_pipeline(description, ".webm", seconds);
}

core::Bytes make_video_mkv_multitrack(double seconds) {
  check_size(seconds, 1, 1, 1);
  init_gstreamer();
  core::TempFile subtitles(".srt");
  subtitles.write(core::Bytes::from_view("1\n00:00:00,000 --> 00:00:00,500\nhello\n\n"));
  std::string description = video_branch(seconds, 64, 48, 10, "vp8enc deadline=1 keyframe-max-dist=10") +
                            "matroskamux name=mux ! filesink name=sink " +
                            audio_branch(seconds, 48000, "opusenc") + " " + audio_branch(seconds, 48000, "vorbisenc") +
                            fmt::format(" filesrc location={} ! subparse ! text/x-raw,format=utf8 ! mux.",
                                        subtitles.path());
  return run_pipeline(description, ".mkv", seconds);
}

namespace {

std::vector<std::string> ffmpeg_test_sources(double seconds, int width, int height, int fps) {
  check_size(seconds, width, height, fps);
  return {"-f", "lavfi", "-i", fmt::format("testsrc=duration={}:size={}x{}:rate={}", seconds, width, height, fps),
          "-f", "lavfi", "-i", fmt::format("sine=duration={}", seconds)};
}

}  // namespace

core::Bytes make_vp8_vorbis_webm(double seconds, int width, int height, int fps) {
  std::vector<std::string> args = ffmpeg_test_sources(seconds, width, height, fps);
  args.insert(args.end(), {"-c:v", "libvpx", "-c:a", "libvorbis"});
  return run_ffmpeg(args, ".webm");
}

core::Bytes make_interlaced_mpeg2_ac3_ts(double seconds, int width, int height, int fps) {
  std::vector<std::string> args = ffmpeg_test_sources(seconds, width, height, fps);
  args.insert(args.end(), {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-c:a", "ac3", "-ac", "6"});
  return run_ffmpeg(args, ".ts");
}

core::Bytes espeak_wav(std::string_view text) {
  core::TempFile file(".wav");
  // The text goes through stdin, so nothing in it can be read as an option.
  core::ProcessResult r = core::run_process({"espeak-ng", "-w", file.path(), "--stdin"},
                                            {.timeout_seconds = 60, .stdin_data = core::Bytes::from_view(text)});
  if (r.exit_code != 0) throw core::RuntimeError("espeak-ng failed: " + r.err);
  return file.read();
}

core::Bytes make_video_with_speech(std::string_view text, double seconds, int width, int height, int fps) {
  check_size(seconds, width, height, fps);
  core::TempFile speech(".wav");
  speech.write(espeak_wav(text));
  SF_INFO info{};
  SNDFILE* sf = sf_open(speech.path().c_str(), SFM_READ, &info);
  if (!sf) throw core::RuntimeError(fmt::format("libsndfile cannot read the speech: {}", sf_strerror(nullptr)));
  const auto frames = static_cast<std::size_t>(std::llround(seconds * info.samplerate));
  if (static_cast<std::size_t>(info.frames) > frames) {
    sf_close(sf);
    throw core::ValueError("the speech lasts longer than the video");
  }
  // Silence after the speech, so both tracks last `seconds`.
  std::vector<float> samples(frames * static_cast<std::size_t>(info.channels), 0.0f);
  const sf_count_t read = sf_readf_float(sf, samples.data(), info.frames);
  sf_close(sf);
  if (read != info.frames) throw core::RuntimeError("libsndfile failed to read the speech");
  speech.write(encode_samples(samples, info.samplerate, info.channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16));

  init_gstreamer();
  const std::string description =
      video_branch(seconds, width, height, fps, h264_encoder()) + "h264parse ! mp4mux name=mux ! filesink name=sink " +
      fmt::format("filesrc location={} ! wavparse ! audioconvert ! audioresample ! audio/x-raw,rate=44100 ! {} ! mux.",
                  speech.path(), aac_encoder());
  return run_pipeline(description, ".mp4", seconds);
}

namespace {

std::uint32_t crc32(std::string_view data) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string big_endian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(std::string_view type, std::string_view data) {
  const std::string body = std::string(type) + std::string(data);
  return big_endian32(static_cast<std::uint32_t>(data.size())) + body + big_endian32(crc32(body));
}

}  // namespace

core::Bytes make_header_only_png(std::uint32_t width, std::uint32_t height) {
  // 8-bit RGB; the IDAT holds an empty zlib stream.
  const std::string ihdr = big_endian32(width) + big_endian32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return core::Bytes(std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
                     png_chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + png_chunk("IEND", ""));
}

}  // namespace quor::testing
