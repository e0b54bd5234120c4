#include "prepare.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "media_steps.h"
#include "output_folder.h"
#include "quor/core/exceptions.h"
#include "quor/multimodal/builder/media_toolkit_builder.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/multimodal/utils/media_profiler.h"

namespace quor::cli {

namespace {

using inference::AttachmentPtr;
using multimodal::media_toolkit::MediaValue;

constexpr std::string_view kAudioStep = "AudioExtractionProcessor";
constexpr std::string_view kFrameStep = "FrameSamplingProcessor";
constexpr std::string_view kSegmentStep = "FixedDurationSegmenter";
// A window shorter than this at the end is rounding, not media.
constexpr double kShortestWindowSeconds = 0.001;

struct Summary {
  core::Json outputs = core::Json::array();
  core::Json skipped = core::Json::object();
};

core::Json output_entry(std::string_view step, const std::string& file, const inference::Attachment& output) {
  return {{"step", step}, {"file", file}, {"mime_type", output.mime_type}, {"size_bytes", output.data.size()}};
}

void skip(Summary& summary, std::string_view step, const std::string& reason) {
  Progress::notice(fmt::format("{} wrote nothing: {}", step, reason));
  summary.skipped[std::string(step)] = reason;
}

// The window lengths that cover `duration` from 0: whole segments, then what is left.
core::List window_lengths(double duration, double segment) {
  core::List lengths;
  double covered = 0;
  while (duration - covered >= kShortestWindowSeconds) {
    const double length = std::min(segment, duration - covered);
    lengths.emplace_back(length);
    covered += length;
  }
  return lengths;
}

core::Task<MediaValue> run_component(std::string_view class_name, core::Options options, MediaValue input,
                                     const Progress& progress, std::string_view what) {
  const auto component =
      multimodal::builder::build_media_toolkit(class_name, std::nullopt, std::nullopt, std::move(options));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto step = progress.begin(executor, what);
  auto running = component->process(std::move(input));
  MediaValue output = co_await std::move(running);
  step.done();
  co_return output;
}

// The extracted audio's length; absent (with the reason) when libsndfile cannot read it.
std::optional<double> audio_duration(const AttachmentPtr& audio, std::string& reason) {
  try {
    return multimodal::utils::get_audio_duration(audio->data);
  } catch (const std::exception& e) {
    reason = fmt::format("no duration: the profile has none and the extracted audio's cannot be read ({})", e.what());
    return std::nullopt;
  }
}

}  // namespace

core::Task<core::Json> run_prepare(CommandLine line, const Progress& progress) {
  const OutputFolder folder(line.out_dir, line.force);
  auto reading = read_input(line.input, progress);
  core::Bytes data = co_await std::move(reading);

  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto profiling = progress.begin(executor, "profiling the input");
  const multimodal::utils::AnyMediaProfile profile = multimodal::utils::profile_media(core::Value(data), true);
  profiling.done();
  const auto& base = multimodal::utils::base_profile(profile);
  core::Json summary_json = {
      {"profile", core::Value(std::visit([](const auto& p) { return p.to_debug_info(true); }, profile)).to_json()}};

  Summary summary;
  // Audio and images are only profiled; anything else goes to the video
  // steps, whose type check says what they take.
  if (base.modality != "audio" && base.modality != "image") {
    const AttachmentPtr video = inference::Attachment::from_bytes(std::move(data), OutputFolder::output_name(line.input));

    auto extracting = extract_audio(video, line.audio_format, progress);
    const AttachmentPtr audio = co_await std::move(extracting);
    if (audio) {
      const std::string name = OutputFolder::output_name(audio->filename);
      folder.commit({{name, audio->data}});
      summary.outputs.push_back(output_entry(kAudioStep, name, *audio));
    } else {
      skip(summary, kAudioStep, "the video has no audio track");
    }

    core::Options sampling{{"config", core::Mapping{{"default_target_fps", line.fps}}}};
    auto sampling_run = run_component(kFrameStep, std::move(sampling), video, progress, "sampling frames");
    const MediaValue sampled = co_await std::move(sampling_run);
    const AttachmentPtr frames = std::get<AttachmentPtr>(sampled);
    const std::string frames_name = OutputFolder::output_name(frames->filename);
    folder.commit({{frames_name, frames->data}});
    core::Json frames_entry = output_entry(kFrameStep, frames_name, *frames);
    frames_entry["fps"] = line.fps;
    summary.outputs.push_back(std::move(frames_entry));

    std::string reason = "--segment 0 asks for none";
    std::optional<double> duration;
    if (line.segment_seconds > 0) {
      const auto* facts = std::get_if<multimodal::utils::VideoMediaProfile>(&profile);
      duration = facts ? facts->duration_seconds : std::nullopt;
      reason = "no duration: the profile has none (rich facts are read only up to 64 MiB) and there is no audio";
      if (!duration && audio) duration = audio_duration(audio, reason);
    }
    if (duration) {
      core::Options windows{{"segment_durations", window_lengths(*duration, line.segment_seconds)}};
      auto cutting = run_component(kSegmentStep, std::move(windows), video, progress, "cutting segments");
      const MediaValue cut = co_await std::move(cutting);
      const auto& segments = std::get<std::vector<AttachmentPtr>>(cut);
      std::vector<std::pair<std::string, core::Bytes>> files;
      for (const AttachmentPtr& segment : segments) {
        files.emplace_back(OutputFolder::output_name(segment->filename), segment->data);
        core::Json entry = output_entry(kSegmentStep, files.back().first, *segment);
        entry["window"] = {{"start_time", segment->metadata.get("start_time", core::Value()).to_json()},
                           {"end_time", segment->metadata.get("end_time", core::Value()).to_json()}};
        summary.outputs.push_back(std::move(entry));
      }
      folder.commit(files);
    } else {
      skip(summary, kSegmentStep, reason);
    }
  }

  summary_json["outputs"] = std::move(summary.outputs);
  if (!summary.skipped.empty()) summary_json["skipped"] = std::move(summary.skipped);
  folder.commit({{std::string(SUMMARY_FILE), core::Bytes(summary_json.dump(2) + "\n")}});
  co_return summary_json;
}

}  // namespace quor::cli
