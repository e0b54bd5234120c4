#include "quor/testing/warning_capture.h"

namespace quor::testing {

WarningCapture::WarningCapture() : state_(std::make_shared<State>()) {
  // The sink holds the state by shared pointer: a copy taken by a concurrent
  // warn() may still run after this capture is gone.
  previous_ = core::set_warning_sink([state = state_](const core::WarningMessage& message) {
    std::lock_guard lock(state->mutex);
    state->messages.push_back(message);
  });
}

WarningCapture::~WarningCapture() { core::set_warning_sink(std::move(previous_)); }

std::vector<core::WarningMessage> WarningCapture::messages() const {
  std::lock_guard lock(state_->mutex);
  return state_->messages;
}

std::vector<std::string> WarningCapture::texts() const {
  std::vector<std::string> out;
  for (auto& m : messages()) out.push_back(std::move(m.text));
  return out;
}

std::size_t WarningCapture::size() const { return messages().size(); }

std::size_t WarningCapture::count(core::WarningCategory category) const {
  std::size_t n = 0;
  for (const auto& m : messages())
    if (m.category == category) ++n;
  return n;
}

bool WarningCapture::contains(std::string_view fragment) const {
  for (const auto& m : messages())
    if (m.text.find(fragment) != std::string::npos) return true;
  return false;
}

void WarningCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->messages.clear();
}

}  // namespace quor::testing
