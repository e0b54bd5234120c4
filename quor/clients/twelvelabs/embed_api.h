// The TwelveLabs Embed API (JSON endpoint POST /v1.3/embed-v2): where it
// answers, its key, one request per text or image, and what an answer or an
// error answer holds. The sending (and retrying) is the caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/bytes.h"
#include "quor/core/endpoint.h"
#include "quor/core/http.h"
#include "quor/core/value.h"

namespace quor::clients::twelvelabs {

inline constexpr std::string_view TWELVELABS_DEFAULT_BASE_URL = "https://api.twelvelabs.io";
inline constexpr std::string_view EMBED_PATH = "/v1.3/embed-v2";
// Smallest image side the service embeds.
inline constexpr int MIN_IMAGE_SIDE = 128;

// `base_url` when given (only an explicit key goes there), else
// TWELVE_LABS_BASE_URL, else the public API; for the last two the key falls
// back to TWELVE_LABS_API_KEY. ValueError for a URL that is not http(s), and
// for a key that would travel to a URL other than https or plain http to a
// loopback host (the URL shown redacted).
core::Endpoint resolve_twelvelabs_endpoint(const std::optional<std::string>& base_url,
                                           std::optional<std::string> api_key);

// One input: a text, or an image already in PNG or JPEG.
struct EmbedInput {
  std::optional<std::string> text{};
  core::Bytes image{};
};

// POST <base>/v1.3/embed-v2 with "x-api-key" (when the endpoint has a key)
// and the JSON body of `input` for model `model_name` ("marengo3.0"). The
// image travels as plain standard base64, no data-URI prefix.
core::HttpRequest embed_request(const core::Endpoint& endpoint, std::string_view model_name, const EmbedInput& input);

// The error of an answer body, in either shape the API uses: nested
// {"error": {"code", "message"}} or flat {"code", "message"}; an item of
// "data" carrying "error_message" counts too. Empty when the body has none or
// is no JSON.
struct ErrorBody {
  std::string message;
  std::string code;
};
ErrorBody parse_error_body(const core::HttpResponse& response);

// The vector of a 2xx answer body, data[0].embedding; nullopt when the body
// holds none (then parse_error_body tells why). Numbers only: any other item
// makes the vector absent.
std::optional<std::vector<double>> embedding_of(const core::Json& body);

}  // namespace quor::clients::twelvelabs
