// Test-only converter and router for the transformer tests: they record what
// reaches them, in one journal shared by all doubles when given, and answer
// from the test's script. Header-only, so the library never holds them.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quor/multimodal/modality_converter/modality_converter.h"
#include "quor/multimodal/schema/text_result.h"
#include "quor/pipeline/router.h"

namespace quor::multimodal::modality_transformer::test_doubles {

// The calls of several doubles in arrival order ("route", "convert").
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class RecordingConverter : public modality_converter::BaseModalityConverter {
 public:
  explicit RecordingConverter(multimodal::schema::TextResult answer, Journal* journal = nullptr)
      : answer_(std::move(answer)), journal_(journal) {}

  core::Task<multimodal::schema::TextResult> convert(core::Value source, core::Options options) override {
    if (journal_) journal_->add("convert");
    std::lock_guard lock(mutex_);
    calls_.emplace_back(std::move(source), std::move(options));
    co_return answer_;
  }
  std::vector<std::pair<core::Value, core::Options>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  const multimodal::schema::TextResult answer_;
  Journal* const journal_;
  mutable std::mutex mutex_;
  std::vector<std::pair<core::Value, core::Options>> calls_;
};

class ScriptedRouter : public pipeline::BaseRouter {
 public:
  ScriptedRouter(std::vector<std::string> routes, std::string default_route, std::string answer,
                 Journal* journal = nullptr)
      : BaseRouter(std::move(routes), std::move(default_route)), answer_(std::move(answer)), journal_(journal) {}

  core::Task<std::string> route(inference::AttachmentPtr attachment) override {
    if (journal_) journal_->add("route");
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(attachment));
    co_return answer_;
  }
  std::vector<inference::AttachmentPtr> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  const std::string answer_;
  Journal* const journal_;
  mutable std::mutex mutex_;
  std::vector<inference::AttachmentPtr> seen_;
};

}  // namespace quor::multimodal::modality_transformer::test_doubles
