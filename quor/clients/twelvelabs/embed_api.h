// The TwelveLabs Embed API (JSON endpoint POST /v1.3/embed-v2): where it
// answers, its key, one request per text or image, and what an answer or an
// error answer holds. The sending (and retrying) is the caller's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/bytes.h"
#include "quor/core/endpoint.h"
#include "quor/core/http.h"
#include "quor/core/parse_json.h"
#include "quor/core/value.h"

namespace quor::clients::twelvelabs {

inline constexpr std::string_view TWELVELABS_DEFAULT_BASE_URL = "https://api.twelvelabs.io";
inline constexpr std::string_view EMBED_PATH = "/v1.3/embed-v2";
// Smallest image side the service embeds.
inline constexpr int MIN_IMAGE_SIDE = 128;
// Marengo's vectors hold 512 (3.0) or 1024 (2.7) numbers: a longer one is
// no embedding of these models.
inline constexpr std::size_t MAX_EMBEDDING_LENGTH = 4096;
// An answer holds one vector (about 10 KB of JSON for 512 numbers) or an
// error: the largest answer read unless the caller sets another.
inline constexpr std::size_t EMBED_MAX_ANSWER_BYTES = std::size_t{1} << 20;

// `base_url` when given (only an explicit key goes there), else
// TWELVE_LABS_BASE_URL, else the public API; for the last two the key falls
// back to TWELVE_LABS_API_KEY. ValueError for a URL that is not http(s), and
// for credentials (a key, or user info in the URL, which libcurl would send
// as Basic credentials) that would travel to a URL other than https or plain
// http to a loopback host (the URL shown redacted).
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
// "data" carrying "error_message" counts too. Empty when the body has none.
struct ErrorBody {
  std::string message;
  std::string code;
};

// What an answer body holds: its vector, data[0].embedding, numbers only
// (nullopt when it holds none, or anything else in it), and its error.
struct EmbedAnswer {
  std::optional<std::vector<double>> embedding;
  ErrorBody error;
};

// Reads an answer body straight into an EmbedAnswer: parse a body with
// core::parse_json_value and `selection()`, then take `answer(body)`.
// Nothing else of the body is built, and each number goes into the vector
// as it is read. More than MAX_EMBEDDING_LENGTH numbers are a ValueError
// raised from the parse. One body per reader; not for several threads.
class EmbedAnswerReader {
 public:
  EmbedAnswerReader();
  // The selection's sinks write into this reader.
  EmbedAnswerReader(const EmbedAnswerReader&) = delete;
  EmbedAnswerReader& operator=(const EmbedAnswerReader&) = delete;

  const core::JsonSelection& selection() const noexcept { return selection_; }
  EmbedAnswer answer(const core::Value& body);

 private:
  core::JsonSelection selection_;
  std::vector<double> vector_;
  std::size_t items_ = 0;         // items of "data" read whole
  bool first_is_vector_ = false;  // data[0].embedding is a list
  bool numbers_only_ = true;
  std::string item_error_;        // the first "error_message" of an item
};

// The error of a body, as EmbedAnswerReader reads it; a body that is not
// JSON has none, one the parse refuses (too deep, too long a vector) the
// refusal's text.
ErrorBody parse_error_body(const core::HttpResponse& response);

}  // namespace quor::clients::twelvelabs
