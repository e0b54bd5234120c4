#include "quor/testing/openai_audio_server.h"

#include "quor/core/value.h"

namespace quor::testing {
namespace {

std::string error_json(const std::string& message, const std::string& code) {
  core::Json error = {{"message", message}, {"type", "invalid_request_error"}, {"param", nullptr}};
  error["code"] = code.empty() ? core::Json(nullptr) : core::Json(code);
  return core::Json{{"error", error}}.dump();
}

void reply(ScriptedResponse& response, int status, std::string json, double delay) {
  response.status = status;
  response.body = std::move(json);
  response.content_type = "application/json";
  response.headers.emplace_back("x-request-id", "req-test");
  response.delay_seconds = delay;
}

}  // namespace

std::string chat_completion_json(const std::optional<std::string>& content) {
  core::Json message = {{"role", "assistant"}};
  message["content"] = content ? core::Json(*content) : core::Json(nullptr);
  return core::Json{{"id", "chatcmpl-test"},
                    {"object", "chat.completion"},
                    {"choices", core::Json::array({{{"index", 0}, {"finish_reason", "stop"}, {"message", message}}})}}
      .dump();
}

OpenAIAudioServer::OpenAIAudioServer(std::string api_key) : api_key_(std::move(api_key)) {
  script_.transcription = R"({"task": "transcribe", "language": "english", "duration": 1.5, "text": "Hello world.",
    "segments": [{"id": 0, "seek": 0, "start": 0.0, "end": 1.5, "text": " Hello world."}]})";
  script_.chat = chat_completion_json("<|language|>English<|text|>Hello");
  auto authorised = [this](const RecordedRequest& request, ScriptedResponse& response) {
    if (api_key_.empty() || request.header("Authorization") == "Bearer " + api_key_) return true;
    reply(response, 401, error_json("Incorrect API key provided.", "invalid_api_key"), script().delay);
    return false;
  };
  server_.route("POST", "/v1/audio/transcriptions", [this, authorised](const RecordedRequest& request, ScriptedResponse& response) {
    if (!authorised(request, response)) return;
    Script s = script();
    const RecordedPart* file = request.part("file");
    if (file == nullptr || file->filename.empty() || request.part("model") == nullptr)
      return reply(response, 400, error_json("A file with a file name and a model are required.", ""), s.delay);
    if (file->data.size() > std::size_t{25} * 1024 * 1024)
      return reply(response, 413, error_json("Maximum content size limit (26214400) exceeded.", ""), s.delay);
    reply(response, 200, s.transcription, s.delay);
  });
  server_.route("POST", "/v1/chat/completions", [this, authorised](const RecordedRequest& request, ScriptedResponse& response) {
    if (!authorised(request, response)) return;
    Script s = script();
    core::Json body = core::Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("model") || !body.contains("messages") || !body["messages"].is_array())
      return reply(response, 400, error_json("The body needs a model and messages.", ""), s.delay);
    reply(response, 200, s.chat, s.delay);
  });
}

std::string OpenAIAudioServer::base_url() const { return server_.url("/v1"); }

OpenAIAudioServer::Script OpenAIAudioServer::script() const {
  std::lock_guard lock(mutex_);
  return script_;
}

void OpenAIAudioServer::set_transcription_answer(std::string json) {
  std::lock_guard lock(mutex_);
  script_.transcription = std::move(json);
}

void OpenAIAudioServer::set_chat_content(std::optional<std::string> content) {
  set_chat_answer(chat_completion_json(content));
}

void OpenAIAudioServer::set_chat_answer(std::string json) {
  std::lock_guard lock(mutex_);
  script_.chat = std::move(json);
}

void OpenAIAudioServer::set_delay(double seconds) {
  std::lock_guard lock(mutex_);
  script_.delay = seconds;
}

}  // namespace quor::testing
