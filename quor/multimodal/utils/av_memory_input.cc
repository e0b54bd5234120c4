#include "quor/multimodal/utils/av_memory_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "quor/core/exceptions.h"

namespace quor::multimodal::utils {

// Containers only: no playlists (hls, dash), no concat, no image sequences
// and nothing that reads another file or URL by design.
const char* const AV_MEMORY_FORMAT_WHITELIST =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,flv,mpegts,mpeg,ogg,wav,w64,mp3,flac,aac,"
    "asf,aiff,caf,amr,ac3,eac3,au,voc,wv,ape,tta,mpc,mpc8,dv,gxf,mxf,nut,rm,ivf,h264,hevc,m4v";

namespace {

constexpr int kIoBufferSize = 64 * 1024;

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

struct AvMemoryInput::Source {
  core::Bytes data;
  std::int64_t position = 0;
  AVIOContext* io = nullptr;

  ~Source() {
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<Source*>(opaque);
    const auto left = static_cast<std::int64_t>(self->data.size()) - self->position;
    if (left <= 0) return AVERROR_EOF;
    const int n = static_cast<int>(std::min<std::int64_t>(left, size));
    std::memcpy(buffer, self->data.data() + self->position, static_cast<std::size_t>(n));
    self->position += n;
    return n;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Source*>(opaque);
    const auto size = static_cast<std::int64_t>(self->data.size());
    if (whence & AVSEEK_SIZE) return size;
    std::int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = self->position + offset; break;
      case SEEK_END: target = size + offset; break;
      default: return AVERROR(EINVAL);
    }
    if (target < 0 || target > size) return AVERROR(EINVAL);
    self->position = target;
    return target;
  }
};

AvMemoryInput::AvMemoryInput(std::unique_ptr<Source> source, AVFormatContext* context)
    : source_(std::move(source)), context_(context) {}

AvMemoryInput::~AvMemoryInput() { avformat_close_input(&context_); }

std::unique_ptr<AvMemoryInput> AvMemoryInput::open(core::Bytes data) {
  auto source = std::make_unique<Source>();
  source->data = std::move(data);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr) throw core::RuntimeError("libavformat could not allocate an I/O buffer");
  source->io = avio_alloc_context(buffer, kIoBufferSize, 0, source.get(), &Source::read, nullptr, &Source::seek);
  if (source->io == nullptr) {
    av_free(buffer);
    throw core::RuntimeError("libavformat could not allocate an I/O context");
  }
  source->io->seekable = AVIO_SEEKABLE_NORMAL;

  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) throw core::RuntimeError("libavformat could not allocate a format context");
  context->pb = source->io;
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  context->io_open = &refuse_nested_open;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "", 0);
  av_dict_set(&options, "format_whitelist", AV_MEMORY_FORMAT_WHITELIST, 0);
  av_dict_set_int(&options, "probesize", AV_MEMORY_PROBE_SIZE_BYTES, 0);
  av_dict_set_int(&options, "analyzeduration", AV_MEMORY_ANALYZE_DURATION_US, 0);
  // Frees `context` itself when it fails.
  const int status = avformat_open_input(&context, "media", nullptr, &options);
  av_dict_free(&options);
  if (status == AVERROR_INVALIDDATA || status == AVERROR(EINVAL) || status == AVERROR_DEMUXER_NOT_FOUND)
    return nullptr;  // unrecognised, or recognised only by a demuxer that is not allowed
  if (status < 0) throw core::RuntimeError("libavformat could not open the media: " + av_error_text(status));
  return std::unique_ptr<AvMemoryInput>(new AvMemoryInput(std::move(source), context));
}

void AvMemoryInput::find_stream_info() {
  const int status = avformat_find_stream_info(context_, nullptr);
  if (status < 0) throw core::RuntimeError("libavformat could not read the stream parameters: " + av_error_text(status));
}

}  // namespace quor::multimodal::utils
