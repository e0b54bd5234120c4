// Texts built from a peer's answer (an error message, a logged body) made fit
// to show: the secrets the client sent masked, as a peer may echo them back,
// and the text cut to a log line's length. URLs are shown through redact_url
// (http.h).
//
//   throw SomeError(core::mask_secrets(message, {api_key, session_token}));
//   logger.debug("answer: %s", core::shown_answer(body, {api_key}));
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quor::core {

inline constexpr std::string_view REDACTED_SECRET = "REDACTED";
// The longest peer text a message or log line shows, in characters.
inline constexpr std::size_t SHOWN_ANSWER_LENGTH = 1000;
// Runs of base64-like characters at least this long are payloads, not words.
inline constexpr std::size_t BASE64_RUN_LENGTH = 64;

// `text` with every occurrence of each non-empty secret, of its base64url
// form (as a JWT or a signed assertion carries it) and of its URL-encoded
// form replaced by "REDACTED".
std::string mask_secrets(std::string text, const std::vector<std::string_view>& secrets);

// A peer's text fit for a message or a log line: the secrets masked, every
// run of BASE64_RUN_LENGTH or more base64 characters shown as
// "<N base64 characters>", and cut after SHOWN_ANSWER_LENGTH characters
// (then ending in "…").
std::string shown_answer(std::string_view text, const std::vector<std::string_view>& secrets = {});

}  // namespace quor::core
