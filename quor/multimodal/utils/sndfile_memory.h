// libsndfile streams over in-memory buffers (virtual I/O): audio is opened
// and encoded without touching the file system.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

#include "quor/core/bytes.h"

namespace quor::multimodal::utils::detail {

// A stream opened for reading over `data`; closed on destruction. Opening
// failures raise RuntimeError with libsndfile's own message.
class SndfileReader {
 public:
  explicit SndfileReader(core::Bytes data);
  ~SndfileReader();
  SndfileReader(const SndfileReader&) = delete;
  SndfileReader& operator=(const SndfileReader&) = delete;

  const SF_INFO& info() const noexcept { return info_; }
  SNDFILE* handle() const noexcept { return file_; }
  // Reads up to `frames` frames of normalised doubles into `out`; 0 at the end.
  // A decoding error raises RuntimeError.
  sf_count_t read_frames(double* out, sf_count_t frames);

 private:
  struct Source {
    core::Bytes data;
    sf_count_t pos = 0;
    std::size_t size() const noexcept { return data.size(); }
    const char* bytes() const noexcept { return data.chars(); }
    sf_count_t write(const void*, sf_count_t) noexcept { return 0; }
  };
  Source source_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
};

// A stream opened for writing into memory; `finish` closes it and returns the bytes.
class SndfileWriter {
 public:
  SndfileWriter(int format, int channels, int samplerate);
  ~SndfileWriter();
  SndfileWriter(const SndfileWriter&) = delete;
  SndfileWriter& operator=(const SndfileWriter&) = delete;

  // Normalised doubles, converted by libsndfile (which rounds).
  void write_frames(const double* samples, sf_count_t frames);
  // 16-bit integers, stored as given in 16-bit PCM formats.
  void write_frames(const std::int16_t* samples, sf_count_t frames);
  core::Bytes finish();

 private:
  struct Sink {
    std::string data;
    sf_count_t pos = 0;
    std::size_t size() const noexcept { return data.size(); }
    const char* bytes() const noexcept { return data.data(); }
    sf_count_t write(const void* ptr, sf_count_t count);
  };
  Sink sink_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
};

}  // namespace quor::multimodal::utils::detail
