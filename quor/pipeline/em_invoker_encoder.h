// An encoder over an embedding invoker: texts and images to vectors, sent in
// batches. One instance may be used from several coroutines at once when its
// invoker may.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "quor/core/task.h"
#include "quor/inference/em_invoker/em_invoker.h"

namespace quor::pipeline {

class EMInvokerEncoder {
 public:
  // TypeError when `em_invoker` is null.
  explicit EMInvokerEncoder(inference::EMInvokerPtr em_invoker);

  const inference::EMInvokerPtr& em_invoker() const noexcept { return em_invoker_; }

  // One vector per input, in order, from one invoker call per batch of at
  // most `batch_size` inputs (ValueError for 0), the batches one after another.
  core::Task<std::vector<inference::Embedding>> encode(std::vector<inference::EMInput> inputs,
                                                       std::size_t batch_size) const;

 private:
  const inference::EMInvokerPtr em_invoker_;
};

using EncoderPtr = std::shared_ptr<EMInvokerEncoder>;

}  // namespace quor::pipeline
