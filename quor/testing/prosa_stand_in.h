// A loopback stand-in for the Prosa STT job service: jobs are submitted to
// <host>/v2/speech/stt and polled at <host>/v2/speech/stt/<job id>, each
// request carrying "x-api-key". It checks the key and the submit body the way
// the service does, answers each job's polls from the test's script and then
// with the complete job.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/value.h"
#include "quor/testing/loopback_server.h"

namespace quor::testing {

struct ProsaAnswer {
  int status = 200;
  std::string body;  // JSON (or not, to test decoding)
};

class ProsaStandIn {
 public:
  static constexpr const char* API_KEY = "prosa-test-key";
  static constexpr const char* JOB_PATH = "/v2/speech/stt";

  // Requests without "x-api-key: <api_key>" get 401 {"detail": "Invalid API key"}.
  explicit ProsaStandIn(std::string api_key = API_KEY);

  // "http://127.0.0.1:<port>/v2/speech/stt".
  std::string base_url() const;
  LoopbackServer& server() noexcept { return server_; }

  // Answer every submit with this status and body instead of a new job.
  void set_submit_answer(int status, std::string body);
  // What each job's polls get, in order, before the job counts as complete
  // (default: none, so the first poll finds it complete).
  void set_poll_script(std::vector<ProsaAnswer> answers);
  // The "result" member of a complete job; default: {"data": [one segment
  // "halo dunia" on channel 0 from 0.0 to 1.5]}.
  void set_result(core::Json result);

  // Each accepted submit body, in arrival order.
  std::vector<core::Json> submitted() const;
  // Polls received for known jobs.
  std::size_t poll_count() const;

 private:
  void answer_submit(const RecordedRequest& request, ScriptedResponse& response);
  void answer_poll(const RecordedRequest& request, ScriptedResponse& response);

  std::string api_key_;
  mutable std::mutex mutex_;
  std::vector<ProsaAnswer> poll_script_;
  core::Json result_;
  std::optional<ProsaAnswer> submit_answer_;
  std::vector<core::Json> submitted_;
  std::map<std::string, std::size_t> polls_by_job_;
  std::size_t poll_count_ = 0;
  LoopbackServer server_;
};

}  // namespace quor::testing
