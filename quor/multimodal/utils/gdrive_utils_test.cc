#include "quor/multimodal/utils/gdrive_utils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/core/value.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/google_stand_in.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"

namespace quor::multimodal::utils {
namespace {

// The fetched text, or "<absent>", so a failed fetch reads as a mismatch.
std::string shown(const std::optional<core::Bytes>& bytes) { return bytes ? bytes->str() : "<absent>"; }

using core::Bytes;
using core::Value;

constexpr const char* kLogger = "quor_multimodal.utils.gdrive_utils";
const std::string kId = "1AbCdEfGhIjKlMnOpQrStUvWxYz_-0123";

struct IdCase {
  std::string source;
  std::optional<std::string> id;
};

TEST(ExtractGdriveFileIdTest, PatternsInOrder) {
  const std::string base = "https://drive.google.com";
  const IdCase cases[] = {
      {base + "/file/d/" + kId + "/view?usp=sharing", kId},
      {"http://drive.google.com/file/d/abc", "abc"},
      {base + "/open?id=" + kId + "&authuser=0", kId},
      {base + "/uc?id=" + kId + "&export=download", kId},
      {base + "/uc?export=download&id=" + kId, std::nullopt},
      {base + "/open?id=first and " + base + "/file/d/second", "second"},
      {"HTTPS://drive.google.com/file/d/abc", std::nullopt},
      {"https://DRIVE.google.com/file/d/abc", std::nullopt},
      {std::string(19, 'a'), std::nullopt},
      {std::string(20, 'a'), std::string(20, 'a')},
      {kId + "\n", kId},
      {" " + kId, std::nullopt},
      {kId + " ", std::nullopt},
      {kId + "\n\n", std::nullopt},
      {"/tmp/cat.png", std::nullopt},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(detail::_extract_gdrive_file_id(Value(c.source)), c.id);
  }
}

TEST(ExtractGdriveFileIdTest, NonTextSourcesAreTypeErrors) {
  testing::LogCapture logs(kLogger);
  for (const Value& source : {Value(Bytes(kId)), Value(), Value(7)}) {
    SCOPED_TRACE(source.type_name());
    EXPECT_THROW(get_file_from_gdrive(source), core::TypeError);
  }
  EXPECT_EQ(logs.size(), 0U);
}

TEST(ExtractGdriveFileIdTest, NoMatchIsLoggedAndMakesNoRequest) {
  testing::LoopbackServer server;
  testing::ScopedEnv env({{"QUOR_GDRIVE_WEB_URL", server.url("/")}});
  testing::LogCapture logs(kLogger);
  const std::string source = "https://drive.google.com/uc?export=download&id=" + kId;
  EXPECT_EQ(get_file_from_gdrive(Value(source)), std::nullopt);
  EXPECT_EQ(logs.texts_at(core::DEBUG),
            std::vector<std::string>{"Could not extract Google Drive file ID from source: " + source});
  EXPECT_EQ(server.request_count(), 0U);
}

// A Drive stand-in: web download endpoint, API and token endpoint on loopback.
class GdriveTest : public ::testing::Test {
 protected:
  GdriveTest()
      : env_({{"QUOR_GDRIVE_WEB_URL", server_.url("/web")},
              {"QUOR_GDRIVE_API_URL", server_.url("/api")},
              {"GCP_CREDENTIALS", std::nullopt},
              {"GOOGLE_APPLICATION_CREDENTIALS", std::nullopt}}) {}

  std::vector<testing::RecordedRequest> requests_to(std::string_view prefix) const {
    std::vector<testing::RecordedRequest> out;
    for (auto& request : server_.requests()) {
      if (core::starts_with(request.path, prefix)) out.push_back(request);
    }
    return out;
  }

  testing::LoopbackServer server_;
  testing::ScopedEnv env_;
  core::TempDir dir_;
};

TEST_F(GdriveTest, DirectDownloadWithoutWarning) {
  server_.respond("GET", "/web/uc", 200, "file-bytes", "application/octet-stream");
  EXPECT_EQ(shown(get_file_from_gdrive(Value(kId))), "file-bytes");
  const auto requests = requests_to("/web/uc");
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].query, (testing::Params{{"export", "download"}, {"id", kId}}));
}

TEST_F(GdriveTest, ConfirmCookieIsSentBack) {
  server_.route("GET", "/web/uc", [](const testing::RecordedRequest& request, testing::ScriptedResponse& response) {
    if (request.param("confirm") == "tok123") {
      response.body = request.header("Cookie").value_or("") .find("download_warning_x=tok123") != std::string::npos
                          ? "confirmed-bytes"
                          : "cookie missing";
      return;
    }
    response.headers = {{"Set-Cookie", "other=1; Path=/"},
                        {"Set-Cookie", "Download_warning_y=wrongcase; Path=/"},
                        {"Set-Cookie", "download_warning_x=tok123; Path=/"}};
    response.body = "<html>virus scan warning</html>";
  });
  EXPECT_EQ(shown(detail::_download_gdrive_direct(kId)), "confirmed-bytes");
  const auto requests = requests_to("/web/uc");
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].query, (testing::Params{{"export", "download"}, {"id", kId}, {"confirm", "tok123"}}));
}

