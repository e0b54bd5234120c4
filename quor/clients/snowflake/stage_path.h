// The shapes of stage locations this client writes into statement text,
// where nothing can be bound: "@" and a stage (the user stage "~", a table
// stage "%name", or a dotted name), then optionally "/" and a path free of
// quotes, backslashes and control characters.
#pragma once

#include <string_view>

namespace quor::clients::snowflake {

// "@name", "@db.schema.name/dir/file.wav", "@~/f", "@%table/f".
bool is_valid_stage_location(std::string_view text);
// The same, with a non-empty path after the stage ("@stage/file.wav").
bool is_valid_stage_file_path(std::string_view text);
// The target of a PUT, which comes from a caller: "@" and a stage, then
// optionally "/" and a path of A-Z a-z 0-9 _ $ . / - without "..".
bool is_valid_put_location(std::string_view text);

}  // namespace quor::clients::snowflake
