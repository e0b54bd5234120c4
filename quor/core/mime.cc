#include "quor/core/mime.h"

#include <magic.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "quor/core/exceptions.h"

namespace quor::core {
namespace {

// Loading the database costs about a millisecond, far more than a lookup, and
// a handle is not thread-safe: each thread loads its own once and keeps it.
// Its answers are those of a fresh handle, which keeps no state between calls.
struct MagicDeleter {
  void operator()(magic_set* m) const noexcept { magic_close(m); }
};

magic_set* thread_magic() {
  thread_local std::unique_ptr<magic_set, MagicDeleter> handle;
  if (!handle) {
    magic_t m = magic_open(MAGIC_MIME_TYPE);
    if (m == nullptr) throw RuntimeError(std::strerror(errno));
    if (magic_load(m, nullptr) != 0) {
      const char* err = magic_error(m);
      std::string message = err != nullptr ? err : "could not load the magic database";
      magic_close(m);
      throw RuntimeError(std::move(message));
    }
    handle.reset(m);
  }
  return handle.get();
}

std::mutex override_mutex;
std::shared_ptr<const MimeDetector> override_detector;  // guarded by override_mutex
std::atomic<bool> has_override = false;

std::shared_ptr<const MimeDetector> current_override() {
  if (!has_override.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(override_mutex);
  return override_detector;
}

// Installs `detector` (null: none) and returns the one it replaces.
std::shared_ptr<const MimeDetector> install_override(std::shared_ptr<const MimeDetector> detector) {
  std::lock_guard lock(override_mutex);
  std::swap(override_detector, detector);
  has_override.store(override_detector != nullptr, std::memory_order_release);
  return detector;
}

// libmagic knows a transport stream only when it opens with particular
// tables, so streams from many muxers come back as octet-stream. The packet
// structure itself tells: a 0x47 sync byte at the start of every 188-byte
// packet, checked over the head of the data.
bool is_transport_stream(const Bytes& data) {
  constexpr std::size_t kPacket = 188, kMinPackets = 5, kHead = 64 * 1024;
  if (data.size() < kPacket * kMinPackets) return false;
  const std::size_t head = std::min(data.size(), kHead);
  for (std::size_t at = 0; at < head; at += kPacket)
    if (data.data()[at] != 0x47) return false;
  return true;
}

}  // namespace

std::string detect_mime_type(const Bytes& data) {
  if (auto fake = current_override()) return (*fake)(data);
  magic_set* m = thread_magic();
  // libmagic refuses a null buffer even when its length is 0.
  static const char kEmpty[1] = {};
  const void* buffer = data.empty() ? static_cast<const void*>(kEmpty) : data.data();
  const char* type = magic_buffer(m, buffer, data.size());
  if (type == nullptr) {
    const char* err = magic_error(m);
    throw RuntimeError(err != nullptr ? err : "could not detect the MIME type");
  }
  if (std::strcmp(type, "application/octet-stream") == 0 && is_transport_stream(data)) return "video/mp2t";
  return type;
}

ScopedMimeDetector::ScopedMimeDetector(MimeDetector detector)
    : previous_(install_override(std::make_shared<const MimeDetector>(std::move(detector)))) {}

ScopedMimeDetector::~ScopedMimeDetector() { install_override(std::move(previous_)); }

}  // namespace quor::core
