// The S3 client lives with the AWS clients; these names keep working here.
#pragma once

#include "quor/clients/aws/s3_client.h"
#include "quor/multimodal/utils/aws_sigv4.h"

namespace quor::multimodal::utils {

using clients::aws::resolve_default_aws_credentials;
using clients::aws::S3Client;
using clients::aws::S3Endpoint;
using clients::aws::S3Error;

}  // namespace quor::multimodal::utils
