#include "quor/datastore/elasticsearch_vector_data_store.h"

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quor::datastore {

namespace es = clients::elasticsearch;

ElasticsearchVectorDataStore::ElasticsearchVectorDataStore(std::string index_name, const std::string& url,
                                                           inference::EMInvokerPtr embedding)
    : index_name_((es::check_index_name(index_name), std::move(index_name))),
      client_(url),
      embedding_(std::move(embedding)) {}

core::Task<void> ElasticsearchVectorDataStore::upsert(std::vector<VectorRecord> records) {
  if (records.empty()) co_return;
  if (!index_ready_) {
    const bool exists = co_await client_.index_exists(index_name_);
    if (!exists) co_await client_.create_vector_index(index_name_, records.front().vector.size());
    index_ready_ = true;
  }
  std::vector<es::VectorDocument> documents;
  documents.reserve(records.size());
  for (auto& r : records) documents.push_back({std::move(r.id), std::move(r.text), std::move(r.label), std::move(r.vector)});
  co_await client_.bulk_index(index_name_, std::move(documents));
}

core::Task<std::vector<ScoredRecord>> ElasticsearchVectorDataStore::query(inference::Embedding vector, std::size_t k) {
  std::vector<es::VectorHit> hits = co_await client_.knn_search(index_name_, std::move(vector), k);
  std::vector<ScoredRecord> out;
  out.reserve(hits.size());
  for (auto& hit : hits) out.push_back({std::move(hit.id), std::move(hit.text), std::move(hit.label), hit.similarity});
  co_return out;
}

}  // namespace quor::datastore
