// A REST client for the Cloud Storage JSON API: simple media upload and
// deletion of objects. No retries: every failure reaches the caller. One
// instance may serve several threads and coroutines at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quor/clients/google/google_api.h"
#include "quor/core/bytes.h"
#include "quor/core/task.h"

namespace quor::clients::google {

inline constexpr const char* STORAGE_ENDPOINT_ENV = "QUOR_GOOGLE_STORAGE_ENDPOINT";
inline constexpr std::string_view STORAGE_PUBLIC_ENDPOINT = "https://storage.googleapis.com";

struct StorageClientOptions {
  TokenSource token_source;
  // Absent: QUOR_GOOGLE_STORAGE_ENDPOINT, else the public host.
  std::optional<std::string> endpoint{};
};

// "gs://<bucket>/<name>", the name unencoded.
std::string gcs_uri(std::string_view bucket, std::string_view name);

class StorageClient {
 public:
  // ValueError for an endpoint that is not http(s). Sends nothing.
  explicit StorageClient(StorageClientOptions options);

  const std::string& endpoint() const noexcept { return endpoint_; }

  // Stores `data` as object `name` in one request, typed only as
  // application/octet-stream. GoogleAPIError for a refusal.
  core::Task<void> upload_object(std::string bucket, std::string name, core::Bytes data) const;

  // Deletes the object; one that is already gone (404) counts as deleted.
  // GoogleAPIError for any other refusal.
  core::Task<void> delete_object(std::string bucket, std::string name) const;

 private:
  std::string object_path(const std::string& bucket) const;

  std::string endpoint_;
  TokenSource tokens_;
};

}  // namespace quor::clients::google
