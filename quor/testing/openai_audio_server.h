// A loopback stand-in for the OpenAI-compatible audio endpoints: multipart
// transcriptions and non-streaming chat completions with an audio part. It
// checks the bearer key and the required fields the way the real services do
// and answers with whatever the test scripts.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "quor/testing/loopback_server.h"

namespace quor::testing {

class OpenAIAudioServer {
 public:
  // Requests must carry "Authorization: Bearer <api_key>"; others get 401
  // with the service's error envelope ("Incorrect API key provided.").
  // An empty key accepts any request.
  explicit OpenAIAudioServer(std::string api_key = "test-key");

  // "http://127.0.0.1:<port>/v1".
  std::string base_url() const;
  LoopbackServer& server() noexcept { return server_; }

  // The JSON body of every accepted transcription; default: a verbose
  // answer with one segment "Hello world." from 0.0 to 1.5, in English.
  void set_transcription_answer(std::string json);
  // The assistant text of every accepted chat completion (null: a choice
  // whose content is null); default "<|language|>English<|text|>Hello".
  void set_chat_content(std::optional<std::string> content);
  // The whole JSON body of every accepted chat completion instead.
  void set_chat_answer(std::string json);
  // Seconds waited before every answer.
  void set_delay(double seconds);

 private:
  struct Script {
    std::string transcription;
    std::string chat;
    double delay = 0;
  };
  Script script() const;

  std::string api_key_;
  mutable std::mutex mutex_;
  Script script_;
  LoopbackServer server_;
};

// The chat-completions body holding `content` (null when absent) as the
// first choice's message.
std::string chat_completion_json(const std::optional<std::string>& content);

}  // namespace quor::testing
