#include "prepare.h"

#include <malloc.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "input_probe.h"
#include "media_steps.h"
#include "output_folder.h"
#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/multimodal/builder/media_toolkit_builder.h"
#include "quor/multimodal/media_toolkit/segmenter/base_segmenter.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/multimodal/utils/media_profiler.h"

namespace quor::cli {

namespace {

using inference::AttachmentPtr;
using multimodal::media_toolkit::MediaValue;

constexpr std::string_view kAudioStep = "AudioExtractionProcessor";
constexpr std::string_view kFrameStep = "FrameSamplingProcessor";
constexpr std::string_view kSegmentStep = "FixedDurationSegmenter";
constexpr int kMallocArenas = 4;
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

// Writes `output` into the staging folder on the worker pool, so that the
// caller can let go of its bytes; its summary entry.
core::Task<core::Json> stage_output(OutputFolder& folder, std::string_view step, const inference::Attachment& output) {
  const std::string name = OutputFolder::output_name(output.filename, output.extension);
  auto write = [&folder, name, data = output.data] {
    folder.stage(name, data);
    // The step's pipeline threads left their freed memory in glibc's
    // per-thread arenas, where the next step's threads seldom reuse it; it
    // goes back to the system before that step adds its own.
    ::malloc_trim(0);
  };
  auto writing = core::asyncify(std::move(write));
  co_await std::move(writing);
  co_return output_entry(step, name, output);
}

// Cuts the windows one by one, each clip staged and let go of before the next.
core::Task<void> cut_segments(OutputFolder& folder, Summary& summary, AttachmentPtr video, double duration,
                              double segment_seconds, const Progress& progress) {
  core::Options windows{{"segment_durations", window_lengths(duration, segment_seconds)}};
  const auto component =
      multimodal::builder::build_media_toolkit(kSegmentStep, std::nullopt, std::nullopt, std::move(windows));
  const auto segmenter = std::dynamic_pointer_cast<multimodal::media_toolkit::segmenter::BaseSegmenter>(component);
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto step = progress.begin(executor, "cutting segments");
  auto planning = segmenter->segment(video);
  const std::vector<core::Segment> plans = co_await std::move(planning);
  for (std::size_t i = 0; i < plans.size(); ++i) {
    auto cutting = segmenter->materialize(video, plans[i], static_cast<std::int64_t>(i));
    MediaValue cut = co_await std::move(cutting);
    cut = segmenter->output_validator(std::move(cut));
    const AttachmentPtr segment = std::get<AttachmentPtr>(std::move(cut));
    auto staging = stage_output(folder, kSegmentStep, *segment);
    core::Json entry = co_await std::move(staging);
    entry["window"] = {{"start_time", segment->metadata.get("start_time", core::Value()).to_json()},
                       {"end_time", segment->metadata.get("end_time", core::Value()).to_json()}};
    summary.outputs.push_back(std::move(entry));
  }
  step.done();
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
  // Each of a pipeline's many threads would take a glibc arena of its own;
  // the frame buffers freed in them are seldom reused by the next clip's
  // threads, and the process would grow clip by clip. A few shared arenas
  // reuse them at about the same speed (a fixed mapping threshold, which
  // also stops the growth, costs a third more wall time).
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  OutputFolder folder(line.out_dir, line.force);
  auto reading = read_input(line.input, progress);
  core::Bytes data = co_await std::move(reading);

  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto profiling = progress.begin(executor, "profiling the input");
  const multimodal::utils::AnyMediaProfile profile = probe_input(data);
  profiling.done();
  const auto& base = multimodal::utils::base_profile(profile);
  core::Json summary_json = {
      {"profile", core::Value(std::visit([](const auto& p) { return p.to_debug_info(true); }, profile)).to_json()}};

  Summary summary;
  const std::string input_name = OutputFolder::output_name(line.input, "");
  if (base.modality == "audio") {
    const AttachmentPtr input = inference::Attachment::from_bytes(std::move(data), input_name);
    input->mime_type = base.mime_type;
    auto extracting = extract_audio(input, line.audio_format, progress);
    const AttachmentPtr audio = co_await std::move(extracting);
    if (audio) {
      auto staging = stage_output(folder, kAudioStep, *audio);
      core::Json entry = co_await std::move(staging);
      summary.outputs.push_back(std::move(entry));
    } else {
      skip(summary, kAudioStep, "the input has no audio track");
    }
  } else if (base.modality != "image") {
    // Anything else goes to the video steps, whose type check says what they take.
    const AttachmentPtr video = inference::Attachment::from_bytes(std::move(data), input_name);
    const auto* facts = std::get_if<multimodal::utils::VideoMediaProfile>(&profile);
    std::optional<double> duration = facts ? facts->duration_seconds : std::nullopt;
    std::string reason = "no duration: the container gives none and there is no audio";

    auto extracting = extract_audio(video, line.audio_format, progress);
    AttachmentPtr audio = co_await std::move(extracting);
    if (audio) {
      auto staging = stage_output(folder, kAudioStep, *audio);
      core::Json entry = co_await std::move(staging);
      summary.outputs.push_back(std::move(entry));
      if (!duration && line.segment_seconds > 0) duration = audio_duration(audio, reason);
      audio.reset();
    } else {
      skip(summary, kAudioStep, "the video has no audio track");
    }

    core::Options sampling{{"config", core::Mapping{{"default_target_fps", line.fps}}}};
    auto sampling_run = run_component(kFrameStep, std::move(sampling), video, progress, "sampling frames");
    MediaValue sampled = co_await std::move(sampling_run);
    AttachmentPtr frames = std::get<AttachmentPtr>(std::move(sampled));
    auto staging = stage_output(folder, kFrameStep, *frames);
    core::Json frames_entry = co_await std::move(staging);
    frames.reset();
    frames_entry["fps"] = line.fps;
    summary.outputs.push_back(std::move(frames_entry));

    if (line.segment_seconds <= 0) {
      skip(summary, kSegmentStep, "--segment 0 asks for none");
    } else if (duration) {
      auto cutting = cut_segments(folder, summary, video, *duration, line.segment_seconds, progress);
      co_await std::move(cutting);
    } else {
      skip(summary, kSegmentStep, reason);
    }
  }

  summary_json["outputs"] = std::move(summary.outputs);
  if (!summary.skipped.empty()) summary_json["skipped"] = std::move(summary.skipped);
  auto write = [&folder, text = core::Bytes(summary_json.dump(2) + "\n")] { folder.finish(text); };
  auto finishing = core::asyncify(std::move(write));
  co_await std::move(finishing);
  co_return summary_json;
}

}  // namespace quor::cli
