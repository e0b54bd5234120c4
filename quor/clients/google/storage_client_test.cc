#include "quor/clients/google/storage_client.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/google_stand_in.h"

namespace quor::clients::google {
namespace {

class StorageClientTest : public ::testing::Test {
 protected:
  StorageClientTest()
      : storage_({[]() -> core::Task<std::string> { co_return testing::GoogleStandIn::ACCESS_TOKEN; },
                  google_.base_url()}) {}
  testing::GoogleStandIn google_;
  StorageClient storage_;
};

// The name is encoded in the upload query, one "%2F" segment in the DELETE
// path, and raw in the gs:// URI.
TEST_F(StorageClientTest, ObjectNamesAreEncodedForEachPlace) {
  const std::string name = "audio-files/a b+c.flac";
  core::syncify(storage_.upload_object("test-bucket", name, core::Bytes(std::string("flac bytes"))));
  EXPECT_EQ(google_.objects(), (std::map<std::string, std::string>{{name, "flac bytes"}}));
  auto upload = google_.server().requests().back();
  EXPECT_EQ(upload.target, "/upload/storage/v1/b/test-bucket/o?uploadType=media&name=audio-files%2Fa%20b%2Bc.flac");
  EXPECT_EQ(upload.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(upload.header("Authorization"), "Bearer test-token");

  core::syncify(storage_.delete_object("test-bucket", name));
  EXPECT_TRUE(google_.objects().empty());
  EXPECT_EQ(google_.server().requests().back().target, "/storage/v1/b/test-bucket/o/audio-files%2Fa%20b%2Bc.flac");
  EXPECT_EQ(gcs_uri("test-bucket", name), "gs://test-bucket/audio-files/a b+c.flac");
}

TEST_F(StorageClientTest, AMissingObjectCountsAsDeletedAndOtherRefusalsRaise) {
  EXPECT_NO_THROW(core::syncify(storage_.delete_object("test-bucket", "audio-files/gone.flac")));
  google_.fail_deletes(500);
  try {
    core::syncify(storage_.delete_object("test-bucket", "audio-files/gone.flac"));
    ADD_FAILURE();
  } catch (const GoogleAPIError& e) {
    EXPECT_EQ(e.status(), 500);
    EXPECT_STREQ(e.what(), "Google Cloud Storage answered HTTP 500: Backend error.");
  }
  EXPECT_THROW(core::syncify(storage_.upload_object("no-such-bucket", "a.flac", core::Bytes(std::string("x")))),
               GoogleAPIError);
}

TEST(StorageClientEndpoint, EnvironmentSettingIsRead) {
  testing::ScopedEnv env;
  env.set(STORAGE_ENDPOINT_ENV, "http://127.0.0.1:9");
  EXPECT_EQ(StorageClient({[]() -> core::Task<std::string> { co_return "t"; }}).endpoint(), "http://127.0.0.1:9");
}

}  // namespace
}  // namespace quor::clients::google
