#include "quor/multimodal/media_toolkit/segmenter/fixed_duration_segmenter.h"

#include <fmt/format.h>

#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/record.h"
#include "quor/core/text.h"
#include "quor/multimodal/media_toolkit/processor/video_clip_processor/base.h"

namespace quor::multimodal::media_toolkit::segmenter {
namespace {

constexpr std::string_view EMPTY_DURATIONS = "segment_durations must not be empty";
constexpr std::string_view NON_POSITIVE_DURATION = "All segment durations must be greater than 0";
constexpr std::string_view MISSING_BOUND = "Segment is missing start_time or end_time. Using defaults. Segment: %s";
constexpr std::string_view INVALID_BOUNDS =
    "Invalid segment boundaries: end_time (%s) <= start_time (%s). Skipping materialization and returning "
    "unclipped attachment.";
constexpr std::string_view AUDIO_UNSUPPORTED =
    "FixedDurationSegmenter does not yet support audio attachments (mime_type=%s). A GstAudioClipProcessor is "
    "needed to clip audio streams. Returning unclipped attachment.";

std::vector<double> checked_durations(std::vector<double> durations) {
  if (durations.empty()) throw core::ValueError(std::string(EMPTY_DURATIONS));
  for (double d : durations) {
    if (!(d > 0)) throw core::ValueError(std::string(NON_POSITIVE_DURATION));
  }
  return durations;
}

double number_option(const core::Value& value, std::string_view what) {
  if (!value.is_number()) throw core::TypeError(fmt::format("{}, got {}", what, value.type_name()));
  return value.as_float();
}

std::vector<double> durations_option(const core::Options& options) {
  constexpr std::string_view what = "segment_durations must be a list of numbers";
  const core::Value* given = options.find("segment_durations");
  if (!given || given->is_none()) return {};
  if (!given->is_list()) throw core::TypeError(fmt::format("{}, got {}", what, given->type_name()));
  std::vector<double> durations;
  for (const core::Value& item : given->as_list()) durations.push_back(number_option(item, what));
  return durations;
}

const core::Options& known_options(const core::Options& options) {
  for (const auto& entry : options) {
    if (entry.first != "segment_durations" && entry.first != "start_time") {
      throw core::TypeError("FixedDurationSegmenter() got an unexpected keyword argument " +
                            core::py_repr(core::Value(entry.first)));
    }
  }
  return options;
}

// A new attachment with the input's bytes and names, and the plan as metadata.
inference::AttachmentPtr unclipped(const inference::Attachment& input, const core::Segment& plan) {
  auto copy = std::make_shared<inference::Attachment>();
  copy->data = input.data;
  copy->filename = input.filename;
  copy->mime_type = input.mime_type;
  copy->extension = input.extension;
  copy->url = input.url;
  copy->metadata = plan.model_dump();
  return copy;
}

}  // namespace

std::pair<std::string, std::string> detail::_segment_name_parts(const inference::Attachment& attachment) {
  std::string name = attachment.filename;
  if (name.empty()) name = attachment.extension.empty() ? "media.bin" : "media." + attachment.extension;
  // The last path component, as a path library reads it: trailing slashes do not count.
  const std::size_t end = name.find_last_not_of('/');
  name = end == std::string::npos ? std::string() : name.substr(0, end + 1);
  name = name.substr(name.find_last_of('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

const ClassDescriptor& FixedDurationSegmenter::descriptor() {
  static const ClassDescriptor d = describe_class<FixedDurationSegmenter>(
      "quor.multimodal.media_toolkit.segmenter.fixed_duration_segmenter", "FixedDurationSegmenter");
  return d;
}

FixedDurationSegmenter::FixedDurationSegmenter(std::vector<double> segment_durations, double start_time)
    : MediaToolkit(descriptor()),
      segment_durations_(checked_durations(std::move(segment_durations))),
      start_time_(start_time) {}

FixedDurationSegmenter::FixedDurationSegmenter(core::Options options)
    // Braces: the options are read left to right, unknown names first.
    : FixedDurationSegmenter{durations_option(known_options(options)),
                             number_option(options.get("start_time", 0.0), "start_time must be a number")} {}

core::Task<std::vector<core::Segment>> FixedDurationSegmenter::_segment(inference::AttachmentPtr) {
  std::vector<core::Segment> plans;
  plans.reserve(segment_durations_.size());
  double current = start_time_;
  for (double d : segment_durations_) {
    const double end = current + d;
    plans.push_back(core::Segment{.start_time = current, .end_time = end});
    current = end;
  }
  co_return plans;
}

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::Task<inference::AttachmentPtr> FixedDurationSegmenter::_materialize(inference::AttachmentPtr attachment,
                                                                          core::Segment segment,
                                                                          std::int64_t segment_index) {
  const std::pair<std::string, std::string> name = detail::_segment_name_parts(*attachment);
  if (!segment.start_time || !segment.end_time) logger().warning(MISSING_BOUND, core::record::repr(segment));
  const double start = segment.start_time.value_or(0.0);
  const double end = segment.end_time.value_or(start);
  if (end <= start) {
    logger().error(INVALID_BOUNDS, core::py_float_repr(end), core::py_float_repr(start));
    co_return unclipped(*attachment, segment);
  }
  if (attachment->mime_type.starts_with("audio/")) {
    logger().error(AUDIO_UNSUPPORTED, core::py_repr(core::Value(attachment->mime_type)));
    co_return unclipped(*attachment, segment);
  }
  std::shared_ptr<MediaToolkit> nested = get_processor("VideoClipProcessor");
  auto& clipper = dynamic_cast<processor::VideoClipProcessor&>(*nested);
  clipper.set_windows({processor::ClipWindow{start, end}});
  MediaValue input = attachment;
  MediaValue result = co_await clipper.process(std::move(input));
  const inference::AttachmentPtr& clip = std::get<inference::AttachmentPtr>(result);
  auto output = std::make_shared<inference::Attachment>();
  output->data = clip->data;
  output->filename = fmt::format("{}_segment_{}{}", name.first, segment_index, name.second);
  output->mime_type = clip->mime_type;
  output->extension = clip->extension;
  output->url = clip->url;
  output->metadata = segment.model_dump();
  co_return output;
}
#pragma GCC diagnostic pop

}  // namespace quor::multimodal::media_toolkit::segmenter
