#include "audio_tracks.h"

#include <exception>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <fmt/format.h>

#include "quor/multimodal/utils/av_memory_input.h"

namespace quor::cli {

std::string audio_track_taken(const core::Bytes& media) {
  std::unique_ptr<multimodal::utils::AvMemoryInput> input;
  try {
    input = multimodal::utils::AvMemoryInput::open(media);
  } catch (const std::exception&) {
    return {};
  }
  if (!input) return {};
  const AVFormatContext* context = input->context();
  std::vector<const AVStream*> audio;
  for (unsigned i = 0; i < context->nb_streams; ++i)
    if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio.push_back(context->streams[i]);
  if (audio.size() < 2) return {};
  std::string text = fmt::format("track 1 of {}: {}", audio.size(), avcodec_get_name(audio[0]->codecpar->codec_id));
  const AVDictionaryEntry* language = av_dict_get(audio[0]->metadata, "language", nullptr, 0);
  if (language && language->value && std::string_view(language->value) != "und") {
    text += ", ";
    text += language->value;
  }
  return text;
}

}  // namespace quor::cli
