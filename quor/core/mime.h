// Content sniffing: the MIME type of a byte string, by libmagic in MIME-type
// mode (the type alone, no encoding) on the default database. The one
// detector of the code base; safe to call from any number of threads.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "quor/core/bytes.h"

namespace quor::core {

// The type libmagic reports for the whole of `data` (empty data included),
// except that an MPEG transport stream libmagic does not recognise is
// "video/mp2t": at least five packets, each of the first 64 KiB opening with
// the sync byte 0x47.
// RuntimeError when libmagic cannot be opened, cannot load its database or
// fails on the bytes; the message is libmagic's own.
std::string detect_mime_type(const Bytes& data);

// For tests: while alive, detect_mime_type answers through `detector` (which
// may throw) in every thread. Scopes nest; the innermost wins.
using MimeDetector = std::function<std::string(const Bytes&)>;
class ScopedMimeDetector {
 public:
  explicit ScopedMimeDetector(MimeDetector detector);
  ~ScopedMimeDetector();
  ScopedMimeDetector(const ScopedMimeDetector&) = delete;
  ScopedMimeDetector& operator=(const ScopedMimeDetector&) = delete;

 private:
  std::shared_ptr<const MimeDetector> previous_;
};

}  // namespace quor::core
