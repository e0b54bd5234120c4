#include "quor/testing/media_probe.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/utils/av_memory_input.h"
#include "quor/testing/ffmpeg_peer.h"

namespace quor::testing {

int MediaProbe::count(const std::string& kind) const {
  return static_cast<int>(std::count_if(streams.begin(), streams.end(), [&](const ProbedStream& s) { return s.kind == kind; }));
}

const ProbedStream& MediaProbe::first(const std::string& kind) const {
  for (const ProbedStream& s : streams)
    if (s.kind == kind) return s;
  throw core::RuntimeError("no " + kind + " stream");
}

MediaProbe probe_media(const core::Bytes& data) {
  auto input = multimodal::utils::AvMemoryInput::open(data);
  if (!input) throw core::RuntimeError("not a media file libavformat recognises");
  input->find_stream_info();
  const AVFormatContext* ctx = input->context();
  MediaProbe probe;
  probe.format = ctx->iformat ? ctx->iformat->name : "";
  if (ctx->duration > 0) probe.duration = static_cast<double>(ctx->duration) / AV_TIME_BASE;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    const AVCodecParameters* par = st->codecpar;
    ProbedStream s;
    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO: s.kind = "video"; break;
      case AVMEDIA_TYPE_AUDIO: s.kind = "audio"; break;
      case AVMEDIA_TYPE_SUBTITLE: s.kind = "subtitle"; break;
      case AVMEDIA_TYPE_DATA: s.kind = "data"; break;
      default: s.kind = "other";
    }
    s.codec = avcodec_get_name(par->codec_id);
    if (st->avg_frame_rate.den != 0) s.fps = av_q2d(st->avg_frame_rate);
    s.sample_rate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      s.width = par->width;
      s.height = par->height;
      s.interlaced = par->field_order != AV_FIELD_UNKNOWN && par->field_order != AV_FIELD_PROGRESSIVE;
    }
    std::size_t size = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size >= 9 * sizeof(std::int32_t))
      s.rotation = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    probe.streams.push_back(s);
  }
  return probe;
}

namespace {

// The first frame at or after `seconds` that ffmpeg decodes from `media`
// (saved under `suffix`), as grey pixels of the size the caller expects. The
// grey is taken from RGB, as for a frame a program decoded and saved as an
// image: straight from YUV it differs by some levels on coloured edges.
GreyFrame ffmpeg_grey(const core::Bytes& media, std::string_view suffix, double seconds, int width, int height) {
  core::TempFile file(suffix);
  file.write(media);
  GreyFrame frame{width, height,
                  run_ffmpeg({"-ss", fmt::format("{:.3f}", seconds), "-i", file.path(), "-frames:v", "1", "-vf",
                              "format=rgb24", "-f", "rawvideo", "-pix_fmt", "gray"},
                             ".gray")
                      .str()};
  if (frame.pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    throw core::RuntimeError(fmt::format("ffmpeg gave {} bytes for a {}x{} frame", frame.pixels.size(), width, height));
  return frame;
}

}  // namespace

GreyFrame ffmpeg_grey_frame(const core::Bytes& video, double seconds) {
  const MediaProbe probe = probe_media(video);
  const ProbedStream& stream = probe.first("video");
  const bool turned = stream.rotation && std::lround(std::abs(*stream.rotation)) % 180 == 90;
  return ffmpeg_grey(video, ".mp4", seconds, turned ? stream.height : stream.width,
                     turned ? stream.width : stream.height);
}

GreyFrame ffmpeg_grey_image(const core::Bytes& image) {
  const vips::VImage header = vips::VImage::new_from_buffer(image.data(), image.size(), "");
  // No suffix: ffmpeg tells the image format from the bytes.
  return ffmpeg_grey(image, "", 0, header.width(), header.height());
}

double mean_abs_difference(const GreyFrame& a, const GreyFrame& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() || a.pixels.empty())
    throw core::RuntimeError(fmt::format("frames of {}x{} and {}x{} cannot be compared", a.width, a.height, b.width, b.height));
  double total = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    total += std::abs(static_cast<int>(static_cast<unsigned char>(a.pixels[i])) -
                      static_cast<int>(static_cast<unsigned char>(b.pixels[i])));
  return total / static_cast<double>(a.pixels.size());
}

}  // namespace quor::testing
