// YouTube's timed-text caption format: <transcript><text start dur>…</text>…
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor::clients::youtube {

struct TranscriptSnippet {
  std::string text;
  double start = 0;     // seconds from the start of the video
  double duration = 0;  // seconds; 0 when the track gives none
};

// The <text> elements in order. Their content is escaped twice (XML, then
// HTML): both layers are decoded, markup such as <font> is dropped and line
// breaks become blanks; other blanks are kept. Elements without text are
// skipped. Bytes that are not UTF-8 become U+FFFD.
std::vector<TranscriptSnippet> parse_timed_text(std::string_view xml);

// Decodes one layer of entities: &amp; &lt; &gt; &quot; &apos; &nbsp; and
// numeric references (invalid code points become U+FFFD). Unknown names stay
// as written.
std::string unescape_entities(std::string_view text);

}  // namespace quor::clients::youtube