TEST_F(GdriveTest, EmptyWarningCookieIsNoToken) {
  server_.respond("GET", "/web/uc", 200, "page without token", "text/html",
                  {{"Set-Cookie", "download_warning_x=; Path=/"}});
  EXPECT_EQ(shown(detail::_download_gdrive_direct(kId)), "page without token");
  EXPECT_EQ(requests_to("/web/uc").size(), 1U);
}

TEST_F(GdriveTest, SignInPagesAndErrorsFallBackToTheApi) {
  const std::pair<int, std::string> cases[] = {
      {200, "<html>Sign in to continue</html>"},
      {200, "text \xff\xfe with To access this item, you need to sign in"},
      {200, "<a href='https://accounts.google.com/ServiceLogin'>"},
      {200, "<form id=\"gaia_loginform\">"},
      {200, "Sign \xffin"},
      {200, ""},
      {404, "missing"},
      {500, "broken"},
  };
  for (const auto& [status, body] : cases) {
    SCOPED_TRACE(body);
    server_.respond("GET", "/web/uc", status, body, "text/html");
    server_.clear_requests();
    testing::LogCapture logs(kLogger);
    EXPECT_EQ(get_file_from_gdrive(Value(kId)), std::nullopt);
    const std::vector<std::string> texts = logs.texts_at(core::DEBUG);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "No GCP credentials found for Google Drive API download");
    if (status >= 400) {
      EXPECT_TRUE(core::starts_with(texts.front(), "Failed direct download from Google Drive: ")) << texts.front();
    } else if (!body.empty()) {
      EXPECT_EQ(texts.front(), "Google Drive direct download response indicates sign-in required.");
    }
  }
}

TEST_F(GdriveTest, PageWithoutMarkersIsReturnedAsTheFile) {
  server_.respond("GET", "/web/uc", 200, "<html>quota exceeded</html>", "text/html");
  EXPECT_EQ(shown(get_file_from_gdrive(Value(kId))), "<html>quota exceeded</html>");
}

// A service account whose key is made by the test and whose token endpoint
// checks the assertion's RS256 signature against the key's public half.
class GdriveApiTest : public GdriveTest {
 protected:
  GdriveApiTest() {
    server_.route("POST", "/token", [this](const testing::RecordedRequest& request, testing::ScriptedResponse& response) {
      response.content_type = "application/json";
      if (!assertion_is_valid(request.body)) {
        response.status = 400;
        response.body = R"({"error":"invalid_grant","error_description":"bad signature"})";
        return;
      }
      response.body = R"({"access_token":"ya29.test-token","expires_in":3600,"token_type":"Bearer"})";
    });
  }

  std::string write_key(const std::string& name, std::string token_path = "/token") {
    core::Json info = {{"type", "service_account"},
                       {"project_id", "p"},
                       {"private_key_id", "kid1"},
                       {"private_key", key_.private_pem()},
                       {"client_email", "reader@p.iam.gserviceaccount.com"},
                       {"token_uri", server_.url(token_path)}};
    const std::string path = dir_.path() + "/" + name;
    core::write_file(path, Bytes(info.dump()));
    return path;
  }

  bool assertion_is_valid(const std::string& form) const {
    const std::string prefix = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";
    if (!core::starts_with(form, prefix)) return false;
    core::Json header, claims;
    if (!key_.verify_jwt(form.substr(prefix.size()), &header, &claims)) return false;
    return header["alg"] == "RS256" && header["kid"] == "kid1" &&
           claims["iss"] == "reader@p.iam.gserviceaccount.com" &&
           claims["scope"] == "https://www.googleapis.com/auth/drive.readonly" &&
           claims["aud"] == server_.url("/token") && claims["exp"].get<long long>() - claims["iat"].get<long long>() == 3600;
  }

  // Serves `content`; the server answers Range requests with 206 and
  // Content-Range (416 past the end), as the Drive API does.
  void serve_file(const std::string& content) {
    server_.route("GET", "/api/drive/v3/files/(.*)",
                  [content](const testing::RecordedRequest& request, testing::ScriptedResponse& response) {
                    if (request.header("Authorization") != "Bearer ya29.test-token" ||
                        request.param("alt") != "media") {
                      response.status = 401;
                      return;
                    }
                    response.content_type = "application/octet-stream";
                    if (content.empty() && request.header("Range")) {
                      response.status = 416;
                      response.headers = {{"Content-Range", "bytes */0"}};
                      return;
                    }
                    response.body = content;
                  });
  }

  testing::TestServiceAccountKey key_;
};

