#include "quor/datastore/vector_data_store.h"

#include <cmath>

#include "quor/core/exceptions.h"

namespace quor::datastore {

double cosine_similarity(const inference::Embedding& a, const inference::Embedding& b) {
  if (a.size() != b.size())
    throw core::ValueError("Vectors of " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
                           " numbers cannot be compared");
  double dot = 0, norm_a = 0, norm_b = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    norm_a += a[i] * a[i];
    norm_b += b[i] * b[i];
  }
  if (norm_a == 0 || norm_b == 0) return 0;
  return dot / std::sqrt(norm_a * norm_b);
}

}  // namespace quor::datastore
