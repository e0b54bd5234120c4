#include "quor/multimodal/utils/sndfile_memory.h"

#include <algorithm>
#include <cstring>

#include "quor/core/exceptions.h"

namespace quor::multimodal::utils::detail {
namespace {

// Callbacks over any buffer with size(), bytes() and a read/write position.
template <class Buffer>
SF_VIRTUAL_IO memory_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) -> sf_count_t { return static_cast<sf_count_t>(static_cast<Buffer*>(user)->size()); };
  io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
    auto* b = static_cast<Buffer*>(user);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b->pos : static_cast<sf_count_t>(b->size());
    if (base + offset < 0) return -1;
    b->pos = base + offset;
    return b->pos;
  };
  io.read = [](void* ptr, sf_count_t count, void* user) -> sf_count_t {
    auto* b = static_cast<Buffer*>(user);
    auto size = static_cast<sf_count_t>(b->size());
    if (b->pos >= size || count <= 0) return 0;
    sf_count_t n = std::min(count, size - b->pos);
    std::memcpy(ptr, b->bytes() + b->pos, static_cast<std::size_t>(n));
    b->pos += n;
    return n;
  };
  io.write = [](const void* ptr, sf_count_t count, void* user) -> sf_count_t {
    return static_cast<Buffer*>(user)->write(ptr, count);
  };
  io.tell = [](void* user) -> sf_count_t { return static_cast<Buffer*>(user)->pos; };
  return io;
}

std::string sndfile_error(SNDFILE* file) { return sf_strerror(file); }

}  // namespace

SndfileReader::SndfileReader(core::Bytes data) {
  source_.data = std::move(data);
  static SF_VIRTUAL_IO io = memory_io<Source>();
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

sf_count_t SndfileWriter::Sink::write(const void* ptr, sf_count_t count) {
  auto end = static_cast<std::size_t>(pos + count);
  if (data.size() < end) data.resize(end);
  std::memcpy(data.data() + pos, ptr, static_cast<std::size_t>(count));
  pos += count;
  return count;
}

SndfileWriter::SndfileWriter(int format, int channels, int samplerate) {
  info_.format = format;
  info_.channels = channels;
  info_.samplerate = samplerate;
  static SF_VIRTUAL_IO io = memory_io<Sink>();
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

void SndfileWriter::write_frames(const std::int16_t* samples, sf_count_t frames) {
  if (sf_writef_short(file_, samples, frames) != frames)
    throw core::RuntimeError("Error encoding audio data: " + sndfile_error(file_));
}

core::Bytes SndfileWriter::finish() {
  int rc = sf_close(file_);
  file_ = nullptr;
  if (rc != 0) throw core::RuntimeError("Error finishing audio output: " + std::string(sf_error_number(rc)));
  return core::Bytes(std::move(sink_.data));
}

}  // namespace quor::multimodal::utils::detail
