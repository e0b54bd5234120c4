#include "quor/pipeline/em_invoker_encoder.h"

#include <algorithm>

#include "quor/core/exceptions.h"

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quor::pipeline {

EMInvokerEncoder::EMInvokerEncoder(inference::EMInvokerPtr em_invoker) : em_invoker_(std::move(em_invoker)) {
  if (!em_invoker_) throw core::TypeError("EMInvokerEncoder needs an em_invoker");
}

core::Task<std::vector<inference::Embedding>> EMInvokerEncoder::encode(std::vector<inference::EMInput> inputs,
                                                                      std::size_t batch_size) const {
  if (batch_size == 0) throw core::ValueError("batch_size must be a positive integer");
  std::vector<inference::Embedding> out;
  out.reserve(inputs.size());
  for (std::size_t start = 0; start < inputs.size(); start += batch_size) {
    const std::size_t end = std::min(inputs.size(), start + batch_size);
    std::vector<inference::EMInput> batch(std::make_move_iterator(inputs.begin() + static_cast<std::ptrdiff_t>(start)),
                                          std::make_move_iterator(inputs.begin() + static_cast<std::ptrdiff_t>(end)));
    std::vector<inference::Embedding> vectors = co_await em_invoker_->invoke_inputs(std::move(batch));
    for (auto& v : vectors) out.push_back(std::move(v));
  }
  co_return out;
}

}  // namespace quor::pipeline
