// Records every warning emitted while alive, instead of the usual sink.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/warnings.h"

namespace quor::testing {

class WarningCapture {
 public:
  WarningCapture();
  // Puts back the sink that was current at construction.
  ~WarningCapture();
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  std::vector<core::WarningMessage> messages() const;
  std::vector<std::string> texts() const;
  std::size_t size() const;
  std::size_t count(core::WarningCategory category) const;
  bool contains(std::string_view fragment) const;
  void clear();

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<core::WarningMessage> messages;
  };
  std::shared_ptr<State> state_;
  core::WarningSink previous_;
};

}  // namespace quor::testing
