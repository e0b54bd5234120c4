// The library's own cost of one chat call with a 1 MB image attachment,
// beside a plain libcurl POST of the same body to the same loopback server.
// The difference of the two is what the library adds per call.
#include <curl/curl.h>

#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "quor/core/http.h"
#include "quor/core/retry.h"
#include "quor/core/task.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/inference/prompt_builder.h"
#include "quor/inference/schema/attachment.h"
#include "quor/testing/loopback_server.h"

namespace {

using namespace quor;

constexpr const char* kAnswer =
    R"({"choices": [{"index": 0, "message": {"role": "assistant", "content": "A photo."}, "finish_reason": "stop"}]})";

// PNG signature and header chunk followed by incompressible filler: sniffed as
// image/png, 1 MiB in all.
core::Bytes one_megabyte_image() {
  std::string data = std::string("\x89PNG\r\n\x1a\n", 8) +
                     std::string("\x00\x00\x00\x0dIHDR\x00\x00\x04\x00\x00\x00\x04\x00\x08\x02\x00\x00\x00\x00\x00\x00\x00", 25);
  std::mt19937 random(7);
  while (data.size() < (1u << 20)) data.push_back(static_cast<char>(random()));
  return core::Bytes(std::move(data));
}

struct Fixture {
  testing::LoopbackServer server;
  core::Bytes image = one_megabyte_image();
  std::string url;
  Fixture() {
    server.respond_json("POST", "/v1/chat/completions", kAnswer);
    url = server.url("/v1/chat/completions");
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

inference::LMInvokerPtr make_invoker() {
  core::RetryConfig retry;
  retry.max_retries = 0;
  retry.timeout = 30.0;
  return inference::build_lm_invoker("openai-chat-completions/" + fixture().server.url("/v1") + ":bench-model",
                                     {{"credentials", "sk-bench"}, {"config", core::Mapping{{"retry_config", retry.to_value()}}}});
}

void BM_LibraryChatCall(benchmark::State& state) {
  auto& f = fixture();
  auto invoker = make_invoker();
  inference::PromptBuilder builder("You caption images in {language}.", "Title: {title}");
  for (auto _ : state) {
    auto attachment = inference::Attachment::from_bytes(f.image, "photo.png");
    auto messages = builder.format({{"language", "English"}, {"title", "Bench"}}, {inference::attachment_value(attachment)});
    auto output = core::syncify(invoker->invoke(std::move(messages)));
    benchmark::DoNotOptimize(output.text);
    f.server.clear_requests();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.image.size()));
}
BENCHMARK(BM_LibraryChatCall)->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

void BM_PlainCurlPost(benchmark::State& state) {
  auto& f = fixture();
  // The very body the library sends, captured once.
  {
    auto invoker = make_invoker();
    inference::PromptBuilder builder("You caption images in {language}.", "Title: {title}");
    auto attachment = inference::Attachment::from_bytes(f.image, "photo.png");
    core::syncify(invoker->invoke(builder.format({{"language", "English"}, {"title", "Bench"}},
                                                 {inference::attachment_value(attachment)})));
  }
  const std::string body = f.server.requests().back().body;
  f.server.clear_requests();
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
    // No 100-continue round trip, as the library's client does not wait for one either.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, f.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) state.SkipWithError(curl_easy_strerror(rc));
    f.server.clear_requests();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.image.size()));
}
BENCHMARK(BM_PlainCurlPost)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same body through the core HTTP client's asynchronous path, which the
// invokers use: library minus this row is the inference layer's own share.
void BM_CoreClientPost(benchmark::State& state) {
  auto& f = fixture();
  core::HttpRequest request;
  request.method = "POST";
  request.url = f.url;
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-bench"}};
  {
    auto invoker = make_invoker();
    inference::PromptBuilder builder("You caption images in {language}.", "Title: {title}");
    auto attachment = inference::Attachment::from_bytes(f.image, "photo.png");
    core::syncify(invoker->invoke(builder.format({{"language", "English"}, {"title", "Bench"}},
                                                 {inference::attachment_value(attachment)})));
  }
  request.body = core::Bytes(f.server.requests().back().body);
  f.server.clear_requests();
  for (auto _ : state) {
    auto response = core::syncify(core::http_send_async(request));
    benchmark::DoNotOptimize(response.body);
    f.server.clear_requests();
  }
}
BENCHMARK(BM_CoreClientPost)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The share before the invoker: MIME sniffing and prompt filling.
void BM_AttachmentAndPrompt(benchmark::State& state) {
  auto& f = fixture();
  inference::PromptBuilder builder("You caption images in {language}.", "Title: {title}");
  for (auto _ : state) {
    auto attachment = inference::Attachment::from_bytes(f.image, "photo.png");
    auto messages = builder.format({{"language", "English"}, {"title", "Bench"}}, {inference::attachment_value(attachment)});
    benchmark::DoNotOptimize(messages);
  }
}
BENCHMARK(BM_AttachmentAndPrompt)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
