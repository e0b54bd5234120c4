#include "quor/testing/youtube_download_tool.h"

namespace quor::testing {

const char* const YOUTUBE_DOWNLOAD_TOOL_BODY = R"(out=""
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

}  // namespace quor::testing
