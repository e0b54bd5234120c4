// Private temporary files and folders (0600 / 0700), removed on every path.
#pragma once

#include <string>
#include <string_view>

#include "quor/core/bytes.h"

namespace quor::core {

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

// Whole-file helpers; errors raise FileNotFoundError, PermissionError or OSError.
Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);

}  // namespace quor::core
