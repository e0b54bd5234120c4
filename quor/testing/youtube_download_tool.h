// The body of a StandInTool that stands in for the YouTube download tool.
#pragma once

namespace quor::testing {

// For YouTube links it copies the file named by $CLIP to where --output
// points (video id "vid1", extension mp3) and prints the tool's JSON report;
// it fails for any other link.
extern const char* const YOUTUBE_DOWNLOAD_TOOL_BODY;

}  // namespace quor::testing
