// A loopback stand-in for the TwelveLabs Embed API (POST /v1.3/embed-v2).
// It checks the key and the body the way the service does and answers each
// text or image with a 512-number vector seeded by the input, so one input
// always gets one vector and similarity tests repeat.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quor/testing/loopback_server.h"

namespace quor::testing {

class TwelveLabsStandIn {
 public:
  static constexpr const char* API_KEY = "tlk-test-key";
  static constexpr std::size_t DIMENSIONS = 512;

  // Requests without "x-api-key: <api_key>" get 401 with the flat error body.
  explicit TwelveLabsStandIn(std::string api_key = API_KEY);

  // "http://127.0.0.1:<port>": the base URL, without the version path.
  std::string base_url() const;
  LoopbackServer& server() noexcept { return server_; }

  // The seeded vector of a text (unit length).
  static std::vector<double> text_vector(const std::string& text);
  // Every image is answered with the vector of `text` (default: a vector
  // seeded by the image bytes).
  void embed_images_as(std::optional<std::string> text);
  // The next answers, once each, in order, before the normal ones.
  void queue_answer(int status, std::string body);

  struct Received {
    std::string input_type{};
    std::string text{};    // the text input
    int width = 0;         // the image's size, as decoded
    int height = 0;
    std::string format{};  // "PNG" or "JPEG"
  };
  // Each accepted input, in arrival order.
  std::vector<Received> received() const;

 private:
  void answer(const RecordedRequest& request, ScriptedResponse& response);

  std::string api_key_;
  mutable std::mutex mutex_;
  std::optional<std::string> images_as_;
  std::vector<std::pair<int, std::string>> queued_;
  std::vector<Received> received_;
  LoopbackServer server_;
};

}  // namespace quor::testing
