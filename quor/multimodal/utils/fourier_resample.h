// Fourier-method resampling of one channel: the signal is taken as periodic,
// its spectrum is cut or zero-padded to the new length and transformed back,
// keeping the level. Thread-safe.
#pragma once

#include <cstddef>
#include <vector>

namespace quor::multimodal::utils {

// `signal` resampled to exactly `target_frames` samples. The input buffer is
// reused as working space. An empty input or target gives `target_frames`
// zeros; an equal length gives the input back.
std::vector<float> fourier_resample(std::vector<float> signal, std::size_t target_frames);

}  // namespace quor::multimodal::utils
