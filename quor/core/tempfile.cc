#include "quor/core/tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quor/core/byte_buffer.h"
#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::core {
namespace {

[[noreturn]] void raise_errno(int err, const std::string& path, PathInErrors shown = PathInErrors::SHOWN) {
  std::string message = fmt::format("[Errno {}] {}", err, std::strerror(err));
  if (shown == PathInErrors::SHOWN) message += ": " + py_repr(Value(path));
  if (err == ENOENT || err == ENOTDIR) throw FileNotFoundError(message);
  if (err == EACCES || err == EPERM) throw PermissionError(message);
  throw OSError(message);
}

void check_affix(std::string_view affix, const char* what) {
  if (affix.find('/') != std::string_view::npos || affix.find('\0') != std::string_view::npos)
    throw ValueError(fmt::format("temporary file {} must not contain a path separator: {}", what,
                                 py_repr(Value(std::string(affix)))));
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  std::string root = dir && *dir ? dir : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

TempFile::TempFile(std::string_view suffix, std::string_view prefix) {
  check_affix(suffix, "suffix");
  check_affix(prefix, "prefix");
  std::string root = temp_directory();
  std::string pattern = fmt::format("{}/{}XXXXXX{}", root, prefix, suffix);
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);  // mode 0600
  if (fd < 0) raise_errno(errno, root);
  ::close(fd);
  path_.assign(buffer.data());
}

TempFile::~TempFile() { remove(); }

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

void TempFile::write(const Bytes& data) const { write_file(path_, data); }

Bytes TempFile::read() const { return read_file(path_); }

void TempFile::remove() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

TempDir::TempDir(std::string_view prefix) {
  check_affix(prefix, "prefix");
  std::string root = temp_directory();
  std::string pattern = fmt::format("{}/{}XXXXXX", root, prefix);
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) raise_errno(errno, root);  // mode 0700
  path_.assign(buffer.data());
}

TempDir::~TempDir() { remove(); }

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

void TempDir::remove() {
  if (path_.empty()) return;
  // Symbolic links inside are removed, never followed.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

Bytes read_file(const std::string& path, PathInErrors path_in_errors) {
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the file
  // kind is then checked on the open descriptor, so nothing can swap it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) raise_errno(errno, path, path_in_errors);
  FdCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) raise_errno(errno, path, path_in_errors);
  if (S_ISDIR(st.st_mode)) raise_errno(EISDIR, path, path_in_errors);
  if (!S_ISREG(st.st_mode)) {
    std::string message = "Not a regular file";
    if (path_in_errors == PathInErrors::SHOWN) message += ": " + py_repr(Value(path));
    throw OSError(message);
  }
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) raise_errno(errno, path, path_in_errors);

  // Sized from the file; a read past that size (a file that grows, or a /proc
  // file that reports none) goes through a small buffer so that the common
  // case never reallocates.
  const auto expected = static_cast<std::size_t>(st.st_size);
  ByteBuffer data;
  data.reserve(expected);
  char spill[65536];
  while (true) {
    const bool inside = data.size() < expected;
    const std::size_t room = inside ? expected - data.size() : sizeof spill;
    char* target = inside ? data.tail(room) : spill;
    ssize_t n = ::read(fd, target, room);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_errno(errno, path, path_in_errors);
    }
    if (inside)
      data.commit(static_cast<std::size_t>(n));
    else
      data.append(spill, static_cast<std::size_t>(n));
  }
  return data.take();
}

void write_file(const std::string& path, const Bytes& data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) raise_errno(errno, path);
  FdCloser closer(fd);
  std::string_view rest = data.view();
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_errno(errno, path);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // close() can report a delayed write error (full disk, network folder).
  if (::close(closer.release()) != 0) raise_errno(errno, path);
}

}  // namespace quor::core
