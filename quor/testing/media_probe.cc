#include "quor/testing/media_probe.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/process.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/utils/av_memory_input.h"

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
    }
    std::size_t size = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size >= 9 * sizeof(std::int32_t))
      s.rotation = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    probe.streams.push_back(s);
  }
  return probe;
}

GreyFrame ffmpeg_grey_frame(const core::Bytes& video, double seconds) {
  const MediaProbe probe = probe_media(video);
  const ProbedStream& stream = probe.first("video");
  const bool turned = stream.rotation && std::lround(std::abs(*stream.rotation)) % 180 == 90;
  GreyFrame frame{turned ? stream.height : stream.width, turned ? stream.width : stream.height, {}};
  core::TempFile file(".mp4");
  file.write(video);
  const core::ProcessResult r = core::run_process(
      {"ffmpeg", "-nostdin", "-loglevel", "error", "-ss", fmt::format("{:.3f}", seconds), "-i", file.path(),
       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"},
      {.timeout_seconds = 120});
  if (r.exit_code != 0) throw core::RuntimeError("ffmpeg could not decode a frame: " + r.err);
  if (r.out.size() != static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height))
    throw core::RuntimeError(fmt::format("ffmpeg gave {} bytes for a {}x{} frame", r.out.size(), frame.width, frame.height));
  frame.pixels = r.out;
  return frame;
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
