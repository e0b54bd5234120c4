#include "quor/inference/em_invoker/twelvelabs_em_invoker.h"

#include <fmt/format.h>

#include "quor/clients/twelvelabs/embed_api.h"
#include "quor/core/exceptions.h"
#include "quor/core/image_codec.h"
#include "quor/inference/exceptions.h"

namespace quor::inference {
namespace {

constexpr const char* kProvider = "TwelveLabs";
namespace twelvelabs = clients::twelvelabs;

ProviderError parse_twelvelabs_error(const core::HttpResponse& response) {
  twelvelabs::ErrorBody error = twelvelabs::parse_error_body(response);
  return ProviderError{response.status, std::move(error.message), std::move(error.code)};
}

// The service embeds PNG and JPEG of at least 128 x 128 pixels.
core::Bytes service_image(const Attachment& image) {
  const core::CodecImage decoded = core::CodecImage::open(image.data);
  if (decoded.width() < twelvelabs::MIN_IMAGE_SIDE || decoded.height() < twelvelabs::MIN_IMAGE_SIDE)
    throw core::ValueError(fmt::format("TwelveLabs embeds images of at least {0}x{0} pixels; {1} is {2}x{3}",
                                       twelvelabs::MIN_IMAGE_SIDE, image.filename, decoded.width(), decoded.height()));
  if (decoded.format() == "PNG" || decoded.format() == "JPEG") return image.data;
  return decoded.encode("PNG");
}

}  // namespace

TwelveLabsEMInvoker::TwelveLabsEMInvoker(ModelId model_id, std::optional<std::string> api_key, EMInvokerConfig config)
    : BaseEMInvoker(std::move(model_id), config),
      endpoint_(twelvelabs::resolve_twelvelabs_endpoint(config.base_url, std::move(api_key))) {}

core::Task<std::vector<Embedding>> TwelveLabsEMInvoker::_invoke(const std::vector<EMInput>& inputs) {
  if (endpoint_.requires_key && !endpoint_.api_key)
    throw ProviderAuthError("No TwelveLabs API key: pass credentials or set TWELVE_LABS_API_KEY");
  std::vector<twelvelabs::EmbedInput> prepared;
  prepared.reserve(inputs.size());
  for (const auto& input : inputs) {
    if (const auto* text = std::get_if<std::string>(&input)) {
      prepared.push_back({.text = *text});
    } else {
      prepared.push_back({.image = service_image(*std::get<AttachmentPtr>(input))});
    }
  }
  Invocation invocation{kProvider, endpoint_.api_key.value_or(""), config().retry, parse_twelvelabs_error,
                        config().max_answer_bytes.value_or(twelvelabs::EMBED_MAX_ANSWER_BYTES)};
  std::vector<Embedding> out;
  out.reserve(prepared.size());
  for (const auto& input : prepared) {
    core::HttpRequest request = twelvelabs::embed_request(endpoint_, model_id().name, input);
    core::HttpResponse response = co_await send_with_retries(std::move(request), invocation);
    twelvelabs::EmbedAnswerReader reader;
    twelvelabs::EmbedAnswer answer = reader.answer(parse_value_body(response, kProvider, reader.selection()));
    if (!answer.embedding) {
      // A 200 may carry the reason the embedding failed.
      std::string error = mask_secrets(answer.error.message, {invocation.secret});
      throw MissingOutputItemError(error.empty() ? std::string("TwelveLabs answer holds no embedding")
                                                 : "TwelveLabs answer holds no embedding but an error: " + error);
    }
    out.push_back(std::move(*answer.embedding));
  }
  co_return out;
}

}  // namespace quor::inference
