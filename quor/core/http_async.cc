#include "quor/core/http_async.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/http_transfer.h"

namespace quor::core::detail {
namespace {

using Signature = void(std::exception_ptr, CURLcode);

// The awaiting coroutine's completion handler, kept type-erased by the driver.
class Completion {
 public:
  virtual ~Completion() = default;
  virtual void complete(std::exception_ptr error, CURLcode rc) = 0;
};

template <class Handler>
class HandlerCompletion final : public Completion {
 public:
  HandlerCompletion(Handler handler, asio::any_io_executor fallback)
      : handler_(std::move(handler)), executor_(asio::get_associated_executor(handler_, fallback)) {}
  void complete(std::exception_ptr error, CURLcode rc) override {
    asio::get_associated_cancellation_slot(handler_).clear();
    asio::post(executor_, [h = std::move(handler_), error, rc]() mutable { std::move(h)(error, rc); });
  }
  asio::cancellation_slot slot() { return asio::get_associated_cancellation_slot(handler_); }

 private:
  Handler handler_;
  asio::associated_executor_t<Handler, asio::any_io_executor> executor_;
};

// One transfer on a multi handle of its own. libcurl wants level-triggered
// readiness while Asio's reactor reports edges, so after every round the
// driver re-arms its waits and then polls the sockets once: readiness that
// arrived before a wait was queued is not lost.
//
// Each socket libcurl reports is watched through a duplicate descriptor.
// libcurl closes some sockets of its own (the resolver's wake-up pair) without
// saying so first, and the number can come straight back for a new socket; the
// duplicate's inode tells the two apart, and a stale registration is dropped.
class Driver : public std::enable_shared_from_this<Driver> {
 public:
  Driver(asio::any_io_executor executor, CURL* easy) : executor_(executor), easy_(easy), timer_(executor) {}

  ~Driver() {
    // Torn down without finishing (the executor's context was destroyed):
    // libcurl lets go of the easy handle before the coroutine frame that owns
    // it is destroyed along with the completion.
    std::lock_guard lock(mutex_);
    release_curl();
  }

  // Starts the transfer; `completion` is called exactly once, from a handler.
  void start(std::unique_ptr<Completion> completion, asio::cancellation_slot slot) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(completion);
    if (slot.is_connected()) {
      std::weak_ptr<Driver> weak = weak_from_this();
      slot.assign([weak](asio::cancellation_type) {
        if (auto self = weak.lock()) self->cancel();
      });
    }
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return fail(std::make_exception_ptr(OSError("could not start an HTTP transfer")));
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Driver::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Driver::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    CURLMcode mc = curl_multi_add_handle(multi_, easy_);
    if (mc != CURLM_OK) {
      return fail(std::make_exception_ptr(
          OSError(fmt::format("could not start an HTTP transfer: {}", curl_multi_strerror(mc)))));
    }
    added_ = true;
  }

 private:
  struct Watch {
    std::unique_ptr<asio::posix::stream_descriptor> descriptor;  // over a duplicate of libcurl's socket
    ino_t inode = 0;
    int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    bool waiting_read = false;
    bool waiting_write = false;
  };

