// Private temporary files and folders (0600 / 0700), removed on every path.
#pragma once

#include <string>
#include <string_view>

#include "quor/core/bytes.h"

namespace quor::core {

// The folder temporary files go to: $TMPDIR when set and not empty, else
// "/tmp", without trailing slashes. Not checked here: a missing folder fails
// the file's creation, as FileNotFoundError naming the path.
std::string temp_directory();

class TempFile {
 public:
  // Creates an empty file in the system temporary folder; `suffix` such as ".mp4".
  explicit TempFile(std::string_view suffix = {}, std::string_view prefix = "quor_");
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;

  const std::string& path() const noexcept { return path_; }
  void write(const Bytes& data) const;
  Bytes read() const;
  // Removes now; the destructor then does nothing.
  void remove();

 private:
  std::string path_;
};

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "quor_");
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir& operator=(TempDir&&) = delete;

  const std::string& path() const noexcept { return path_; }
  void remove();

 private:
  std::string path_;
};

// Whether an error message names the path. OMITTED suits callers whose path
// text may be a payload or a secret and is logged (redacted) on its own.
enum class PathInErrors { SHOWN, OMITTED };

// Whole-file helpers; errors raise FileNotFoundError, PermissionError or OSError.
// read_file reads regular files only: a device, FIFO or socket is an OSError at
// once (never an endless or blocking read), and a path holding a NUL byte is a
// ValueError "embedded null byte" (it would otherwise name a different file).
Bytes read_file(const std::string& path, PathInErrors path_in_errors = PathInErrors::SHOWN);
// A new file gets `mode` (less the umask); an existing one keeps its own.
void write_file(const std::string& path, const Bytes& data, unsigned mode = 0666);

}  // namespace quor::core
