// The SigV4 signer lives with the AWS clients; these names keep working here.
#pragma once

#include "quor/clients/aws/aws_sigv4.h"

namespace quor::multimodal::utils {

using clients::aws::amz_date_now;
using clients::aws::aws_uri_encode;
using clients::aws::AwsCredentials;
using clients::aws::sigv4_sign;
using clients::aws::SigV4Request;

}  // namespace quor::multimodal::utils
