// Small, real media made inside a test: images through libvips, audio through
// libsndfile (a 440 Hz sine tone), video through a GStreamer pipeline, speech
// through espeak-ng. Every maker returns the encoded file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quor/core/bytes.h"

namespace quor::testing {

// A colour gradient, so resizes and crops change the pixels.
core::Bytes make_png(int width, int height);
core::Bytes make_jpeg(int width, int height);

// A JPEG whose EXIF GPS tags, written by exiftool, place it at 10°30'36" S,
// 106°49'12" E (latitude -10.51). RuntimeError when exiftool fails.
core::Bytes make_gps_tagged_jpeg(int width, int height);
// The same in the format libvips writes for `suffix` (".png", ".webp",
// ".tif", ".heic", ".avif").
core::Bytes make_gps_tagged_image(int width, int height, const std::string& suffix);

// A PNG whose header claims width x height but whose pixel data is a token:
// enough for anything that reads only the header, and cheap at any size.
core::Bytes make_header_only_png(std::uint32_t width, std::uint32_t height);

// 16-bit PCM WAV, 16-bit FLAC, Ogg Vorbis and MPEG Layer III.
core::Bytes make_wav(double seconds = 1.0, int rate = 16000, int channels = 1);
core::Bytes make_flac(double seconds = 1.0, int rate = 16000, int channels = 1);
core::Bytes make_ogg(double seconds = 1.0, int rate = 16000, int channels = 1);
core::Bytes make_mp3(double seconds = 1.0, int rate = 16000, int channels = 1);

// H.264 (+ AAC) in MP4 and VP8 (+ Opus) in WebM, from videotestsrc and
// audiotestsrc. Raise RuntimeError when the pipeline fails.
core::Bytes make_video_mp4(double seconds = 1.0, int width = 64, int height = 48, int fps = 10,
                           bool with_audio = false);
core::Bytes make_video_webm(double seconds = 1.0, int width = 64, int height = 48, int fps = 10,
                            bool with_audio = false);

// AAC in MP4 without any video track (libmagic still types it video/mp4).
core::Bytes make_audio_mp4(double seconds = 1.0);

// make_video_mp4's H.264 video, videotestsrc's colour bars (which no turn
// maps onto themselves), carrying a display matrix as a phone writes it: the
// `rotate` stream tag (90, 180 or 270) muxed in by ffmpeg. RuntimeError when
// a tool fails.
core::Bytes make_rotated_video_mp4(int degrees, double seconds = 1.0, int width = 96, int height = 64, int fps = 10);

// make_video_mp4's video with audio, its header moved before its data by
// ffmpeg (-movflags +faststart), then cut to its first half: the header still
// tells `seconds`, the data holds about half of them. RuntimeError when a
// tool fails.
core::Bytes make_truncated_faststart_mp4(double seconds = 10.0, int width = 64, int height = 48, int fps = 10);

// make_video_mp4's video with audio, its header written after its data as
// mp4mux does, cut to its first half: no header at all is left. RuntimeError
// when the pipeline fails.
core::Bytes make_headerless_truncated_mp4(double seconds = 2.0, int width = 64, int height = 48, int fps = 10);

// VP8 video with two audio tracks (Opus, then Vorbis) and an SRT subtitle
// track, in Matroska.
core::Bytes make_video_mkv_multitrack(double seconds = 1.0);

// Two common inputs made by ffmpeg from its test pattern and a sine tone:
// VP8 video with Vorbis audio in WebM, and interlaced (top field first)
// MPEG-2 video with 5.1 AC-3 audio in MPEG-TS. RuntimeError when ffmpeg fails.
core::Bytes make_vp8_vorbis_webm(double seconds = 2.0, int width = 160, int height = 120, int fps = 10);
core::Bytes make_interlaced_mpeg2_ac3_ts(double seconds = 2.0, int width = 160, int height = 120, int fps = 25);

// `text` spoken by espeak-ng, as a WAV file (22050 Hz mono).
core::Bytes espeak_wav(std::string_view text);

// make_video_mp4's H.264 video with AAC audio that is espeak_wav(text)
// followed by silence, both `seconds` long. ValueError when the speech is
// longer; RuntimeError when a tool fails.
core::Bytes make_video_with_speech(std::string_view text, double seconds = 6.0, int width = 160, int height = 120,
                                   int fps = 10);

}  // namespace quor::testing
