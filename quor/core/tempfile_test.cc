#include "quor/core/tempfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "quor/core/exceptions.h"
#include "quor/testing/env_guard.h"

namespace quor::core {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(TempFileTest, PrivateFileWithSuffixRemovedOnDestruction) {
  std::string path;
  {
    TempFile file(".mp4", "clip_");
    path = file.path();
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("clip_"));
    EXPECT_TRUE(path.ends_with(".mp4"));
    EXPECT_EQ(mode_of(path), 0600u);
    file.write(Bytes(std::string("abc\0def", 7)));
    EXPECT_EQ(file.read().view(), std::string_view("abc\0def", 7));
    EXPECT_EQ(mode_of(path), 0600u);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(TempFileTest, EachFileIsNewAndRemoveIsFinal) {
  TempFile a, b;
  EXPECT_NE(a.path(), b.path());
  std::string path = a.path();
  a.remove();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(a.path().empty());
  a.remove();
}

TEST(TempFileTest, MovedFromLeavesTheFileToTheNewOwner) {
  std::string path;
  {
    TempFile original(".wav");
    path = original.path();
    TempFile owner(std::move(original));
    { TempFile gone(std::move(owner)); EXPECT_EQ(gone.path(), path); }
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(TempFileTest, HonoursTmpdirAndRejectsSeparators) {
  TempDir root;
  {
    quor::testing::ScopedEnv env{{{"TMPDIR", root.path() + "/"}}};
    EXPECT_EQ(temp_directory(), root.path());
    TempFile file(".txt");
    EXPECT_EQ(fs::path(file.path()).parent_path(), fs::path(root.path()));
    TempDir dir;
    EXPECT_EQ(fs::path(dir.path()).parent_path(), fs::path(root.path()));
  }
  {
    quor::testing::ScopedEnv env{{{"TMPDIR", std::nullopt}}};
    EXPECT_EQ(temp_directory(), "/tmp");
  }
  EXPECT_THROW(TempFile("/../../x"), ValueError);
  EXPECT_THROW(TempFile(".x", "../"), ValueError);
  EXPECT_THROW(TempDir("a/b"), ValueError);
}

TEST(TempFileTest, AMissingTmpdirIsFileNotFoundNamingIt) {
  TempDir root;
  const std::string missing = root.path() + "/gone";
  quor::testing::ScopedEnv env{{{"TMPDIR", missing}}};
  for (auto make : {+[] { TempFile f; }, +[] { TempDir d; }}) {
    try {
      make();
      ADD_FAILURE() << "created under a missing folder";
    } catch (const FileNotFoundError& e) {
      EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + missing + "'");
    }
  }
}

TEST(TempDirTest, PrivateFolderRemovedRecursivelyWithoutFollowingLinks) {
  TempDir outside;
  write_file(outside.path() + "/keep.txt", Bytes(std::string("keep")));
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    EXPECT_EQ(mode_of(path), 0700u);
    fs::create_directories(path + "/a/b");
    write_file(path + "/a/b/c.bin", Bytes(std::string("x")));
    fs::create_directory_symlink(outside.path(), path + "/a/link");
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(read_file(outside.path() + "/keep.txt").view(), "keep");
}

TEST(FileHelpersTest, WriteFileCreatesWithTheGivenMode) {
  TempDir dir;
  write_file(dir.path() + "/private.bin", Bytes(std::string("x")), 0600);
  EXPECT_EQ(mode_of(dir.path() + "/private.bin"), 0600u);
  EXPECT_EQ(read_file(dir.path() + "/private.bin").view(), "x");
}

TEST(FileHelpersTest, ErrorsMapToTheirKinds) {
  TempDir dir;
  EXPECT_THROW(read_file(dir.path() + "/missing"), FileNotFoundError);
  EXPECT_THROW(write_file(dir.path() + "/no/such/folder/f", Bytes()), FileNotFoundError);
  try {
    read_file(dir.path());
    ADD_FAILURE() << "read a folder";
  } catch (const FileNotFoundError&) {
    ADD_FAILURE() << "a folder is not a missing file";
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.path()), std::string::npos);
  }
  if (::geteuid() != 0) {
    std::string locked = dir.path() + "/locked";
    write_file(locked, Bytes(std::string("s")));
    ::chmod(locked.c_str(), 0);
    EXPECT_THROW(read_file(locked), PermissionError);
    EXPECT_THROW(write_file(locked, Bytes()), PermissionError);
  }
}

TEST(FileHelpersTest, ReadFileRefusesAnythingButRegularFiles) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = dir.path() + "/a.wav";
  write_file(file, Bytes(std::string("RIFF")));
  // A FIFO without a writer would block the open for ever; /dev/zero would
  // fill memory. Both must fail at once.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    try {
      read_file(path);
      ADD_FAILURE() << "read " << path;
    } catch (const FileNotFoundError&) {
      ADD_FAILURE() << path << " exists";
    } catch (const OSError& e) {
      EXPECT_EQ(std::string(e.what()), "Not a regular file: '" + path + "'");
    }
  }
  // Cut at the NUL, the path would name a different, existing file.
  try {
    read_file(file + std::string("\0.txt", 5));
    ADD_FAILURE() << "read through a NUL";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "embedded null byte");
  }
}

TEST(FileHelpersTest, ReadFileCanKeepThePathOutOfErrors) {
  TempDir dir;
  const std::string secret = dir.path() + "/token-abc123";
  for (const std::string& path : {secret, std::string("/dev/null"), dir.path()}) {
    try {
      read_file(path, PathInErrors::OMITTED);
      ADD_FAILURE() << "read " << path;
    } catch (const OSError& e) {
      EXPECT_EQ(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  try {
    read_file(secret, PathInErrors::OMITTED);
  } catch (const FileNotFoundError& e) {
    EXPECT_STREQ(e.what(), "[Errno 2] No such file or directory");
  }
}

TEST(FileHelpersTest, ReadFileReadsFilesThatReportNoSize) {
  // /proc files report size 0 but have content.
  EXPECT_FALSE(read_file("/proc/self/status").empty());
  TempFile large;
  const std::string content(200000, 'z');
  large.write(Bytes(content));
  EXPECT_EQ(large.read().view(), content);
}

TEST(FileHelpersTest, LargeFilesAreReadIntoHugePageBuffers) {
  TempFile file;
  std::string content((9 << 20) + 5, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  file.write(Bytes(content));
  const Bytes read = file.read();
  EXPECT_TRUE(read.view() == content);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(read.data()) % (2 << 20), 0u);
}

TEST(FileHelpersTest, WriteReplacesContentAndReadsEmptyFiles) {
  TempFile file;
  EXPECT_TRUE(file.read().empty());
  file.write(Bytes(std::string(100000, 'a')));
  file.write(Bytes(std::string("short")));
  EXPECT_EQ(file.read().view(), "short");
}

}  // namespace
}  // namespace quor::core
