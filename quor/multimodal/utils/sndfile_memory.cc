#include "quor/multimodal/utils/sndfile_memory.h"

#include <algorithm>
#include <cstring>

#include "quor/core/exceptions.h"

namespace quor::multimodal::utils::detail {
namespace {

template <class S>
sf_count_t seek_in(S* s, sf_count_t size, sf_count_t offset, int whence) {
  sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : size;
  sf_count_t target = base + offset;
  if (target < 0) return -1;
  s->pos = target;
  return s->pos;
}

std::string sndfile_error(SNDFILE* file) { return sf_strerror(file); }

}  // namespace

SndfileReader::SndfileReader(core::Bytes data) {
  source_.data = std::move(data);
  static SF_VIRTUAL_IO io = {
      [](void* user) -> sf_count_t {
        return static_cast<sf_count_t>(static_cast<Source*>(user)->data.size());
      },
      [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto* s = static_cast<Source*>(user);
        return seek_in(s, static_cast<sf_count_t>(s->data.size()), offset, whence);
      },
      [](void* ptr, sf_count_t count, void* user) -> sf_count_t {
        auto* s = static_cast<Source*>(user);
        auto size = static_cast<sf_count_t>(s->data.size());
        if (s->pos >= size || count <= 0) return 0;
        sf_count_t n = std::min(count, size - s->pos);
        std::memcpy(ptr, s->data.chars() + s->pos, static_cast<std::size_t>(n));
        s->pos += n;
        return n;
      },
      [](const void*, sf_count_t, void*) -> sf_count_t { return 0; },
      [](void* user) -> sf_count_t { return static_cast<Source*>(user)->pos; },
  };
  file_ = sf_open_virtual(&io, SFM_READ, &info_, &source_);
  if (!file_) throw core::RuntimeError("Error opening audio data: " + sndfile_error(nullptr));
}

SndfileReader::~SndfileReader() {
  if (file_) sf_close(file_);
}

sf_count_t SndfileReader::read_frames(double* out, sf_count_t frames) {
  sf_count_t n = sf_readf_double(file_, out, frames);
  if (n < frames && sf_error(file_) != SF_ERR_NO_ERROR)
    throw core::RuntimeError("Error decoding audio data: " + sndfile_error(file_));
  return n;
}

SndfileWriter::SndfileWriter(int format, int channels, int samplerate) {
  info_.format = format;
  info_.channels = channels;
  info_.samplerate = samplerate;
  static SF_VIRTUAL_IO io = {
      [](void* user) -> sf_count_t {
        return static_cast<sf_count_t>(static_cast<Sink*>(user)->data.size());
      },
      [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto* s = static_cast<Sink*>(user);
        return seek_in(s, static_cast<sf_count_t>(s->data.size()), offset, whence);
      },
      [](void* ptr, sf_count_t count, void* user) -> sf_count_t {
        auto* s = static_cast<Sink*>(user);
        auto size = static_cast<sf_count_t>(s->data.size());
        if (s->pos >= size || count <= 0) return 0;
        sf_count_t n = std::min(count, size - s->pos);
        std::memcpy(ptr, s->data.data() + s->pos, static_cast<std::size_t>(n));
        s->pos += n;
        return n;
      },
      [](const void* ptr, sf_count_t count, void* user) -> sf_count_t {
        auto* s = static_cast<Sink*>(user);
        auto end = static_cast<std::size_t>(s->pos + count);
        if (s->data.size() < end) s->data.resize(end);
        std::memcpy(s->data.data() + s->pos, ptr, static_cast<std::size_t>(count));
        s->pos += count;
        return count;
      },
      [](void* user) -> sf_count_t { return static_cast<Sink*>(user)->pos; },
  };
  file_ = sf_open_virtual(&io, SFM_WRITE, &info_, &sink_);
  if (!file_) throw core::RuntimeError("Error opening audio output: " + sndfile_error(nullptr));
  // Loud float input must saturate, not wrap around, when scaled to integers.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

SndfileWriter::~SndfileWriter() {
  if (file_) sf_close(file_);
}

void SndfileWriter::write_frames(const double* samples, sf_count_t frames) {
  if (sf_writef_double(file_, samples, frames) != frames)
    throw core::RuntimeError("Error encoding audio data: " + sndfile_error(file_));
}

core::Bytes SndfileWriter::finish() {
  int rc = sf_close(file_);
  file_ = nullptr;
  if (rc != 0) throw core::RuntimeError("Error finishing audio output: " + std::string(sf_error_number(rc)));
  return core::Bytes(std::move(sink_.data));
}

}  // namespace quor::multimodal::utils::detail
