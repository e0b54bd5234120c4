#include "quor/core/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "quor/core/byte_buffer.h"
#include "quor/core/tempfile.h"

namespace quor::core {
namespace {

struct Unmap {
  std::size_t length;
  void operator()(const void* data) const noexcept { ::munmap(const_cast<void*>(data), length); }
};

}  // namespace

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
