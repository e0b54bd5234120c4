// The default vector store: records in memory, searched by brute-force cosine.
// One instance may be used from several threads and coroutines at once.
#pragma once

#include <mutex>

#include "quor/datastore/vector_data_store.h"

namespace quor::datastore {

class InMemoryVectorDataStore : public BaseVectorDataStore {
 public:
  InMemoryVectorDataStore() = default;

  // ValueError for a vector whose length differs from the stored ones'.
  core::Task<void> upsert(std::vector<VectorRecord> records) override;
  // Equal similarities keep the order in which the records were first added.
  core::Task<std::vector<ScoredRecord>> query(inference::Embedding vector, std::size_t k) override;

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<VectorRecord> records_;  // in the order first added
};

}  // namespace quor::datastore
