#include "quor/multimodal/utils/fourier_resample.h"

#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <mutex>

#include "quor/core/exceptions.h"

namespace quor::multimodal::utils {
namespace {

// FFTW's planner is not thread-safe; executing a finished plan is.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Runs an in-place transform over `data` (2 * (n / 2 + 1) floats): real to
// complex when `forward`, else complex to real.
void transform_in_place(std::vector<float>& data, std::size_t n, bool forward) {
  auto* real = data.data();
  auto* complex = reinterpret_cast<fftwf_complex*>(data.data());
  fftwf_plan plan;
  {
    std::lock_guard lock(planner_mutex());
    plan = forward ? fftwf_plan_dft_r2c_1d(static_cast<int>(n), real, complex, FFTW_ESTIMATE)
                   : fftwf_plan_dft_c2r_1d(static_cast<int>(n), complex, real, FFTW_ESTIMATE);
  }
  if (plan == nullptr) throw core::RuntimeError("FFTW could not plan a transform of this length");
  fftwf_execute(plan);
  std::lock_guard lock(planner_mutex());
  fftwf_destroy_plan(plan);
}

}  // namespace

std::vector<float> fourier_resample(std::vector<float> signal, std::size_t target_frames) {
  const std::size_t n = signal.size();
  const std::size_t m = target_frames;
  if (n == 0 || m == 0) return std::vector<float>(m, 0.0f);
  if (n == m) return signal;
  if (std::max(n, m) > static_cast<std::size_t>(INT32_MAX)) throw core::ValueError("audio too long to resample");

  // Both transforms run in place in the one buffer: going down, the kept
  // bins are already at its front, so the whole signal is never held twice.
  signal.resize(2 * (n / 2 + 1));
  transform_in_place(signal, n, true);
  const std::size_t kept = std::min(n, m);
  if (m > n) signal.resize(2 * (m / 2 + 1), 0.0f);  // zero-padded bins
  if (kept % 2 == 0) {
    // The bin at kept / 2 is the shorter signal's Nyquist bin, which holds
    // both the positive and the negative frequency: going down it gathers
    // both halves, going up it is shared out between two bins.
    reinterpret_cast<std::complex<float>*>(signal.data())[kept / 2] *= m < n ? 2.0f : 0.5f;
  }
  transform_in_place(signal, m, false);
  // FFTW leaves both transforms unnormalised: a round trip scales by m, and
  // keeping the level (x m / n) leaves 1 / n.
  const float scale = 1.0f / static_cast<float>(n);
  signal.resize(m);
  for (float& v : signal) v *= scale;
  return signal;
}

}  // namespace quor::multimodal::utils
