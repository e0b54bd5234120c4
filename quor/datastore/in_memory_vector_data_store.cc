#include "quor/datastore/in_memory_vector_data_store.h"

#include <algorithm>

#include "quor/core/exceptions.h"

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quor::datastore {

core::Task<void> InMemoryVectorDataStore::upsert(std::vector<VectorRecord> records) {
  std::lock_guard lock(mutex_);
  for (auto& record : records) {
    const std::size_t dims = records_.empty() ? record.vector.size() : records_.front().vector.size();
    if (record.vector.size() != dims || dims == 0)
      throw core::ValueError("Record " + record.id + " has a vector of " + std::to_string(record.vector.size()) +
                             " numbers; the store holds vectors of " + std::to_string(dims));
    auto same = std::find_if(records_.begin(), records_.end(), [&](const VectorRecord& r) { return r.id == record.id; });
    if (same != records_.end()) {
      *same = std::move(record);
    } else {
      records_.push_back(std::move(record));
    }
  }
  co_return;
}

core::Task<std::vector<ScoredRecord>> InMemoryVectorDataStore::query(inference::Embedding vector, std::size_t k) {
  std::vector<ScoredRecord> scored;
  {
    std::lock_guard lock(mutex_);
    scored.reserve(records_.size());
    for (const auto& r : records_) scored.push_back({r.id, r.text, r.label, cosine_similarity(vector, r.vector)});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const ScoredRecord& a, const ScoredRecord& b) { return a.similarity > b.similarity; });
  if (scored.size() > k) scored.resize(k);
  co_return scored;
}

std::size_t InMemoryVectorDataStore::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

}  // namespace quor::datastore
