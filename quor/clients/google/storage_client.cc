#include "quor/clients/google/storage_client.h"

#include "quor/core/http.h"

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quor::clients::google {
namespace {

constexpr const char* kService = "Google Cloud Storage";
constexpr double kDeleteTimeout = 30.0;
// An upload may take a minute plus a second per megabyte.
constexpr double kUploadBaseTimeout = 60.0;
constexpr double kUploadSecondsPerByte = 1.0 / 1e6;
// Object resources and error answers are small.
constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

}  // namespace

std::string gcs_uri(std::string_view bucket, std::string_view name) {
  return "gs://" + std::string(bucket) + "/" + std::string(name);
}

StorageClient::StorageClient(StorageClientOptions options)
    : endpoint_(resolve_google_endpoint(options.endpoint, STORAGE_ENDPOINT_ENV, STORAGE_PUBLIC_ENDPOINT, kService)),
      tokens_(std::move(options.token_source)) {}

std::string StorageClient::object_path(const std::string& bucket) const {
  return "/storage/v1/b/" + core::url_encode(bucket) + "/o";
}

core::Task<void> StorageClient::upload_object(std::string bucket, std::string name, core::Bytes data) const {
  core::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_ + "/upload" + object_path(bucket);
  // The query encodes the name, its slashes included.
  request.query = {{"uploadType", "media"}, {"name", name}};
  request.headers = {{"Content-Type", "application/octet-stream"}, {"Accept", "application/json"}};
  request.timeout_seconds = kUploadBaseTimeout + static_cast<double>(data.size()) * kUploadSecondsPerByte;
  request.max_body_bytes = kMaxAnswerBytes;
  request.body = std::move(data);
  co_await send_authorised(std::move(request), tokens_, kService);
}

core::Task<void> StorageClient::delete_object(std::string bucket, std::string name) const {
  core::HttpRequest request;
  request.method = "DELETE";
  // The whole name is one path segment: "/" travels as "%2F".
  request.url = endpoint_ + object_path(bucket) + "/" + core::url_encode(name);
  request.timeout_seconds = kDeleteTimeout;
  request.max_body_bytes = kMaxAnswerBytes;
  co_await send_authorised(std::move(request), tokens_, kService, 404);
}

}  // namespace quor::clients::google
