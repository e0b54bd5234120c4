#include "quor/pipeline/semantic_router.h"

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/logging.h"
#include "quor/core/text.h"
#include "quor/datastore/in_memory_vector_data_store.h"
#include "quor/inference/builder/build_em_invoker.h"

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quor::pipeline {
namespace {

constexpr std::size_t kDefaultBatchSize = 10;
// Hits read per query: enough to see every utterance tied with the best.
constexpr std::size_t kQueryDepth = 8;

core::Logger& logger() {
  static const auto log = core::LoggerManager().get_logger("quor.pipeline.semantic_router");
  return *log;
}

std::vector<SemanticRoute> multimodal_routes() {
  return {
      {"chart", {"a bar chart comparing values", "a line chart of a trend over time", "a pie chart of shares"}},
      {"data_visualization", {"a dashboard of plots and indicators", "a heat map of values", "an infographic with figures"}},
      {"document", {"a scanned page of printed text", "a letter or a form with paragraphs", "a page of a report"}},
      {"engineering_drawing", {"a technical drawing with dimensions", "a blueprint of a building plan", "a CAD drawing of a part"}},
      {"general_image", {"a photograph of people or places", "a picture of an animal", "an illustration or artwork"}},
      {"grid_diagram", {"a grid of labelled cells", "a matrix diagram of rows and columns", "a tiled layout of boxes"}},
      {"mechanical_part", {"a photograph of a machine part", "a gear, bolt or bearing", "an exploded view of an assembly"}},
      {"presentation", {"a presentation slide with a title and bullets", "a slide of a talk", "a keynote slide with an image"}},
      {"scientific_diagram", {"a diagram of a biological process", "a physics diagram with forces", "a chemical structure"}},
      {"scientific_figure", {"a figure from a research paper with axes", "a plot with error bars", "a microscopy figure with panels"}},
      {"table", {"a table of rows and columns of numbers", "a spreadsheet", "a tabular list of values"}},
      {"diagram", {"a flowchart of boxes joined by arrows", "a process flow diagram", "a sequence or architecture diagram"}},
      {"organization_chart", {"an organisation chart of a company", "a hierarchy of roles and teams", "a reporting structure chart"}},
  };
}

std::vector<std::string> route_names(const std::vector<SemanticRoute>& routes) {
  std::vector<std::string> names;
  for (const auto& r : routes) names.push_back(r.name);
  return names;
}

std::string record_id(const std::string& route, std::size_t position) { return fmt::format("{}-{}", route, position); }

EncoderPtr default_encoder() {
  return std::make_shared<EMInvokerEncoder>(inference::build_em_invoker(DEFAULT_ROUTER_EMBEDDING_MODEL));
}

}  // namespace

core::Value encoder_value(EncoderPtr encoder) { return core::Value::object(std::move(encoder), "EMInvokerEncoder"); }

core::Value data_store_value(datastore::VectorDataStorePtr store, std::string type_name) {
  return core::Value::object(std::move(store), std::move(type_name));
}

AurelioSemanticRouter::AurelioSemanticRouter(std::vector<SemanticRoute> routes, std::string default_route,
                                             EncoderPtr encoder, std::size_t batch_size,
                                             datastore::VectorDataStorePtr data_store)
    : BaseRouter(route_names(routes), std::move(default_route)),
      routes_(std::move(routes)),
      encoder_(std::move(encoder)),
      batch_size_(batch_size),
      data_store_(std::move(data_store)) {
  if (!encoder_) throw core::ValueError("AurelioSemanticRouter needs an encoder");
  if (!data_store_) throw core::ValueError("AurelioSemanticRouter needs a data store");
  if (batch_size_ == 0) throw core::ValueError("batch_size must be a positive integer");
  if (auto stored = data_store_->embedding(); stored && stored->model_id() != encoder_->em_invoker()->model_id())
    throw core::ValueError(fmt::format("The data store holds vectors of {}, but the encoder embeds with {}",
                                       core::py_repr(core::Value(inference::redacted_model_id(stored->model_id().to_string()))),
                                       core::py_repr(core::Value(inference::redacted_model_id(
                                           encoder_->em_invoker()->model_id().to_string())))));
  std::size_t position = 0;
  for (const auto& r : routes_) {
    for (std::size_t i = 0; i < r.utterances.size(); ++i) utterance_of_id_[record_id(r.name, i)] = {position++, r.name};
  }
}

std::shared_ptr<AurelioSemanticRouter> AurelioSemanticRouter::from_preset(std::string_view modality,
                                                                          std::string_view preset_name,
                                                                          const core::Options& preset_kwargs) {
  detail::check_router_preset("AurelioSemanticRouter", modality, preset_name, {"multimodal"});
  EncoderPtr encoder;
  std::size_t batch_size = kDefaultBatchSize;
  datastore::VectorDataStorePtr store;
  for (const auto& [key, value] : preset_kwargs) {
    if (key != "encoder" && key != "batch_size" && key != "data_store")
      throw core::TypeError(fmt::format("AurelioSemanticRouter.from_preset() got an unexpected preset option {}",
                                        core::py_repr(core::Value(key))));
    if (value.is_none()) continue;
    if (key == "encoder") {
      encoder = value.as<EMInvokerEncoder>();
      if (!encoder) throw core::TypeError("encoder must be an EMInvokerEncoder, not " + value.type_name());
    } else if (key == "batch_size") {
      if (!value.is_int()) throw core::TypeError("batch_size must be an int, not " + value.type_name());
      if (value.as_int() <= 0) throw core::ValueError("batch_size must be a positive integer");
      batch_size = static_cast<std::size_t>(value.as_int());
    } else {
      store = value.as<datastore::BaseVectorDataStore>();
      if (!store) throw core::TypeError("data_store must be a vector data store, not " + value.type_name());
    }
  }
  if (!encoder) encoder = default_encoder();
  if (!store) store = std::make_shared<datastore::InMemoryVectorDataStore>();
  return std::make_shared<AurelioSemanticRouter>(multimodal_routes(), "general_image", std::move(encoder), batch_size,
                                                 std::move(store));
}

core::Task<void> AurelioSemanticRouter::index() {
  while (!indexed_) {
    core::SingleFlight::Work work = [this]() -> core::Task<void> {
      if (indexed_) co_return;
      std::vector<inference::EMInput> texts;
      std::vector<datastore::VectorRecord> records;
      for (const auto& r : routes_) {
        for (std::size_t i = 0; i < r.utterances.size(); ++i) {
          texts.emplace_back(r.utterances[i]);
          records.push_back({record_id(r.name, i), r.utterances[i], r.name, {}});
        }
      }
      std::vector<inference::Embedding> vectors = co_await encoder_->encode(std::move(texts), batch_size_);
      for (std::size_t i = 0; i < records.size(); ++i) records[i].vector = std::move(vectors.at(i));
      co_await data_store_->upsert(std::move(records));
      indexed_ = true;
    };
    co_await indexing_.join(std::move(work));
  }
}

core::Task<std::string> AurelioSemanticRouter::route(inference::AttachmentPtr attachment) {
  if (!attachment) throw core::ValueError("AurelioSemanticRouter.route needs an image attachment");
  co_await index();
  std::vector<inference::EMInput> image{std::move(attachment)};
  std::vector<inference::Embedding> vectors = co_await encoder_->encode(std::move(image), 1);
  std::vector<datastore::ScoredRecord> hits = co_await data_store_->query(std::move(vectors.at(0)), kQueryDepth);
  const datastore::ScoredRecord* best = nullptr;
  const Utterance* best_utterance = nullptr;
  for (const auto& hit : hits) {
    // A shared index may hold records of others: only our own ids count.
    auto utterance = utterance_of_id_.find(hit.id);
    if (utterance == utterance_of_id_.end()) continue;
    if (best == nullptr || hit.similarity > best->similarity ||
        (hit.similarity == best->similarity && utterance->second.position < best_utterance->position)) {
      best = &hit;
      best_utterance = &utterance->second;
    }
  }
  if (best == nullptr) {
    logger().warning("The data store found no utterance near the image; using the default route %r", default_route());
    co_return default_route();
  }
  co_return best_utterance->route;
}

}  // namespace quor::pipeline
