// The message of the error a call raises, for tests that compare whole texts.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace quor::testing {

// what() of the std::exception `call` raises; "(no error)" when it returns.
inline std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace quor::testing
