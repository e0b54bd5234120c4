// A loopback stand-in for Google's OAuth token endpoint, Speech-to-Text v1
// (long-running recognition and operation polling) and the Cloud Storage
// JSON API (simple upload and delete), answering as the services do, with a
// service-account key made for the test.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/value.h"
#include "quor/testing/loopback_server.h"

namespace quor::testing {

// A fresh RSA key pair for a test service account.
class TestServiceAccountKey {
 public:
  TestServiceAccountKey();
  ~TestServiceAccountKey();
  TestServiceAccountKey(const TestServiceAccountKey&) = delete;
  TestServiceAccountKey& operator=(const TestServiceAccountKey&) = delete;

  // The private half as PKCS#8 PEM; with a pass phrase, encrypted with it.
  std::string private_pem(const std::string& pass_phrase = {}) const;
  // Whether `jwt` is "header.claims.signature" with an RS256 signature of
  // this key; the decoded header and claims go to the pointers when given.
  bool verify_jwt(const std::string& jwt, core::Json* header = nullptr, core::Json* claims = nullptr) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The decoded value of a form field ("a=1&b=%20"); empty when absent.
std::string form_field(const std::string& body, const std::string& name);

class GoogleStandIn {
 public:
  static constexpr const char* ACCESS_TOKEN = "test-token";
  static constexpr const char* CLIENT_EMAIL = "speech@test-project.iam.gserviceaccount.com";
  static constexpr const char* SCOPE = "https://www.googleapis.com/auth/cloud-platform";

  // Serves one bucket; uploads to any other are answered 404.
  explicit GoogleStandIn(std::string bucket = "test-bucket");

  // A service-account key file's content whose token_uri points here. The
  // token endpoint grants only assertions signed by key() for CLIENT_EMAIL
  // and SCOPE, addressed to that URI, that live at most an hour.
  core::Mapping credentials_info() const;
  const TestServiceAccountKey& key() const noexcept { return key_; }
  // The base URL of both APIs (speech and storage endpoint).
  std::string base_url() const { return server_.url(""); }
  LoopbackServer& server() noexcept { return server_; }

  // The "response" of every recognition that finishes; default: two
  // results ending at "12.340s" and "20.100s" in "en-us".
  void set_recognition_response(core::Json response);
  // Polls answered "in progress" before an operation is done; default 1.
  void set_pending_polls(int polls);
  // Operations finish with {"code": code, "message": message} instead.
  void fail_operations(int code, std::string message);
  // Operations never finish.
  void never_finish_operations();
  // Every DELETE is answered with `status` and the error body; 0: normal.
  void fail_deletes(int status);

  // The bucket's objects: name -> content.
  std::map<std::string, std::string> objects() const;
  // The JSON bodies of the recognition requests accepted so far.
  std::vector<core::Json> recognition_requests() const;

 private:
  struct Operation {
    int polls = 0;
  };
  void install_routes();

  std::string bucket_;
  TestServiceAccountKey key_;
  mutable std::mutex mutex_;
  core::Json response_;
  int pending_polls_ = 1;
  std::optional<core::Json> operation_error_;
  bool never_finish_ = false;
  int delete_status_ = 0;
  std::map<std::string, std::string> objects_;
  std::map<std::string, Operation> operations_;
  std::vector<core::Json> recognitions_;
  LoopbackServer server_;
};

}  // namespace quor::testing
