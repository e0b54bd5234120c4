#include "quor/testing/media_probe.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>

#include "quor/core/exceptions.h"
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
    probe.streams.push_back(s);
  }
  return probe;
}

}  // namespace quor::testing
