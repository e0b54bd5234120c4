#include "quor/testing/ftp_responder.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace quor::testing {
namespace {

std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One FTP download by libcurl, an FTP client independent of the ones tested.
CURLcode fetch(const std::string& url, bool extended_passive, std::string& body) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, extended_passive ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return result;
}

TEST(FtpResponder, ServesItsFileInBothPassiveModesAndCountsWhatReachedIt) {
  const std::string content(100000, 'a');
  FtpResponder ftp("talk.wav", core::Bytes(content));
  EXPECT_EQ(ftp.url().rfind("ftp://127.0.0.1:", 0), 0u);
  EXPECT_EQ(ftp.connections(), 0u);
  for (bool extended : {true, false}) {
    std::string body;
    EXPECT_EQ(fetch(ftp.url(), extended, body), CURLE_OK) << extended;
    EXPECT_TRUE(body == content) << body.size() << " bytes received";
  }
  std::string missing;
  EXPECT_NE(fetch(ftp.url() + ".other", false, missing), CURLE_OK);
  EXPECT_EQ(ftp.connections(), 3u);
  EXPECT_EQ(ftp.retrievals(), 2u);
}

}  // namespace
}  // namespace quor::testing
