#include "quor/multimodal/utils/audio_to_text_utils.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/multimodal/utils/sndfile_memory.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::utils {
namespace {

using core::Bytes;
using detail::SndfileReader;
using detail::SndfileWriter;

constexpr const char* kLogger = "quor_multimodal.utils.audio_to_text_utils";

// Encodes interleaved samples with libsndfile so tests control every value.
Bytes encode(int format, int channels, int rate, const std::vector<double>& samples) {
  SndfileWriter writer(format, channels, rate);
  writer.write_frames(samples.data(), static_cast<sf_count_t>(samples.size() / channels));
  return writer.finish();
}

Bytes tone(int format, int channels = 1, int rate = 8000, int frames = 8000) {
  std::vector<double> samples(static_cast<std::size_t>(frames * channels));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples[static_cast<std::size_t>(i * channels + c)] = 0.4 * std::sin(2 * M_PI * 440 * i / rate);
  return encode(format, channels, rate, samples);
}

std::vector<double> decode_all(const Bytes& data) {
  SndfileReader reader(data);
  std::vector<double> out(static_cast<std::size_t>(reader.info().frames * reader.info().channels));
  sf_count_t n = reader.read_frames(out.data(), reader.info().frames);
  out.resize(static_cast<std::size_t>(n * reader.info().channels));
  return out;
}

const Bytes kNotAudio = Bytes(std::string("definitely not a sound file, just text bytes"));

struct FormatCase {
  const char* name;
  int format;
  const char* label;
};

class DetectFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DetectFormatTest, LabelsEachContainerAndValidatesIt) {
  Bytes audio = tone(GetParam().format, 2, 16000, 4000);
  EXPECT_EQ(detect_audio_format(audio), std::optional<std::string>(GetParam().label));
  EXPECT_TRUE(is_binary_data_audio(audio));
}

INSTANTIATE_TEST_SUITE_P(
    Containers, DetectFormatTest,
    ::testing::Values(FormatCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav"},
                      FormatCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac"},
                      FormatCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "ogg"},
                      FormatCase{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioFormatTest, NotAudioIsAbsentWithDebugLineButDurationAndConversionRaise) {
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(detect_audio_format(kNotAudio), std::nullopt);
  EXPECT_TRUE(logs.contains("Failed to detect audio format with error: "));
  EXPECT_FALSE(is_binary_data_audio(kNotAudio));
  EXPECT_FALSE(is_binary_data_audio(Bytes()));
  EXPECT_THROW(get_audio_duration(kNotAudio), std::exception);
  EXPECT_THROW(convert_audio_to_mono_flac(kNotAudio), std::exception);
  EXPECT_TRUE(logs.contains("Converting audio to mono FLAC format"));
  EXPECT_FALSE(logs.contains("Successfully converted audio to mono FLAC format"));
}

TEST(AudioFormatTest, TruncatedAudioOpensButDoesNotValidate) {
  Bytes flac = tone(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, 40000);
  Bytes cut = flac.slice(0, flac.size() / 2);
  EXPECT_EQ(detect_audio_format(cut), std::optional<std::string>("flac"));
  EXPECT_FALSE(is_binary_data_audio(cut));
}

TEST(AudioFormatTest, DurationIsFramesOverRate) {
  EXPECT_DOUBLE_EQ(get_audio_duration(tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 16000)), 2.0);
  EXPECT_DOUBLE_EQ(get_audio_duration(encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, {0.1})), 0.000125);
}

