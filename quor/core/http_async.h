// The asynchronous side of the HTTP client: a transfer driven by the awaiting
// coroutine's own executor. Internal to the HTTP client.
#pragma once

#include <curl/curl.h>

#include "quor/core/http.h"
#include "quor/core/task.h"

namespace quor::core::detail {

// Runs the request through a libcurl multi handle whose sockets and timer the
// caller's executor waits on, so no thread is handed the work and the loop
// stays free. Cancelling the awaiting operation (any cancellation type) stops
// the transfer and raises CancelledError.
Task<HttpResponse> send_on_executor(HttpRequest request, CURLSH* share);

}  // namespace quor::core::detail
