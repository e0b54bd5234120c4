#include "quor/inference/schema/attachment.h"

#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/mime.h"
#include "quor/core/regex.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"

namespace quor::inference {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

const std::unordered_map<std::string_view, std::string_view>& extension_table() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"image/jpeg", "jpg"},        {"image/png", "png"},
      {"image/gif", "gif"},         {"image/webp", "webp"},
      {"image/bmp", "bmp"},         {"image/x-ms-bmp", "bmp"},
      {"image/tiff", "tiff"},       {"image/heic", "heic"},
      {"image/heif", "heif"},       {"image/avif", "avif"},
      {"image/svg+xml", "svg"},     {"image/x-icon", "ico"},
      {"image/vnd.microsoft.icon", "ico"},
      {"audio/mpeg", "mp3"},        {"audio/mp3", "mp3"},
      {"audio/wav", "wav"},         {"audio/x-wav", "wav"},
      {"audio/vnd.wave", "wav"},    {"audio/flac", "flac"},
      {"audio/x-flac", "flac"},     {"audio/ogg", "ogg"},
      {"audio/opus", "opus"},       {"audio/mp4", "m4a"},
      {"audio/x-m4a", "m4a"},       {"audio/aac", "aac"},
      {"audio/x-hx-aac-adts", "aac"}, {"audio/webm", "webm"},
      {"audio/aiff", "aiff"},       {"audio/x-aiff", "aiff"},
      {"video/mp4", "mp4"},         {"video/quicktime", "mov"},
      {"video/webm", "webm"},       {"video/x-matroska", "mkv"},
      {"video/x-msvideo", "avi"},   {"video/mpeg", "mpeg"},
      {"video/3gpp", "3gp"},        {"video/x-flv", "flv"},
      {"video/ogg", "ogv"},         {"application/ogg", "ogg"},
      {"application/pdf", "pdf"},   {"application/json", "json"},
      {"application/zip", "zip"},   {"application/gzip", "gz"},
      {"application/xml", "xml"},   {"text/xml", "xml"},
      {"text/plain", "txt"},        {"text/html", "html"},
      {"text/csv", "csv"},          {"text/markdown", "md"},
      {"application/octet-stream", "bin"},
  };
  return table;
}

// The extension of the last path component ("" when none or a dot file).
std::string filename_extension(std::string_view filename) {
  auto slash = filename.find_last_of('/');
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  auto dot = filename.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == filename.size()) return {};
  return core::ascii_lower(filename.substr(dot + 1));
}

bool is_generic_mime(std::string_view mime) {
  return mime == kOctetStream || mime == "text/plain";
}

// Last non-empty segment of the URL's path, without query or fragment.
std::string url_basename(std::string_view url) {
  auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  auto end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  auto path_start = rest.find('/');
  if (path_start == std::string_view::npos) return {};
  std::string_view path = rest.substr(path_start);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.find_last_of('/');
  return std::string(path.substr(slash + 1));
}

std::shared_ptr<Attachment> from_response(const std::string& url, const core::HttpResponse& response,
                                          core::Mapping metadata) {
  if (response.status != 200)
    throw core::OSError(fmt::format("Failed to download attachment from {}: HTTP status {}",
                                    core::redact_url(url), response.status));
  std::string name = url_basename(url);
  auto attachment = Attachment::from_bytes(
      response.body, name.empty() ? std::nullopt : std::optional<std::string>(name),
      std::move(metadata));
  if (attachment->mime_type == kOctetStream) {
    // Content sniffing found nothing; the server's declared type is the next best.
    if (auto type = response.header("Content-Type")) {
      std::string declared = core::ascii_lower(core::py_strip(type->substr(0, type->find(';'))));
      if (!declared.empty() && declared != kOctetStream) {
        attachment->mime_type = declared;
        if (name.empty() || filename_extension(name).empty())
          attachment->extension = extension_for_mime_type(declared);
      }
    }
  }
  attachment->url = url;
  return attachment;
}

// The video id of a YouTube video link, nullopt for any other text.
std::optional<std::string> youtube_video_id(std::string_view url) {
  // Control characters, blanks and backslashes are read differently by
  // different URL parsers; such text is no link of ours.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  static const core::Regex pattern(
      "https?://(?:"
      "(?:www\\.|m\\.)?youtube\\.com/(?:"
      "watch\\?(?:[^#]*&)?v=([A-Za-z0-9_-]+)(?:[&#].*)?"
      "|shorts/([A-Za-z0-9_-]+)/?(?:[?#].*)?)"
      "|(?:www\\.)?youtu\\.be/([A-Za-z0-9_-]+)/?(?:[?#].*)?)",
      core::Regex::IGNORECASE);
  auto match = pattern.full_match(url);
  if (!match) return std::nullopt;
  for (std::size_t group = 1; group <= 3; ++group)
    if (match->matched(group)) return std::string(match->group(group));
  return std::nullopt;
}

