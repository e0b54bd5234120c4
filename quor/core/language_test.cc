#include "quor/core/language.h"

#include <gtest/gtest.h>

namespace quor::core {
namespace {

TEST(LanguageCodeFromName, KnownNamesInAnyCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"English", "en"},   {"english", "en"},     {"ENGLISH", "en"},   {"German", "de"},
      {"Indonesian", "id"}, {"japanese", "ja"},   {"Chinese", "zh"},   {"Spanish", "es"},
      {"french", "fr"},     {"Cebuano", "ceb"},   {"Norwegian Bokmål", "nb"},
  };
  for (const auto& [name, code] : cases) {
    auto got = language_code_from_name(name);
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_EQ(*got, code) << name;
  }
}

TEST(LanguageCodeFromName, UnknownNamesAreAbsent) {
  for (const char* name : {"", "Klingonese", " English", "en", "English<|timestamps|>", "xx"})
    EXPECT_FALSE(language_code_from_name(name).has_value()) << name;
}

TEST(LanguageCodeFromTag, TheLanguageOfAWellFormedTag) {
  const std::pair<const char*, const char*> cases[] = {
      {"en-US", "en"}, {"en-us", "en"}, {"EN-US", "en"}, {"id-ID", "id"}, {"zh-Hant-TW", "zh"},
      {"fil-PH", "fil"}, {"de", "de"}, {"sr-Latn-RS-u-nu-latn", "sr"},
  };
  for (const auto& [tag, code] : cases) EXPECT_EQ(language_code_from_tag(tag), std::optional<std::string>(code)) << tag;
}

TEST(LanguageCodeFromTag, MalformedTagsAreAbsent) {
  // Underscores, stray separators, over-long subtags, trailing text and an
  // embedded NUL all stop ICU before the end of the tag.
  const std::string cases[] = {"",          "en_US",     "en-",       "-en",   "en-US-waytoolongsubtag",
                               "en-US!",    "x-private", "123",       "e",     std::string("en\0US", 5)};
  for (const auto& tag : cases) EXPECT_FALSE(language_code_from_tag(tag).has_value()) << tag;
}

}  // namespace
}  // namespace quor::core
