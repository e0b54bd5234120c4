#include "output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/mapped_file.h"
#include "quor/core/parse_json.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"

namespace quor::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".quor-media-";
// Far above any summary this command writes; a larger file is no summary of it.
constexpr std::uintmax_t kMaxSummaryBytes = 64 << 20;

[[noreturn]] void raise_errno(int err, std::string_view what) {
  const std::string message = fmt::format("{}: [Errno {}] {}", what, err, std::strerror(err));
  if (err == EACCES || err == EPERM) throw core::PermissionError(message);
  throw core::OSError(message);
}

[[noreturn]] void refuse_existing(std::string_view name, bool force) {
  if (force)
    throw core::OSError(fmt::format(
        "the output folder already holds {}, which its summary.json does not list; --force replaces only what "
        "that summary lists",
        name));
  throw core::OSError(fmt::format("the output folder already holds {}; pass --force to replace it", name));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // close() can report a delayed write error (a full disk, a network folder).
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// A name this command could have written into the folder: one path
// component, neither the summary nor a staging folder.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name != SUMMARY_FILE && !name.starts_with(kStagingPrefix);
}

// The files an earlier summary lists; none when there is no summary, or one
// this command cannot have written.
std::set<std::string> listed_outputs(const std::string& summary_path) {
  std::set<std::string> names;
  std::error_code ec;
  if (fs::symlink_status(summary_path, ec).type() != fs::file_type::regular ||
      fs::file_size(summary_path, ec) > kMaxSummaryBytes || ec)
    return names;
  try {
    const core::Json summary = core::parse_json(core::read_file(summary_path).view());
    const core::Json* outputs = summary.is_object() && summary.contains("outputs") ? &summary["outputs"] : nullptr;
    if (outputs == nullptr || !outputs->is_array()) return names;
    for (const core::Json& output : *outputs) {
      if (!output.is_object() || !output.contains("file") || !output["file"].is_string()) continue;
      const std::string name = output["file"].get<std::string>();
      if (plain_name(name)) names.insert(name);
    }
  } catch (const std::exception&) {
    names.clear();
  }
  return names;
}

// Writes `data` as a new file at `path`.
void write_new_file(const std::string& path, const core::Bytes& data) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) raise_errno(errno, "cannot write an output");
  // A large output is copied through mappings, whose fresh pages fill side by side.
  std::size_t done = core::fill_own_file(fd.get(), data.view()) ? data.size() : 0;
  int err = 0;
  while (err == 0 && done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.chars() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    else done += static_cast<std::size_t>(n);
  }
  if (fd.close() != 0 && err == 0) err = errno;
  if (err != 0) raise_errno(err, "cannot write an output");
}

enum class Entry { NONE, FOLDER, OTHER };

Entry entry_in(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Entry::NONE;
  return S_ISDIR(st.st_mode) ? Entry::FOLDER : Entry::OTHER;
}

}  // namespace

OutputFolder::OutputFolder(std::string path, bool force) : path_(std::move(path)), force_(force) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path_, ec).lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();  // "out/"
  for (fs::path p = absolute; !ec && p.has_relative_path(); p = p.parent_path()) {
    std::error_code missing;
    if (fs::symlink_status(p, missing).type() != fs::file_type::not_found) break;
    made_.push_back(p.string());
  }
  fs::create_directories(path_, ec);
  try {
    if (ec) raise_errno(ec.value(), "cannot make the output folder");
    if (!fs::is_directory(path_)) raise_errno(ENOTDIR, "cannot use the output folder");
    if (!force_ && fs::symlink_status(path_ + "/" + std::string(SUMMARY_FILE)).type() != fs::file_type::not_found)
      refuse_existing(SUMMARY_FILE, false);
    std::string staging = path_ + "/" + std::string(kStagingPrefix) + "XXXXXX";
    if (::mkdtemp(staging.data()) == nullptr) raise_errno(errno, "cannot write into the output folder");
    staging_ = std::move(staging);
  } catch (...) {
    for (const std::string& dir : made_) ::rmdir(dir.c_str());
    throw;
  }
}

OutputFolder::~OutputFolder() {
  std::error_code ec;
  if (finished_) {
    ::rmdir(staging_.c_str());
    return;
  }
  // Symbolic links inside are removed, never followed.
  fs::remove_all(staging_, ec);
  // Only while empty: whatever else appeared in them stays.
  for (const std::string& dir : made_) ::rmdir(dir.c_str());
}

std::string OutputFolder::output_name(std::string_view name, std::string_view extension) {
  const std::size_t slash = name.find_last_of('/');
  std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
  if (base.empty() || base == "." || base == "..") throw core::ValueError("a processor gave an output no file name");
  constexpr std::string_view kAlnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  if (extension.empty() || extension.find_first_not_of(kAlnum) != std::string_view::npos) return base;
  // A dot that begins or ends the name starts no suffix.
  const std::size_t dot = base.rfind('.');
  const bool has_suffix = dot != std::string::npos && dot != 0 && dot + 1 != base.size();
  if (has_suffix && core::ascii_lower(base.substr(dot + 1)) == core::ascii_lower(extension)) return base;
  return (has_suffix ? base.substr(0, dot) : base) + "." + std::string(extension);
}

void OutputFolder::stage(const std::string& name, const core::Bytes& data) {
  write_new_file(staging_ + "/" + name, data);
  staged_.push_back(name);
}

void OutputFolder::finish(const core::Bytes& summary) {
  const std::string summary_name(SUMMARY_FILE);
  const std::set<std::string> listed =
      force_ ? listed_outputs(path_ + "/" + summary_name) : std::set<std::string>{};
  const Fd folder(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) raise_errno(errno, "cannot use the output folder");
  const Fd staging(::open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (staging.get() < 0) raise_errno(errno, "cannot use the output folder");
  for (const std::string& name : staged_) {
    const Entry entry = entry_in(folder.get(), name);
    // A folder is none of ours, listed or not.
    if (entry == Entry::FOLDER) throw core::OSError(fmt::format("the output folder holds a folder named {}", name));
    if (entry == Entry::OTHER && !listed.contains(name)) refuse_existing(name, force_);
  }
  write_new_file(staging_ + "/" + summary_name, summary);

  // From here the folder holds no summary until the new one is in place.
  if (force_ && ::unlinkat(folder.get(), summary_name.c_str(), 0) != 0 && errno != ENOENT)
    raise_errno(errno, "cannot replace the summary");
  const std::set<std::string> written(staged_.begin(), staged_.end());
  for (const std::string& name : listed) {
    if (written.contains(name)) continue;
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR)
      raise_errno(errno, "cannot remove an earlier output");
  }
  auto place = [&](const std::string& name, bool replace) {
    const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    if (::renameat2(staging.get(), name.c_str(), folder.get(), name.c_str(), flags) != 0) {
      if (errno == EEXIST) refuse_existing(name, force_);
      raise_errno(errno, "cannot place an output");
    }
  };
  for (const std::string& name : staged_) place(name, listed.contains(name));
  place(summary_name, false);
  finished_ = true;
}

}  // namespace quor::cli
