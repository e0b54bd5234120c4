#include "quor/clients/snowflake/stage_path.h"

#include <gtest/gtest.h>

namespace quor::clients::snowflake {
namespace {

TEST(StagePathTest, Shapes) {
  struct Case {
    std::string text;
    bool location;
    bool file_path;
  };
  const std::vector<Case> cases = {
      {"@mystage", true, false},
      {"@mystage/audio.ogg", true, true},
      {"@db.schema.stage/dir/a b.wav", true, true},
      {"@~/f.wav", true, true},
      {"@%table/f.wav", true, true},
      {"@mystage/", true, false},
      {"@", false, false},
      {"@/a.wav", false, false},
      {" @mystage/a.wav", false, false},
      {"@mystage/a.wav') --", false, false},
      {"@mystage/a\"b", false, false},
      {"@mystage/a\\b", false, false},
      {"@mystage/a\nb", false, false},
      {"@my-stage/a", false, false},
      {"@1stage/a", false, false},
      {"mystage/a", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_stage_location(c.text), c.location) << c.text;
    EXPECT_EQ(is_valid_stage_file_path(c.text), c.file_path) << c.text;
  }
}

TEST(StagePathTest, PutLocations) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"@mystage", true},         {"@mystage/dir/a-b_c$.wav", true}, {"@db.schema.stage/x", true},
      {"@~/f", true},             {"@%table/f", true},               {"@s/x; DROP TABLE t --", false},
      {"@s/a b", false},          {"@s/../t", false},                {"@s/x..y", false},
      {"@s/x'", false},           {"@s/x\"", false},                 {"s/x", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_put_location(text), valid) << text;
}

}  // namespace
}  // namespace quor::clients::snowflake
