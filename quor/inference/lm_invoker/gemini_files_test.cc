#include "quor/inference/lm_invoker/gemini_files.h"

#include <gtest/gtest.h>

namespace quor::inference {
namespace {

struct OriginCase {
  std::string name;
  std::string url;
  std::optional<std::string> origin;
  friend void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.name; }
};

class UrlOriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(UrlOriginTest, IsReadAsAnHttpClientWould) { EXPECT_EQ(url_origin(GetParam().url), GetParam().origin); }

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlOriginTest,
    ::testing::Values(
        OriginCase{"default_https_port", "https://Generativelanguage.GoogleAPIs.com/upload?id=1",
                   "https://generativelanguage.googleapis.com:443"},
        OriginCase{"default_http_port", "HTTP://127.0.0.1", "http://127.0.0.1:80"},
        OriginCase{"explicit_port", "http://127.0.0.1:8080/x#y", "http://127.0.0.1:8080"},
        OriginCase{"port_before_query", "http://host:81?x=1", "http://host:81"},
        OriginCase{"user_info", "http://user@127.0.0.1:8080/", std::nullopt},
        OriginCase{"escaped_host", "http://127.0.0.1%2eevil.example/", std::nullopt},
        OriginCase{"ipv6", "http://[::1]:8080/", std::nullopt},
        OriginCase{"empty_port", "http://host:/", std::nullopt},
        OriginCase{"port_zero", "http://host:0/", std::nullopt},
        OriginCase{"port_too_large", "http://host:65536/", std::nullopt},
        OriginCase{"other_scheme", "ftp://host/", std::nullopt},
        OriginCase{"no_scheme", "host:80/upload", std::nullopt},
        OriginCase{"backslash", "http://host\\@evil.example/", std::nullopt},
        OriginCase{"blank", "http://host /", std::nullopt},
        OriginCase{"empty_host", "http:///upload", std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quor::inference
