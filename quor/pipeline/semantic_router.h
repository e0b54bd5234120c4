// A router by embeddings: each route has example utterances; an image takes
// the route of the utterance nearest it. Utterances are embedded and stored
// at the first route call, once: concurrent first calls await the same work,
// and a failed indexing is tried again by the next call. One instance may
// serve concurrent route calls from several coroutines and threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/single_flight.h"
#include "quor/core/value.h"
#include "quor/datastore/vector_data_store.h"
#include "quor/pipeline/em_invoker_encoder.h"
#include "quor/pipeline/router.h"

namespace quor::pipeline {

struct SemanticRoute {
  std::string name;
  std::vector<std::string> utterances;
};

class AurelioSemanticRouter : public BaseRouter {
 public:
  // ValueError for a default that is no route, a null encoder or store, a
  // batch size of 0, or a store that holds another model's vectors than the
  // encoder makes.
  AurelioSemanticRouter(std::vector<SemanticRoute> routes, std::string default_route, EncoderPtr encoder,
                        std::size_t batch_size, datastore::VectorDataStorePtr data_store);

  // Preset "multimodal" for modality "image": thirteen routes, default
  // "general_image". `preset_kwargs` keys: "encoder" (an EMInvokerEncoder;
  // absent or None: one over DEFAULT_ROUTER_EMBEDDING_MODEL with the
  // invoker's default retry setting), "batch_size" (a positive int; absent or
  // None: 10) and "data_store" (a BaseVectorDataStore; absent or None: an
  // in-memory store); another key is a TypeError naming it. ValueError naming
  // another modality or preset. Sends nothing.
  static std::shared_ptr<AurelioSemanticRouter> from_preset(std::string_view modality, std::string_view preset_name,
                                                            const core::Options& preset_kwargs = {});

  const std::vector<SemanticRoute>& routes() const noexcept { return routes_; }
  const EncoderPtr& encoder() const noexcept { return encoder_; }
  std::size_t batch_size() const noexcept { return batch_size_; }
  const datastore::VectorDataStorePtr& data_store() const noexcept { return data_store_; }

  // Indexes first when not yet done (records "<route>-<position>"), then
  // embeds the image and takes the nearest utterance's route by cosine; equal
  // similarities go to the earlier utterance in route order. An empty store
  // gives the default route with a warning. Encoder and store errors pass
  // through.
  core::Task<std::string> route(inference::AttachmentPtr attachment) override;

 private:
  core::Task<void> index();

  const std::vector<SemanticRoute> routes_;
  const EncoderPtr encoder_;
  const std::size_t batch_size_;
  const datastore::VectorDataStorePtr data_store_;
  struct Utterance {
    std::size_t position;  // in route order
    std::string route;
  };
  std::map<std::string, Utterance> utterance_of_id_;
  std::atomic<bool> indexed_ = false;
  core::SingleFlight indexing_;
};

// The Value form of an encoder and of a store, as preset_kwargs take them
// (type names "EMInvokerEncoder" and the store's class name).
core::Value encoder_value(EncoderPtr encoder);
core::Value data_store_value(datastore::VectorDataStorePtr store, std::string type_name);

}  // namespace quor::pipeline
