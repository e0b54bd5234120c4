// The source checks, log form and loading shared by the image and document
// converters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quor/core/logging.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/multimodal/utils/media_utils.h"

namespace quor::multimodal::modality_converter::image_to_text {

// What log lines show of a source that passed the checks.
struct SourceHint {
  // "str" for text, "bytes" for bytes.
  std::string source_type;
  // Bytes as "<bytes len=N>"; text through utils::loggable_source (a URL
  // without user info or secret query values, a base64 payload as its kind
  // and length only), cut to its first 50 code points. Never the content of
  // a bytes source.
  std::string hint;
};

// Checks a converter's source before anything is logged or loaded: a value
// that is neither text nor bytes is a TypeError, text that is empty or only
// white space (Unicode white space included) a ValueError. Bytes, even
// empty, pass. Returns the source's log form.
SourceHint check_source(const core::Value& source);

// %-templates of a converter's two loading lines: `starting` takes the source
// type and the hint (%s, %r); `failed` takes those and the error's message.
struct SourceLogLines {
  std::string_view starting;
  std::string_view failed;
};

struct LoadedSource {
  SourceHint hint;
  // Absent when the load ended in ValueError (or a kind derived from it).
  std::optional<utils::MediaBinary> media;
};

// check_source, then `lines.starting` at DEBUG, then utils::get_media_binary
// with `allowed_mime_types`. A ValueError of the load is logged with
// `lines.failed` at ERROR and gives absent media; any other failure
// propagates without a log line.
core::Task<LoadedSource> load_source(core::Logger& logger, core::Value source,
                                     utils::MimeAllowList allowed_mime_types, const SourceLogLines& lines);

}  // namespace quor::multimodal::modality_converter::image_to_text
