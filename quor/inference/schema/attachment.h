// The media payload of LM calls: shared immutable bytes with the MIME type
// sniffed from the content, a file name and extension, and a metadata mapping
// that components read and fill. Attachments travel by shared_ptr; inside a
// Value they are Value::object(ptr, "Attachment").
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quor/core/bytes.h"
#include "quor/core/task.h"
#include "quor/core/value.h"

namespace quor::inference {

struct Attachment {
  core::Bytes data;
  std::string filename;
  std::string mime_type;
  std::string extension;
  std::optional<std::string> url;
  core::Mapping metadata;

  // Sniffs the MIME type from the bytes (libmagic) and derives the extension;
  // without a file name one is generated from a random id and the extension.
  // Bytes of the name that are not UTF-8 are replaced by U+FFFD.
  static std::shared_ptr<Attachment> from_bytes(core::Bytes data,
                                                std::optional<std::string> filename = std::nullopt,
                                                core::Mapping metadata = {});
  // Reads the whole file; the file name is its last path component.
  // FileNotFoundError / PermissionError / OSError when it cannot be read or
  // is no regular file (a FIFO, a device); ValueError for a path holding a
  // NUL byte.
  static std::shared_ptr<Attachment> from_path(const std::string& path,
                                               core::Mapping metadata = {});
  // Downloads with a GET (http and https only); the file name is the last
  // segment of the URL's path. OSError on a status other than 200, ValueError
  // for a URL that is not http(s). A YouTube video link is not downloaded:
  // the attachment holds only the `url`, named by the video id, with no bytes
  // and no content type (the link names a page, not a media file), for
  // providers that fetch such links themselves.
  static std::shared_ptr<Attachment> from_url(const std::string& url, core::Mapping metadata = {},
                                              double timeout_seconds = 30.0);
  static core::Task<std::shared_ptr<Attachment>> from_url_async(std::string url,
                                                                core::Mapping metadata = {},
                                                                double timeout_seconds = 30.0);
  // A link the provider fetches itself, never downloaded here: only `url`,
  // named by the YouTube video id or else the last segment of the link's path,
  // with no bytes and no content type.
  static std::shared_ptr<Attachment> from_link(std::string url, core::Mapping metadata = {});

  // "<Attachment filename='a.png' mime_type='image/png' size=12>"
  std::string repr() const;

  // A link without bytes: the provider has to fetch the media itself.
  bool is_url_only() const noexcept { return data.empty() && url.has_value(); }
};

using AttachmentPtr = std::shared_ptr<Attachment>;

// The Value form of an attachment (type name "Attachment").
core::Value attachment_value(AttachmentPtr attachment);
// The attachment a Value holds, or null when it holds something else.
AttachmentPtr as_attachment(const core::Value& value);

// Whether `url` is an http(s) link to one YouTube video: youtube.com/watch?v=<id>,
// youtube.com/shorts/<id> (also on www. and m.) or youtu.be/<id>.
bool is_youtube_video_url(std::string_view url);

// MIME type of the bytes by core::detect_mime_type ("application/octet-stream"
// when unknown or when the detector fails).
std::string sniff_mime_type(const core::Bytes& data);
// Usual file extension (without dot) of a MIME type: "png" for "image/png".
std::string extension_for_mime_type(const std::string& mime_type);

}  // namespace quor::inference
