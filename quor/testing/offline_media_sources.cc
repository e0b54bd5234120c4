#include "quor/testing/offline_media_sources.h"

namespace quor::testing {

OfflineMediaSources::OfflineMediaSources()
    : env_({{"QUOR_GDRIVE_WEB_URL", server_.url("/gdrive")},
            {"QUOR_GDRIVE_API_URL", server_.url("/gdrive-api")},
            {"AWS_ENDPOINT_URL_S3", server_.url("/s3")},
            {"AWS_ENDPOINT_URL", std::nullopt},
            {"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/quor-test-credentials"},
            {"AWS_ACCESS_KEY_ID", std::nullopt},
            {"AWS_SECRET_ACCESS_KEY", std::nullopt},
            {"AWS_SESSION_TOKEN", std::nullopt},
            {"GCP_CREDENTIALS", std::nullopt},
            {"GOOGLE_APPLICATION_CREDENTIALS", std::nullopt}}) {}

}  // namespace quor::testing
