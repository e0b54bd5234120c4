#include "media_steps.h"

#include <utility>

#include "audio_tracks.h"
#include "quor/core/tempfile.h"
#include "quor/core/value.h"
#include "quor/multimodal/builder/media_toolkit_builder.h"

namespace quor::cli {

core::Task<core::Bytes> read_input(std::string path, const Progress& progress) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto step = progress.begin(executor, "reading the input");
  auto read = [path = std::move(path)] { return core::read_file(path, core::PathInErrors::OMITTED); };
  auto reading = core::asyncify(std::move(read));
  core::Bytes data = co_await std::move(reading);
  step.done();
  co_return data;
}

core::Task<inference::AttachmentPtr> extract_audio(inference::AttachmentPtr video, std::string format,
                                                   const Progress& progress) {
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
