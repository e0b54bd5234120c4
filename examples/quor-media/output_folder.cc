#include "output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "quor/core/exceptions.h"

namespace quor::cli {

namespace {

[[noreturn]] void raise_errno(int err, std::string_view what) {
  const std::string message = fmt::format("{}: [Errno {}] {}", what, err, std::strerror(err));
  if (err == EACCES || err == EPERM) throw core::PermissionError(message);
  throw core::OSError(message);
}

// A file of `data` under a fresh name in `folder`, removed again unless kept.
class PendingFile {
 public:
  PendingFile(const std::string& folder, const core::Bytes& data) : path_(folder + "/.quor-media-XXXXXX") {
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) {
      path_.clear();
      raise_errno(errno, "cannot write into the output folder");
    }
    const char* p = reinterpret_cast<const char*>(data.data());
    std::size_t left = data.size();
    int err = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    while (err == 0 && left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      else {
        p += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) raise_errno(err, "cannot write an output");
  }
  ~PendingFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  PendingFile(PendingFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  void rename_to(const std::string& target, bool replace) {
    const int rc = replace ? std::rename(path_.c_str(), target.c_str())
                           : ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0) raise_errno(errno, "cannot place an output");
    path_.clear();
  }

 private:
  std::string path_;
};

[[noreturn]] void refuse_existing(std::string_view name) {
  throw core::OSError(
      fmt::format("the output folder already holds {}; pass --force to replace it", name));
}

}  // namespace

OutputFolder::OutputFolder(std::string path, bool force) : path_(std::move(path)), force_(force) {
  std::error_code ec;
  std::filesystem::create_directories(path_, ec);
  if (ec) raise_errno(ec.value(), "cannot make the output folder");
  if (!std::filesystem::is_directory(path_)) raise_errno(ENOTDIR, "cannot use the output folder");
  if (!force_ && std::filesystem::symlink_status(path_ + "/" + std::string(SUMMARY_FILE)).type() !=
                     std::filesystem::file_type::not_found)
    refuse_existing(SUMMARY_FILE);
}

std::string OutputFolder::output_name(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
  if (base.empty() || base == "." || base == "..") throw core::ValueError("a processor gave an output no file name");
  return base;
}

void OutputFolder::commit(const std::vector<std::pair<std::string, core::Bytes>>& files) const {
  if (!force_) {
    for (const auto& [name, data] : files)
      if (std::filesystem::symlink_status(path_ + "/" + name).type() != std::filesystem::file_type::not_found)
        refuse_existing(name);
  }
  std::vector<PendingFile> pending;
  pending.reserve(files.size());
  for (const auto& [name, data] : files) pending.emplace_back(path_, data);
  for (std::size_t i = 0; i < files.size(); ++i) pending[i].rename_to(path_ + "/" + files[i].first, force_);
}

}  // namespace quor::cli
