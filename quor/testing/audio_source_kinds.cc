#include "quor/testing/audio_source_kinds.h"

#include "quor/core/base64.h"

namespace quor::testing {
namespace {

// Copies $CLIP to where --output points (id "vid1", extension mp3) and
// prints the tool's JSON report, for YouTube links only.
constexpr const char* kDownloadToolBody = R"(out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --output) out="$2"; shift 2 ;;
    --) shift; break ;;
    *) shift ;;
  esac
done
case "$1" in *youtu*) ;; *) exit 1 ;; esac
file=$(printf '%s' "$out" | sed -e "s/%(id)s/vid1/" -e "s/%(ext)s/mp3/")
cp "$CLIP" "$file"
printf '{"id": "vid1", "requested_downloads": [{"ext": "mp3", "filepath": "%s"}]}\n' "$file"
)";

}  // namespace

AudioSourceKinds::AudioSourceKinds(core::Bytes clip, const std::string& tool_env)
    : clip_(std::move(clip)), path_(dir_.path() + "/clip.wav"), tool_(kDownloadToolBody, "yt-dlp") {
  core::write_file(path_, clip_);
  core::write_file(tool_.folder() + "/clip.wav", clip_);
  files_.respond("GET", "/clip.wav", 200, clip_.str(), "audio/wav");
  files_.respond("GET", "/page", 200, "<html>not audio</html>", "text/html");
  env_.set(tool_env, tool_.path()).set("CLIP", tool_.folder() + "/clip.wav");
}

std::string AudioSourceKinds::base64() const { return core::base64_encode(clip_.view()); }

std::string AudioSourceKinds::link(std::string_view query) const { return files_.url("/clip.wav") + std::string(query); }

std::string AudioSourceKinds::page() const { return files_.url("/page"); }

}  // namespace quor::testing
