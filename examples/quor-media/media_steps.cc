#include "media_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "audio_tracks.h"
#include "quor/core/exceptions.h"
#include "quor/core/mapped_file.h"
#include "quor/core/text.h"
#include "quor/core/value.h"
#include "quor/multimodal/builder/media_toolkit_builder.h"

namespace quor::cli {

namespace {

[[noreturn]] void cannot_read(const std::string& path, int err) {
  const std::string message = fmt::format("cannot read {}: {}", core::py_repr(core::Value(path)), std::strerror(err));
  if (err == ENOENT || err == ENOTDIR) throw core::FileNotFoundError(message);
  if (err == EACCES || err == EPERM) throw core::PermissionError(message);
  throw core::OSError(message);
}

// The file is looked at first so that an error names it as the user gave it.
core::Bytes map_input(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) cannot_read(path, errno);
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  const int err = errno;
  ::close(fd);
  if (rc != 0) cannot_read(path, err);
  if (S_ISDIR(st.st_mode)) cannot_read(path, EISDIR);
  if (!S_ISREG(st.st_mode))
    throw core::OSError(fmt::format("cannot read {}: Not a regular file", core::py_repr(core::Value(path))));
  return core::map_own_file(path);
}

}  // namespace

core::Task<core::Bytes> read_input(std::string path, const Progress& progress) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto step = progress.begin(executor, "reading the input");
  auto read = [path = std::move(path)] { return map_input(path); };
  auto reading = core::asyncify(std::move(read));
  core::Bytes data = co_await std::move(reading);
  step.done();
  co_return data;
}

core::Task<inference::AttachmentPtr> extract_audio(inference::AttachmentPtr video, std::string format,
                                                   const Progress& progress) {
  // The extractor takes only what is declared video; its pipeline decodes
  // the audio of any container, a plain audio file's included.
  if (video->mime_type.starts_with("audio/")) video->mime_type = "video/" + video->mime_type.substr(6);
  core::Options options{{"config", core::Mapping{{"output_format", std::move(format)}}}};
  const auto extractor = multimodal::builder::build_media_toolkit("AudioExtractionProcessor", std::nullopt,
                                                                  std::nullopt, std::move(options));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const std::string track = audio_track_taken(video->data);
  auto step = progress.begin(executor, track.empty() ? "extracting the audio" : "extracting the audio (" + track + ")");
  multimodal::media_toolkit::MediaValue input = video;
  auto extracting = extractor->process(std::move(input));
  multimodal::media_toolkit::MediaValue output = co_await std::move(extracting);
  step.done();
  // A video without audio comes back as itself.
  inference::AttachmentPtr audio = std::get<inference::AttachmentPtr>(std::move(output));
  co_return audio == video ? nullptr : audio;
}

}  // namespace quor::cli
