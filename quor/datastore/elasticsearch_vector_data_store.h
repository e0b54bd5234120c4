// A vector store in one Elasticsearch index, created on the first upsert with
// a cosine dense_vector mapping sized by the first vector. One instance may
// be used from several threads and coroutines at once.
#pragma once

#include <atomic>
#include <string>

#include "quor/clients/elasticsearch/elasticsearch_client.h"
#include "quor/datastore/vector_data_store.h"

namespace quor::datastore {

class ElasticsearchVectorDataStore : public BaseVectorDataStore {
 public:
  // `url` as clients::elasticsearch::ElasticsearchClient takes it (user info
  // or ELASTIC_API_KEY as credentials, which go only over https or to a
  // loopback host); `embedding` is the invoker whose vectors the index holds.
  // ValueError for an invalid index name or URL. Sends nothing.
  ElasticsearchVectorDataStore(std::string index_name, const std::string& url, inference::EMInvokerPtr embedding);

  const std::string& index_name() const noexcept { return index_name_; }
  const clients::elasticsearch::ElasticsearchClient& client() const noexcept { return client_; }
  inference::EMInvokerPtr embedding() const override { return embedding_; }

  // Creates the index when missing, then bulk-indexes the records, which are
  // searchable when it returns. ElasticsearchError from the server.
  core::Task<void> upsert(std::vector<VectorRecord> records) override;
  core::Task<std::vector<ScoredRecord>> query(inference::Embedding vector, std::size_t k) override;

 private:
  const std::string index_name_;
  const clients::elasticsearch::ElasticsearchClient client_;
  const inference::EMInvokerPtr embedding_;
  std::atomic<bool> index_ready_ = false;
};

}  // namespace quor::datastore