  static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) {
    auto* self = static_cast<Driver*>(user);
    if (what == CURL_POLL_REMOVE) {
      self->watches_.erase(socket);
      return 0;
    }
    struct stat info {};
    if (::fstat(socket, &info) != 0) return -1;
    auto it = self->watches_.find(socket);
    if (it != self->watches_.end() && it->second.inode != info.st_ino) {
      self->watches_.erase(it);
      it = self->watches_.end();
    }
    if (it == self->watches_.end()) {
      int copy = ::dup(socket);
      if (copy < 0) return -1;
      Watch watch;
      watch.inode = info.st_ino;
      try {
        watch.descriptor = std::make_unique<asio::posix::stream_descriptor>(self->executor_, copy);
      } catch (...) {
        ::close(copy);
        return -1;
      }
      it = self->watches_.emplace(socket, std::move(watch)).first;
    }
    it->second.wanted = what;
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Driver*>(user);
    if (timeout_ms < 0) {
      self->timer_.cancel();
      return 0;
    }
    // libcurl may call back while the driver is being destroyed.
    std::shared_ptr<Driver> alive = self->weak_from_this().lock();
    if (!alive) return 0;
    self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer_.async_wait([self = std::move(alive)](const asio::error_code& ec) {
      if (ec == asio::error::operation_aborted) return;
      std::lock_guard lock(self->mutex_);
      self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  // One call into libcurl, then re-arming, polling and completion checks, as
  // long as a socket is found ready. Caller holds the mutex.
  void act(curl_socket_t socket, int events) {
    if (multi_ == nullptr || !added_) return;
    for (int round = 0; round < 64; ++round) {
      int running = 0;
      CURLMcode mc = curl_multi_socket_action(multi_, socket, events, &running);
      if (mc != CURLM_OK) {
        return fail(std::make_exception_ptr(
            OSError(fmt::format("HTTP transfer failed: {}", curl_multi_strerror(mc)))));
      }
      if (check_done()) return;
      arm();
      if (!next_ready(socket, events)) return;
    }
    // Still busy after many rounds: let the loop run other work first.
    asio::post(executor_, [self = shared_from_this()] {
      std::lock_guard lock(self->mutex_);
      self->act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  bool check_done() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        CURLcode rc = message->data.result;
        release_curl();
        take_completion()->complete(nullptr, rc);
        return true;
      }
    }
    return false;
  }

  void arm() {
    for (auto& [socket, watch] : watches_) {
      if ((watch.wanted & CURL_POLL_IN) && !watch.waiting_read) wait(socket, watch, true);
      if ((watch.wanted & CURL_POLL_OUT) && !watch.waiting_write) wait(socket, watch, false);
    }
  }

  void wait(curl_socket_t socket, Watch& watch, bool read) {
    (read ? watch.waiting_read : watch.waiting_write) = true;
    auto type = read ? asio::posix::stream_descriptor::wait_read : asio::posix::stream_descriptor::wait_write;
    ino_t inode = watch.inode;
    watch.descriptor->async_wait(type, [self = shared_from_this(), socket, inode, read](const asio::error_code& ec) {
      std::lock_guard lock(self->mutex_);
      auto it = self->watches_.find(socket);
      bool current = it != self->watches_.end() && it->second.inode == inode;
      if (current) (read ? it->second.waiting_read : it->second.waiting_write) = false;
      if (ec == asio::error::operation_aborted || !current) return;
      int events = ec ? CURL_CSELECT_ERR : read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
      self->act(socket, events);
    });
  }

  // Finds a watched socket that is ready now for what libcurl wants of it.
  bool next_ready(curl_socket_t& socket, int& events) {
    std::vector<pollfd> fds;
    std::vector<curl_socket_t> sockets;
    for (const auto& [s, watch] : watches_) {
      short want = 0;
      if (watch.wanted & CURL_POLL_IN) want |= POLLIN;
      if (watch.wanted & CURL_POLL_OUT) want |= POLLOUT;
      if (want == 0) continue;
      fds.push_back({watch.descriptor->native_handle(), want, 0});
      sockets.push_back(s);
    }
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      short got = fds[i].revents;
      if (got == 0) continue;
      socket = sockets[i];
      events = (got & POLLIN ? CURL_CSELECT_IN : 0) | (got & POLLOUT ? CURL_CSELECT_OUT : 0) |
               (got & (POLLERR | POLLHUP | POLLNVAL) ? CURL_CSELECT_ERR : 0);
      return true;
    }
    return false;
  }

  // Runs inside the cancellation signal's emit: the completion (which clears
  // the slot holding this very handler) is left to a posted step.
  void cancel() {
    std::lock_guard lock(mutex_);
    if (!completion_) return;
    release_curl();
    asio::post(executor_, [self = shared_from_this()] {
      std::lock_guard lock(self->mutex_);
      if (self->completion_)
        self->take_completion()->complete(std::make_exception_ptr(CancelledError("HTTP request cancelled")),
                                          CURLE_OK);
    });
  }

  void fail(std::exception_ptr error) {
    release_curl();
    if (completion_) take_completion()->complete(std::move(error), CURLE_OK);
  }

  std::unique_ptr<Completion> take_completion() { return std::move(completion_); }

  // Detaches the easy handle and closes the multi handle with its
  // connections; pending waits end as aborted.
  void release_curl() {
    if (multi_ == nullptr) return;
    if (added_) curl_multi_remove_handle(multi_, easy_);
    added_ = false;
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    watches_.clear();
    timer_.cancel();
  }

  std::mutex mutex_;  // the executor may run handlers on several threads
  asio::any_io_executor executor_;
  CURL* easy_;
  CURLM* multi_ = nullptr;
  bool added_ = false;
  asio::steady_timer timer_;
  std::map<curl_socket_t, Watch> watches_;
  std::unique_ptr<Completion> completion_;
};

template <class Token>
auto async_transfer(asio::any_io_executor executor, CURL* easy, Token&& token) {
  return asio::async_initiate<Token, Signature>(
      [executor, easy](auto handler) {
        using Handler = std::decay_t<decltype(handler)>;
        auto completion = std::make_unique<HandlerCompletion<Handler>>(std::move(handler), executor);
        asio::cancellation_slot slot = completion->slot();
        auto driver = std::make_shared<Driver>(executor, easy);
        driver->start(std::move(completion), slot);
      },
      token);
}

}  // namespace

Task<HttpResponse> send_on_executor(HttpRequest request, CURLSH* share) {
  PreparedTransfer transfer(request, share);
  auto executor = co_await asio::this_coro::executor;
  CURLcode rc = CURLE_OK;
  try {
    rc = co_await async_transfer(executor, transfer.easy(), asio::use_awaitable);
  } catch (const std::system_error& e) {
    // A coroutine cancelled before this await reaches here without starting.
    throw_if_aborted(e, "HTTP request cancelled");
    throw;
  }
  co_return transfer.finish(rc);
}

}  // namespace quor::core::detail
