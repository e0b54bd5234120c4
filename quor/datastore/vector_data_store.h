// The vector-store contract of the routers: records (an id, a text, a label
// and its vector) upserted by id, and the k records nearest a vector by
// cosine similarity.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "quor/core/task.h"
#include "quor/inference/em_invoker/em_invoker.h"

namespace quor::datastore {

struct VectorRecord {
  std::string id{};
  std::string text{};
  std::string label{};
  inference::Embedding vector{};
};

struct ScoredRecord {
  std::string id{};
  std::string text{};
  std::string label{};
  double similarity = 0;  // cosine, in [-1, 1]
};

// Implementations say whether several coroutines may use one store at once.
class BaseVectorDataStore {
 public:
  virtual ~BaseVectorDataStore() = default;
  BaseVectorDataStore(const BaseVectorDataStore&) = delete;
  BaseVectorDataStore& operator=(const BaseVectorDataStore&) = delete;

  // Adds the records, replacing any with the same id; all vectors of one
  // store have one length.
  virtual core::Task<void> upsert(std::vector<VectorRecord> records) = 0;
  // At most k records, most similar first.
  virtual core::Task<std::vector<ScoredRecord>> query(inference::Embedding vector, std::size_t k) = 0;
  // The invoker whose vectors the store holds, or null when the store does
  // not say (vectors of two models must not meet in one store).
  virtual inference::EMInvokerPtr embedding() const { return nullptr; }

 protected:
  BaseVectorDataStore() = default;
};

using VectorDataStorePtr = std::shared_ptr<BaseVectorDataStore>;

// Cosine similarity of two vectors of one length; 0 when either is all zero.
double cosine_similarity(const inference::Embedding& a, const inference::Embedding& b);

}  // namespace quor::datastore
