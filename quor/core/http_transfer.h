// One libcurl transfer set up from an HttpRequest, shared by the blocking
// client (curl_easy_perform) and the asynchronous one (a multi handle driven
// by the caller's executor). Internal to the HTTP client.
#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <string>

#include "quor/core/http.h"

namespace quor::core::detail {

class PreparedTransfer {
 public:
  // Validates the request (ValueError) and configures an easy handle for it.
  // The request must outlive the transfer: its body is sent in place.
  PreparedTransfer(const HttpRequest& request, CURLSH* share);
  ~PreparedTransfer();
  PreparedTransfer(const PreparedTransfer&) = delete;
  PreparedTransfer& operator=(const PreparedTransfer&) = delete;

  CURL* easy() const noexcept;
  // The response of a finished transfer, or its failure as TimeoutError or
  // OSError with the URL redacted.
  HttpResponse finish(CURLcode rc);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quor::core::detail