core::HttpRequest download_request(const std::string& url, double timeout_seconds) {
  core::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout_seconds = timeout_seconds;
  return request;
}

}  // namespace

std::string sniff_mime_type(const core::Bytes& data) {
  // Bytes libmagic cannot type are as good as unknown to the providers.
  try {
    return core::detect_mime_type(data);
  } catch (const core::RuntimeError&) {
    return std::string(kOctetStream);
  }
}

std::string extension_for_mime_type(const std::string& mime_type) {
  const auto& table = extension_table();
  if (auto it = table.find(mime_type); it != table.end()) return std::string(it->second);
  // An unlisted type: its subtype without vendor prefixes or structured suffix.
  auto slash = mime_type.find('/');
  std::string sub = slash == std::string::npos ? mime_type : mime_type.substr(slash + 1);
  if (auto plus = sub.find('+'); plus != std::string::npos) sub.resize(plus);
  for (std::string_view prefix : {"x-", "vnd."})
    if (core::starts_with(sub, prefix)) sub.erase(0, prefix.size());
  return sub.empty() ? std::string("bin") : sub;
}

std::shared_ptr<Attachment> Attachment::from_bytes(core::Bytes data,
                                                   std::optional<std::string> filename,
                                                   core::Mapping metadata) {
  auto attachment = std::make_shared<Attachment>();
  attachment->mime_type = sniff_mime_type(data);
  std::string from_name = filename ? filename_extension(*filename) : std::string();
  attachment->extension = is_generic_mime(attachment->mime_type) && !from_name.empty()
                              ? from_name
                              : extension_for_mime_type(attachment->mime_type);
  if (filename && !filename->empty()) {
    // A name in another encoding (Latin-1 on disk, say) cannot travel in a
    // JSON request: invalid bytes become U+FFFD.
    attachment->filename = core::utf8_encode(core::utf8_decode(*filename));
  } else {
    std::string id = core::uuid4();
    std::erase(id, '-');
    attachment->filename = id + "." + attachment->extension;
  }
  attachment->data = std::move(data);
  attachment->metadata = std::move(metadata);
  return attachment;
}

std::shared_ptr<Attachment> Attachment::from_path(const std::string& path, core::Mapping metadata) {
  core::Bytes content = core::read_file(path);
  std::string name = path;
  if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  return from_bytes(std::move(content), name.empty() ? std::nullopt : std::optional<std::string>(name),
                    std::move(metadata));
}

bool is_youtube_video_url(std::string_view url) { return youtube_video_id(url).has_value(); }

std::shared_ptr<Attachment> Attachment::from_link(std::string url, core::Mapping metadata) {
  auto attachment = std::make_shared<Attachment>();
  auto video_id = youtube_video_id(url);
  attachment->filename = video_id ? std::move(*video_id) : url_basename(url);
  attachment->url = std::move(url);
  attachment->metadata = std::move(metadata);
  return attachment;
}

std::shared_ptr<Attachment> Attachment::from_url(const std::string& url, core::Mapping metadata,
                                                 double timeout_seconds) {
  if (is_youtube_video_url(url)) return from_link(url, std::move(metadata));
  auto response = core::http_send(download_request(url, timeout_seconds));
  return from_response(url, response, std::move(metadata));
}

core::Task<std::shared_ptr<Attachment>> Attachment::from_url_async(std::string url,
                                                                   core::Mapping metadata,
                                                                   double timeout_seconds) {
  if (is_youtube_video_url(url)) co_return from_link(std::move(url), std::move(metadata));
  core::HttpRequest request = download_request(url, timeout_seconds);
  auto response = co_await core::http_send_async(std::move(request));
  co_return from_response(url, response, std::move(metadata));
}

std::string Attachment::repr() const {
  return fmt::format("<Attachment filename={} mime_type={} size={}>", core::py_repr(filename),
                     core::py_repr(mime_type), data.size());
}

core::Value attachment_value(AttachmentPtr attachment) {
  return core::Value::object(std::move(attachment), "Attachment");
}

AttachmentPtr as_attachment(const core::Value& value) { return value.as<Attachment>(); }

}  // namespace quor::inference
