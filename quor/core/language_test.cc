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

}  // namespace
}  // namespace quor::core
