#include "quor/core/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "quor/core/byte_buffer.h"
#include "quor/core/tempfile.h"

namespace quor::core {
namespace {

struct Unmap {
  std::size_t length;
  void operator()(const void* data) const noexcept { ::munmap(const_cast<void*>(data), length); }
};

// A smaller fill gains less than the threads cost to start.
constexpr std::size_t PARALLEL_FILL_MIN_SIZE = std::size_t{16} << 20;
constexpr std::size_t MAX_FILL_THREADS = 4;
// Each thread maps only this much at a time, so the pages it has filled
// never count in the process's resident memory all at once.
constexpr std::size_t FILL_WINDOW = std::size_t{4} << 20;

bool write_at(int fd, const char* data, std::size_t length, std::size_t offset) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::size_t>(n);
  }
  return true;
}

// Fills [begin, end) of `fd`, `begin` a multiple of the page size, window by
// window; a window that cannot be mapped is written instead.
bool fill_range(int fd, std::string_view data, std::size_t begin, std::size_t end) {
  for (std::size_t at = begin; at < end; at += FILL_WINDOW) {
    const std::size_t length = std::min(FILL_WINDOW, end - at);
    void* window = ::mmap(nullptr, length, PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(at));
    if (window == MAP_FAILED) {
      if (!write_at(fd, data.data() + at, length, at)) return false;
      continue;
    }
    std::copy_n(data.data() + at, length, static_cast<char*>(window));
    ::munmap(window, length);
  }
  return true;
}

}  // namespace

bool fill_own_file(int fd, std::string_view data) {
  if (data.size() < PARALLEL_FILL_MIN_SIZE) return false;
  if (::fallocate(fd, 0, 0, static_cast<off_t>(data.size())) != 0) return false;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts = std::min({MAX_FILL_THREADS, cores, data.size() / (std::size_t{8} << 20)});
  const std::size_t step = (data.size() / parts + FILL_WINDOW - 1) / FILL_WINDOW * FILL_WINDOW;
  std::atomic<bool> failed{false};
  {
    std::vector<std::jthread> helpers;
    std::size_t own_end = data.size();
    for (std::size_t begin = step; begin < data.size(); begin += step) {
      const std::size_t end = std::min(begin + step, data.size());
      try {
        helpers.emplace_back([&failed, fd, data, begin, end] {
          if (!fill_range(fd, data, begin, end)) failed = true;
        });
      } catch (const std::system_error&) {
        // No thread to be had: this one fills what is left.
        own_end = begin;
        if (!fill_range(fd, data, begin, data.size())) failed = true;
        break;
      }
    }
    if (!fill_range(fd, data, 0, std::min(step, own_end))) failed = true;
  }
  return !failed;
}

Bytes map_own_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    struct stat st {};
    void* data = MAP_FAILED;
    std::size_t size = 0;
    // Below this a copy is as cheap as the mapping, and spends no address
    // space rounded up to whole pages.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) >= ByteBuffer::HUGE_PAGE_MIN_SIZE) {
      size = static_cast<std::size_t>(st.st_size);
      data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    }
    ::close(fd);
    if (data != MAP_FAILED) {
      const char* bytes = static_cast<const char*>(data);
      return Bytes(std::shared_ptr<const void>(data, Unmap{size}), bytes, size);
    }
  }
  return read_file(path);
}

}  // namespace quor::core