TEST_F(GdriveApiTest, ServiceAccountDownloadInRangedChunks) {
  const std::string content = "0123456789abcdefghijklmnopqrstuvwxyz";
  serve_file(content);
  env_.set("GCP_CREDENTIALS", write_key("key.json"));
  EXPECT_EQ(shown(detail::_download_gdrive_api(kId, 10)), content);
  const auto chunks = requests_to("/api/drive/v3/files/");
  ASSERT_EQ(chunks.size(), 4U);
  EXPECT_EQ(chunks[0].path, "/api/drive/v3/files/" + kId);
  EXPECT_EQ(chunks[0].header("Range"), "bytes=0-9");
  EXPECT_EQ(chunks[3].header("Range"), "bytes=30-39");
}

TEST_F(GdriveApiTest, FilesAboveTheDownloadLimitAreRefused) {
  serve_file(std::string(100, 'f'));
  env_.set("GCP_CREDENTIALS", write_key("key.json")).set("QUOR_MAX_DOWNLOAD_BYTES", "50");
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(detail::_download_gdrive_api(kId, 10), std::nullopt);
  EXPECT_EQ(requests_to("/api/").size(), 1U);
  EXPECT_EQ(logs.texts_at(core::DEBUG), std::vector<std::string>{"Failed to download from Google Drive using API: the "
                                                                  "file is larger than the download limit of 50 bytes"});
}

TEST_F(GdriveApiTest, ApiIsTriedAfterAFailedDirectDownload) {
  serve_file("api-bytes");
  server_.respond("GET", "/web/uc", 403, "denied");
  env_.set("GCP_CREDENTIALS", "").set("GOOGLE_APPLICATION_CREDENTIALS", write_key("key.json"));
  EXPECT_EQ(shown(get_file_from_gdrive(Value("https://drive.google.com/file/d/" + kId + "/view"))), "api-bytes");
}

TEST_F(GdriveApiTest, EmptyFileFromTheApiIsEmptyBytes) {
  serve_file("");
  env_.set("GCP_CREDENTIALS", write_key("key.json"));
  const auto bytes = get_file_from_gdrive(Value(kId));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->empty());
}

TEST_F(GdriveApiTest, CredentialPathRules) {
  serve_file("api-bytes");
  const std::string good = write_key("key.json");
  const std::string not_a_key = dir_.path() + "/not-a-key.json";
  core::write_file(not_a_key, Bytes(std::string(R"({"type":"service_account","client_email":"x"})")));
  struct Case {
    std::optional<std::string> gcp;
    std::optional<std::string> google;
    const char* expected_log;  // null: downloads
  };
  const Case cases[] = {
      {good, std::nullopt, nullptr},
      {dir_.path() + "/missing.json", good, "No GCP credentials found for Google Drive API download"},
      {std::nullopt, std::nullopt, "No GCP credentials found for Google Drive API download"},
      {dir_.path(), std::nullopt, "Failed to download from Google Drive using API: "},
      {not_a_key, std::nullopt, "Failed to download from Google Drive using API: "},
      {write_key("wrong-token.json", "/no-token-here"), std::nullopt,
       "Failed to download from Google Drive using API: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gcp.value_or("<unset>"));
    testing::ScopedEnv env({{"GCP_CREDENTIALS", c.gcp}, {"GOOGLE_APPLICATION_CREDENTIALS", c.google}});
    testing::LogCapture logs(kLogger);
    const auto bytes = detail::_download_gdrive_api(kId);
    if (c.expected_log == nullptr) {
      EXPECT_EQ(shown(bytes), "api-bytes");
    } else {
      EXPECT_EQ(bytes, std::nullopt);
      ASSERT_EQ(logs.count(core::DEBUG), 1U);
      EXPECT_TRUE(core::starts_with(logs.texts_at(core::DEBUG).front(), c.expected_log))
          << logs.texts_at(core::DEBUG).front();
    }
  }
}

TEST_F(GdriveApiTest, RefusedTokenIsReportedWithoutSecrets) {
  serve_file("api-bytes");
  const std::string path = write_key("key.json");
  // Another key in the file: the token endpoint refuses the signature.
  const testing::TestServiceAccountKey other;
  core::Json info = core::Json::parse(core::read_file(path).view());
  info["private_key"] = other.private_pem();
  core::write_file(path, Bytes(info.dump()));
  env_.set("GCP_CREDENTIALS", path);

  testing::LogCapture logs(kLogger);
  EXPECT_EQ(detail::_download_gdrive_api(kId), std::nullopt);
  EXPECT_EQ(logs.texts_at(core::DEBUG),
            std::vector<std::string>{"Failed to download from Google Drive using API: token request refused with "
                                     "HTTP 400: invalid_grant"});
}

TEST_F(GdriveApiTest, PeerThatStopsSendingIsAFailureNotALoop) {
  server_.route("GET", "/api/drive/v3/files/(.*)", [](const testing::RecordedRequest&, testing::ScriptedResponse& response) {
    response.status = 206;
    response.headers = {{"Content-Range", "bytes 0-0/100"}};
  });
  env_.set("GCP_CREDENTIALS", write_key("key.json"));
  EXPECT_EQ(detail::_download_gdrive_api(kId, 10), std::nullopt);
  EXPECT_EQ(requests_to("/api/").size(), 1U);
}

}  // namespace
}  // namespace quor::multimodal::utils