TEST(AudioFormatTest, MonoFlacAveragesChannelsAt24Bits) {
  Bytes stereo = encode(SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 22050, {0.5, -0.5, 0.25, 0.75, -1.0, -0.5});
  Bytes flac = convert_audio_to_mono_flac(stereo);
  SndfileReader reader(flac);
  EXPECT_EQ(reader.info().format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  EXPECT_EQ(reader.info().channels, 1);
  EXPECT_EQ(reader.info().samplerate, 22050);
  std::vector<double> mono = decode_all(flac);
  ASSERT_EQ(mono.size(), 3u);
  EXPECT_NEAR(mono[0], 0.0, 1e-6);
  EXPECT_NEAR(mono[1], 0.5, 1e-6);
  EXPECT_NEAR(mono[2], -0.75, 1e-6);
}

TEST(AudioFormatTest, MonoInputKeepsSamplesAndLoudInputSaturates) {
  Bytes mono_in = encode(SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 8000, {0.125, -0.3, 1.5, -2.0});
  std::vector<double> out = decode_all(convert_audio_to_mono_flac(mono_in));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_NEAR(out[0], 0.125, 1e-6);
  EXPECT_NEAR(out[1], -0.3, 1e-6);
  // Out-of-range floats clip to full scale instead of wrapping to the other sign.
  EXPECT_GT(out[2], 0.99);
  EXPECT_LT(out[3], -0.99);
}

TEST(AudioFormatTest, LongInputSpanningManyChunksKeepsEveryFrame) {
  Bytes stereo = tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 100000);
  Bytes flac = convert_audio_to_mono_flac(stereo);
  EXPECT_DOUBLE_EQ(get_audio_duration(flac), 100000.0 / 44100.0);
}

TEST(AudioFormatTest, MissingAudioExtraIsAnImportErrorOrFalse) {
  core::ScopedUnavailablePackages missing({std::string(SOUNDFILE_MODULE)});
  testing::LogCapture logs(kLogger);
  Bytes wav = tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_FALSE(is_binary_data_audio(wav));
  EXPECT_TRUE(logs.contains("Audio validation unavailable because optional dependency is missing: "));
  EXPECT_EQ(detect_audio_format(wav), std::nullopt);
  try {
    get_audio_duration(wav);
    FAIL() << "expected ImportError";
  } catch (const core::ImportError& e) {
    EXPECT_EQ(e.extra(), "audio");
  }
  EXPECT_THROW(convert_audio_to_mono_flac(wav), core::ImportError);
}

TEST(AudioFormatNamesTest, NormalizeFoldsAliasesOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MPEG", "mp3"}, {"oGa", "ogg"}, {"WAV", "wav"}, {"m4a", "m4a"}, {".mp3", ".mp3"}, {" wav", " wav"},
      {"FLÄC", "fläc"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_audio_format(in), out) << in;
}

TEST(AudioFormatNamesTest, InferFromPathUsesLastComponentsLastExtension) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/data/Interview.MPEG", "mp3"}, {"   clip.oga\n", "ogg"},     {"archive.tar.gz", "gz"},
      {"dir/sound.wav/", "wav"},       {"dir/sound.wav/.", "wav"},  {"noextension", std::nullopt},
      {".flac", std::nullopt},         {"ends.", std::nullopt},     {"old.takes/recording", std::nullopt},
      {"", std::nullopt},              {"   ", std::nullopt},       {"/", std::nullopt}};
  for (const auto& [in, out] : cases) EXPECT_EQ(infer_audio_format_from_path(in), out) << core::py_repr(in);
}

TEST(YoutubeUrlTest, RecognisesTheWholeTextOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://www.youtube.com/watch?v=abc", true},
      {"http://youtu.be/abc", true},
      {"youtube.com", true},
      {"M.YOUTUBE.COM/watch?v=x", true},
      {"https://youtu.be/abc\n", true},
      {"www.youtu.be/", true},
      {"https://music.youtube.com/watch?v=x", false},
      {"https://youtube.com:443/watch", false},
      {"https://youtube.com?v=x", false},
      {"ftp://youtube.com/x", false},
      {"  https://youtube.com/x", false},
      {"https://youtube.com/a\nb", false},
      {"https://youtube.com/a\n\n", false},
      {"https://notyoutube.com/x", false},
      {"https://youtubexcom/x", false},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(is_youtube_url(in), expected) << core::py_repr(in);
}

}  // namespace
}  // namespace quor::multimodal::utils
