#include "quor/inference/prompt_builder.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/inference/schema/attachment.h"

namespace quor::inference {
namespace {

TEST(PromptBuilderTest, FormatsSystemThenUserWithExtraContents) {
  PromptBuilder builder("Create {number_of_captions} captions in {language}.\n{{\n\"captions\": []\n}}",
                        "Title: {title}\nMeta: {meta}", {{"key_defaults", core::Mapping{{"title", "untitled"}}}});
  auto image = Attachment::from_bytes(core::Bytes(std::string("just text bytes")));
  auto messages = builder.format({{"number_of_captions", 5}, {"language", "Indonesian"},
                                  {"meta", core::Mapping{{"w", 1}}}, {"unused", "x"}},
                                 {attachment_value(image), "tail"});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, MessageRole::SYSTEM);
  EXPECT_EQ(messages[0].contents, (core::List{"Create 5 captions in Indonesian.\n{\n\"captions\": []\n}"}));
  EXPECT_EQ(messages[1].role, MessageRole::USER);
  ASSERT_EQ(messages[1].contents.size(), 3u);
  EXPECT_EQ(messages[1].contents[0], core::Value("Title: untitled\nMeta: {'w': 1}"));
  EXPECT_EQ(as_attachment(messages[1].contents[1]), image);
  EXPECT_EQ(messages[1].contents[2], core::Value("tail"));
  EXPECT_EQ(builder.prompt_key_set(), (std::set<std::string>{"language", "meta", "number_of_captions", "title"}));
}

TEST(PromptBuilderTest, GivenValueBeatsDefaultAndNoneIsAValue) {
  PromptBuilder builder(core::Options{{"user_template", "{a}|{b}"}, {"key_defaults", core::Mapping{{"a", "da"}, {"b", "db"}}}});
  auto messages = builder.format({{"a", nullptr}});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].contents[0], core::Value("None|db"));
}

TEST(PromptBuilderTest, MissingVariablesAreAValueErrorListingThem) {
  PromptBuilder builder("{b} {a}", "{c}");
  try {
    builder.format({{"c", 1}});
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Missing value for prompt key(s): 'a', 'b'");
  }
}

TEST(PromptBuilderTest, FixedTemplatesAndEmptyTemplates) {
  PromptBuilder fixed("You are a helpful assistant", "");
  EXPECT_TRUE(fixed.prompt_key_set().empty());
  auto messages = fixed.format({{"language", "en"}});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].role, MessageRole::SYSTEM);
  // Extra contents alone still make a user message.
  messages = fixed.format({}, {"look"});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].contents, (core::List{"look"}));
}

TEST(PromptBuilderTest, OptionErrors) {
  struct Case {
    const char* name;
    std::function<void()> build;
  };
  std::vector<Case> type_errors = {
      {"system twice", [] { PromptBuilder("s", "u", {{"system_template", "again"}}); }},
      {"user twice", [] { PromptBuilder("s", "u", {{"user_template", "again"}}); }},
      {"unknown option", [] { PromptBuilder(core::Options{{"user_template", "u"}, {"temperature", 1}}); }},
      {"template not text", [] { PromptBuilder(core::Options{{"user_template", 3}}); }},
      {"defaults not mapping", [] { PromptBuilder(core::Options{{"key_defaults", core::List{}}}); }},
  };
  for (const auto& c : type_errors) EXPECT_THROW(c.build(), core::TypeError) << c.name;
  PromptBuilder builder(core::Options{{"user_template", "{x}"}});
  EXPECT_THROW(builder.format({{"x", 1}}, {core::Value(3)}), core::TypeError);
}

TEST(PromptBuilderTest, UnbalancedBraceIsReported) {
  EXPECT_ANY_THROW(PromptBuilder("a {b", "").format({{"b", 1}}));
}

}  // namespace
}  // namespace quor::inference
