#include "quor/multimodal/utils/fourier_resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace quor::multimodal::utils {
namespace {

using cd = std::complex<double>;

// Two-sided reference: the full DFT of x, cut or zero-padded to m bins, the
// Nyquist bin of the shorter length either split between the two sides (up)
// or folded together from both sides (down), then the inverse DFT scaled
// by m / n.
std::vector<double> naive_resample(const std::vector<float>& x, std::size_t m) {
  const std::size_t n = x.size();
  const double two_pi = 2 * std::numbers::pi;
  std::vector<cd> X(n);
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t t = 0; t < n; ++t) X[k] += double(x[t]) * std::polar(1.0, -two_pi * double(k * t) / double(n));
  std::vector<cd> Y(m);
  const std::size_t kept = std::min(n, m);
  for (std::size_t k = 0; k < (kept + 1) / 2; ++k) Y[k] = X[k];
  for (std::size_t k = 1; k < (kept + 1) / 2; ++k) Y[m - k] = X[n - k];
  if (kept % 2 == 0) {
    const std::size_t h = kept / 2;
    if (m < n) {
      Y[h] = X[h] + X[n - h];
    } else if (m > n) {
      Y[h] = X[h] / 2.0;
      Y[m - h] = X[h] / 2.0;
    } else {
      Y[h] = X[h];
    }
  }
  std::vector<double> y(m);
  for (std::size_t t = 0; t < m; ++t) {
    cd sum;
    for (std::size_t k = 0; k < m; ++k) sum += Y[k] * std::polar(1.0, two_pi * double(k * t) / double(m));
    y[t] = sum.real() / double(n);
  }
  return y;
}

TEST(FourierResample, MatchesANaiveDftUpAndDownForEvenAndOddLengths) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {8, 4}, {8, 5}, {9, 4}, {9, 6}, {10, 3}, {12, 7},  // down
      {4, 8}, {5, 8}, {4, 9}, {7, 12}, {3, 10}, {6, 9},  // up
      {1, 4}, {4, 1}, {2, 3}, {3, 2},
  };
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  for (const auto& [n, m] : cases) {
    std::vector<float> x(n);
    for (float& v : x) v = sample(random);
    std::vector<double> want = naive_resample(x, m);
    std::vector<float> got = fourier_resample(x, m);
    ASSERT_EQ(got.size(), m) << n << " -> " << m;
    for (std::size_t i = 0; i < m; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << n << " -> " << m << " at " << i;
  }
}

TEST(FourierResample, KeepsTheLevelOfABandLimitedTone) {
  // A tone well below both Nyquist frequencies comes back as the same tone.
  const std::size_t n = 4410, m = 1600;
  std::vector<float> x(n);
  for (std::size_t t = 0; t < n; ++t) x[t] = 0.8f * float(std::sin(2 * std::numbers::pi * 30.0 * double(t) / double(n)));
  std::vector<float> y = fourier_resample(x, m);
  ASSERT_EQ(y.size(), m);
  for (std::size_t t = 0; t < m; ++t)
    EXPECT_NEAR(y[t], 0.8 * std::sin(2 * std::numbers::pi * 30.0 * double(t) / double(m)), 1e-4) << t;
}

TEST(FourierResample, EmptyAndEqualLengths) {
  EXPECT_EQ(fourier_resample({}, 3), std::vector<float>(3, 0.0f));
  EXPECT_TRUE(fourier_resample({1.0f, 2.0f}, 0).empty());
  std::vector<float> same{0.25f, -0.5f, 1.0f};
  EXPECT_EQ(fourier_resample(same, 3), same);
}

}  // namespace
}  // namespace quor::multimodal::utils
