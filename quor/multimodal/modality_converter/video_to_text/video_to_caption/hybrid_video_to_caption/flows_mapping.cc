#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"

#include "quor/multimodal/utils/time_utils.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows {

std::int64_t _find_best_chunk_for_transcript(const core::AudioTranscript& t, const std::vector<ChunkBound>& boundaries) {
  std::int64_t best = -1;
  double best_score = 0.0;
  for (std::size_t i = 0; i < boundaries.size(); ++i) {
    const double score = utils::calculate_time_iob(t.start_time, t.end_time, boundaries[i].first, boundaries[i].second);
    if (score > best_score) {
      best_score = score;
      best = static_cast<std::int64_t>(i);
    }
  }
  return best;
}

std::vector<std::vector<core::AudioTranscript>> _map_transcripts(const std::vector<core::AudioTranscript>& transcripts,
                                                                 const std::vector<ChunkBound>& boundaries) {
  std::vector<std::vector<core::AudioTranscript>> mapped(boundaries.size());
  for (const auto& transcript : transcripts) {
    const std::int64_t best = _find_best_chunk_for_transcript(transcript, boundaries);
    if (best >= 0) mapped[static_cast<std::size_t>(best)].push_back(transcript);
  }
  return mapped;
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows
