#include "quor/multimodal/utils/safe_logger.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::utils {
namespace {

using core::List;
using core::Mapping;
using core::Value;
using detail::_scrub_secrets;
using testing::LogCapture;

TEST(ScrubSecrets, TableOfTexts) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      // Authorization values are masked whole, whatever the scheme.
      {"Authorization: Bearer abc.def-123", "Authorization: REDACTED"},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: REDACTED"},
      {"{'Authorization': 'Basic dXNl cjpw', 'Accept': 'json'}",
       "{'Authorization': 'REDACTED', 'Accept': 'json'}"},
      {"proxy-authorization: Digest username=\"bob\", response=\"6629fae4\"",
       "proxy-authorization: REDACTED"},
      {"Authorization: Basic abc\nnext line", "Authorization: REDACTED\nnext line"},
      {"authorization_mode=strict", "authorization_mode=strict"},
      // Bearer tokens anywhere.
      {"sent bearer tok123 upstream", "sent bearer REDACTED upstream"},
      {"BEARER\ntok123", "BEARER\nREDACTED"},
      {"Bearer   ", "Bearer   "},
      {"Bearer\u00a0tok123", "Bearer\u00a0REDACTED"},  // Unicode whitespace counts
      // Values after secret key names.
      {"{\"password\": \"hunter2\"}", "{\"password\": \"REDACTED\"}"},
      {"{'api_key': 'sk-123'}", "{'api_key': 'REDACTED'}"},
      {"max_tokens=100", "max_tokens=100"},
      {"client_secret=abc", "client_secret=REDACTED"},
      {"x-api-key: abc", "x-api-key: REDACTED"},
      {"APIKEY=abc", "APIKEY=REDACTED"},
      {"access-key=abc", "access-key=REDACTED"},
      {"credential=abc credentials=def", "credential=REDACTED credentials=REDACTED"},
      {"passwd:abc", "passwd:REDACTED"},
      {"token = abc, next=1", "token = REDACTED, next=1"},
      {"password==abc", "password=REDACTED"},
      {"password=\"a b\"", "password=\"a b\""},    // a quoted value ends at a blank: no match
      {"password=\"a,b\"", "password=\"a,b\""},
      {"password=\"abc", "password=\"abc"},        // unterminated
      {"password=\"abc'", "password=\"abc'"},      // mismatched
      {"password=\"\"", "password=\"\""},          // empty
      {"secret=(abc)", "secret=REDACTED)"},  // a value may start with "(", not hold ")"
      {"user=bob temperature=0.2", "user=bob temperature=0.2"},
      {"", ""},
      {"déjà vu: token=ça", "déjà vu: token=REDACTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(_scrub_secrets(c.input), c.expected);
  }
}

TEST(ScrubSecrets, InvalidUtf8IsScrubbedAroundNotRejected) {
  const std::string text = "\xff\xfe token=abc \xc3";
  EXPECT_EQ(_scrub_secrets(text), "\xff\xfe token=REDACTED \xc3");
}

// Captures what one named logger emits at DEBUG and above.
class SafeLoggerTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "quor_multimodal.test.safe_logger";
  std::string only_text() const {
    const auto texts = capture_.texts();
    EXPECT_EQ(texts.size(), 1u);
    return texts.empty() ? std::string() : texts.front();
  }
  LogCapture capture_{kName};
  std::shared_ptr<SafeLogger> logger_ = get_safe_logger(kName);
};

TEST_F(SafeLoggerTest, SecretArgumentsAreMaskedInTheFinalText) {
  struct Case {
    const char* name;
    const char* tmpl;
    std::vector<Value> args;
    const char* expected;
  };
  const Case cases[] = {
      // A placeholder in a secret's place takes its argument with it: the
      // record is still emitted and the argument never printed.
      {"placeholder after a key", "token=%s", {"abc"}, "token=REDACTED"},
      {"a secret with blanks is masked whole", "password=%s", {"correct horse staple"},
       "password=REDACTED"},
      {"quoted placeholder", "password='%s'", {"a b"}, "password='REDACTED'"},
      {"bearer placeholder", "Bearer %s", {"tok123"}, "Bearer REDACTED"},
      {"other arguments keep their places", "%s then token=%s then %d", {"a", "s3cret", 7},
       "a then token=REDACTED then 7"},
      {"star width goes with its placeholder", "token=%*d and %s", {5, 42, "x"},
       "token=REDACTED and x"},
      {"escaped percent still formats", "%d%% done, api_key=%s", {50, "k"},
       "50% done, api_key=REDACTED"},
      // Secrets inside text arguments.
      {"text argument with a key", "%s", {"password=hunter2"}, "password=REDACTED"},
      {"authorization header argument", "headers: %s", {"Authorization: Basic dXNlcjpwYXNz"},
       "headers: Authorization: REDACTED"},
      {"bearer in an argument", "calling with %s", {"Bearer abc"}, "calling with Bearer REDACTED"},
      // Structured arguments: key whitelist, then the printed text scrubbed.
      {"mapping argument", "kwargs=%s", {Mapping{{"model_id", "m"}, {"api_key", "k"}}},
       "kwargs={'model_id': 'm', 'api_key': 'REDACTED'}"},
      {"nested config", "%s",
       {Mapping{{"config", Mapping{{"model", "gpt"}, {"password", "p"}, {"temperature", 1}}}}},
       "{'config': {'model': 'gpt', 'password': 'REDACTED', 'temperature': 'REDACTED'}}"},
      {"list argument", "%s", {List{Mapping{{"preset", "default"}, {"key", "k"}}}},
       "[{'preset': 'default', 'key': 'REDACTED'}]"},
      {"whitelisted text holding a secret", "%s", {Mapping{{"model_id", "password=abc"}}},
       "{'model_id': 'password=REDACTED'}"},
      {"numbers pass", "%d of %.1f", {3, 4.5}, "3 of 4.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    logger_->log(core::INFO, c.tmpl, c.args);
    EXPECT_EQ(only_text(), c.expected);
  }
}

TEST_F(SafeLoggerTest, MessagesWithoutArgumentsAreNeverPercentFormatted) {
  logger_->info("100%% sure, token=abc %s");
  EXPECT_EQ(only_text(), "100%% sure, token=REDACTED %s");
}

TEST_F(SafeLoggerTest, StructuredMessagesAreRedactedThenScrubbed) {
  logger_->info(Mapping{{"model_id", "m"}, {"api_key", "k"}, {"preset", "password=abc"}});
  EXPECT_EQ(only_text(), "{'model_id': 'm', 'api_key': 'REDACTED', 'preset': 'password=REDACTED'}");
  capture_.clear();
  logger_->info(List{Mapping{{"secret", 1}}});
  EXPECT_EQ(only_text(), "[{'secret': 'REDACTED'}]");
}

TEST_F(SafeLoggerTest, LevelMethodsAndLogTakeTheSamePath) {
  logger_->debug("debug token=%s", "a");
  logger_->info("info token=%s", "b");
  logger_->warning("warning token=%s", "c");
  logger_->error("error token=%s", "d");
  logger_->log(core::CRITICAL, "critical token=%s", {"e"});
  const auto records = capture_.records();
  ASSERT_EQ(records.size(), 5u);
  const int levels[] = {core::DEBUG, core::INFO, core::WARNING, core::ERROR, core::CRITICAL};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].level, levels[i]);
    EXPECT_EQ(records[i].logger_name, kName);
    EXPECT_NE(records[i].text.find("token=REDACTED"), std::string::npos) << records[i].text;
    EXPECT_TRUE(records[i].record.args.empty());  // handlers only ever see the final text
  }
}

TEST_F(SafeLoggerTest, TemplatesThatDoNotFitTheirArgumentsAreStillEmitted) {
  logger_->info("%s and %s", "only one");
  const std::string text = only_text();
  EXPECT_NE(text.find("unformattable"), std::string::npos) << text;
  EXPECT_NE(text.find("only one"), std::string::npos) << text;

  capture_.clear();
  logger_->info("token=%s leaves 100%", "abc");  // the caller's template is broken
  EXPECT_EQ(only_text(), "token=REDACTED leaves 100%");
}

TEST_F(SafeLoggerTest, DisabledLevelsEmitNothing) {
  core::LoggerManager().get_logger(kName)->set_level(core::WARNING);
  logger_->debug("token=%s", "abc");
  logger_->info(Mapping{{"api_key", "k"}});
  logger_->log(core::INFO, "token=%s", {"abc"});
  EXPECT_EQ(capture_.size(), 0u);
  logger_->warning("kept");
  EXPECT_EQ(only_text(), "kept");
}

TEST_F(SafeLoggerTest, CallOptionsPassThroughUnchanged) {
  std::exception_ptr error;
  try {
    throw core::ValueError("boom");
  } catch (...) {
    error = std::current_exception();
  }
  logger_->log(core::ERROR, "failed with %s", {"x"},
               {.exc_info = error, .extra = Mapping{{"api_key", "kept as given"}}});
  const auto records = capture_.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].record.exc_info, error);
  EXPECT_EQ(records[0].record.extra, (Mapping{{"api_key", "kept as given"}}));
}

TEST_F(SafeLoggerTest, PerLoggerKeysStayWithTheirLogger) {
  auto warm = get_safe_logger(kName, "Temperature");
  const Value settings = Mapping{{"temperature", 0.2}, {"TEMPERATURE", 0.3}, {"top_p", 1}};
  warm->info("%s", settings);
  logger_->info("%s", settings);
  const auto texts = capture_.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "{'temperature': 0.2, 'TEMPERATURE': 0.3, 'top_p': 'REDACTED'}");
  EXPECT_EQ(texts[1], "{'temperature': 'REDACTED', 'TEMPERATURE': 'REDACTED', 'top_p': 'REDACTED'}");
  EXPECT_FALSE(SAFE_KEYS.contains("temperature"));
}

TEST(SafeLoggerKeys, TextIsOneKeyAndCollectionsAreLowerCased) {
  auto root = core::LoggerManager().get_logger("quor_multimodal.test.safe_keys");
  EXPECT_EQ(SafeLogger(root)._safe_keys().get(), &SAFE_KEYS);  // shared, not copied

  const auto one = SafeLogger(root, {}, "ab")._safe_keys();
  EXPECT_TRUE(one->contains("ab"));
  EXPECT_FALSE(one->contains("a"));
  EXPECT_EQ(one->size(), SAFE_KEYS.size() + 1);

  const auto listed = SafeLogger(root, {}, std::vector<std::string>{"A", "b"})._safe_keys();
  EXPECT_TRUE(listed->contains("a"));
  EXPECT_TRUE(listed->contains("b"));

  SafeLogger logger(root, {}, SNOWFLAKE_SESSION_SAFE_KEYS);
  const auto before = logger._safe_keys();
  logger.add_safe_keys("Region", std::vector<std::string>{"ZONE", "x"}, SafeKeyNames{"Y"});
  logger.add_safe_keys("CLÉ");
  const auto after = logger._safe_keys();
  for (const char* key : {"account", "warehouse", "model_id", "region", "zone", "x", "y", "clé"}) {
    EXPECT_TRUE(after->contains(key)) << key;
  }
  EXPECT_FALSE(before->contains("region"));  // a snapshot taken earlier is not changed
}

TEST(SafeLoggerKeys, KeysAddedWhileLoggingAreSeenWholeOrNotAtAll) {
  const char* name = "quor_multimodal.test.safe_keys_race";
  LogCapture capture(name);
  auto logger = get_safe_logger(name);
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) logger->add_safe_keys("k" + std::to_string(i));
    logger->add_safe_keys(std::vector<std::string>{"alpha", "beta"});
    stop = true;
  });
  const Value data = Mapping{{"alpha", 1}, {"beta", 2}};
  while (!stop) logger->info("%s", data);
  writer.join();
  logger->info("%s", data);
  for (const auto& text : capture.texts()) {
    EXPECT_TRUE(text == "{'alpha': 1, 'beta': 2}" ||
                text == "{'alpha': 'REDACTED', 'beta': 'REDACTED'}")
        << text;
  }
  EXPECT_EQ(capture.texts().back(), "{'alpha': 1, 'beta': 2}");
}

TEST(SafeLoggerDelegation, LevelsAndHandlersAreTheWrappedLoggers) {
  auto wrapped = core::LoggerManager().get_logger("quor_multimodal.test.safe_delegation");
  wrapped->set_level(core::ERROR);
  SafeLogger logger(wrapped);
  EXPECT_EQ(logger.name(), wrapped->name());
  EXPECT_EQ(logger.level(), core::ERROR);

  logger.set_level("DEBUG");
  EXPECT_EQ(wrapped->level(), core::DEBUG);
  EXPECT_EQ(logger.level(), core::DEBUG);

  wrapped->set_level(core::WARNING);  // set elsewhere: filtering follows at once
  EXPECT_EQ(logger.level(), core::DEBUG);
  EXPECT_EQ(logger.get_effective_level(), core::WARNING);
  EXPECT_FALSE(logger.is_enabled_for(core::INFO));
  EXPECT_TRUE(logger.is_enabled_for(core::WARNING));

  class Collect : public core::Handler {
   protected:
    void emit(const core::LogRecord&) override {}
  };
  auto handler = std::make_shared<Collect>();
  logger.add_handler(handler);
  EXPECT_EQ(wrapped->handlers().size(), 1u);
  EXPECT_TRUE(logger.has_handlers());
  logger.remove_handler(handler);
  EXPECT_TRUE(wrapped->handlers().empty());
  EXPECT_EQ(logger.has_handlers(), wrapped->has_handlers());
  wrapped->set_level(core::NOTSET);
}

TEST(SafeLoggerConstruction, ExtraAndWrappedLogger) {
  auto wrapped = core::LoggerManager().get_logger("quor_multimodal.test.safe_extra");
  EXPECT_TRUE(SafeLogger(wrapped).extra().empty());
  const Mapping extra{{"request_id", "r-1"}};
  EXPECT_EQ(SafeLogger(wrapped, extra).extra(), extra);
  EXPECT_THROW(SafeLogger(nullptr), core::ValueError);

  auto a = get_safe_logger("quor_multimodal.test.safe_extra");
  auto b = get_safe_logger("quor_multimodal.test.safe_extra", "only_a");
  EXPECT_NE(a, b);
  EXPECT_EQ(a->logger(), wrapped);  // one shared logger per name
  EXPECT_FALSE(a->_safe_keys()->contains("only_a"));
  EXPECT_EQ(get_safe_logger()->logger(), core::LoggerManager().root());
}

// A logger that notes the call depth it is handed before emitting as usual.
class DepthRecordingLogger : public core::Logger {
 public:
  using core::Logger::Logger;
  void _log(int level, Value msg, std::vector<Value> args, core::LogCallOptions options) override {
    depths.push_back(options.stacklevel);
    core::Logger::_log(level, std::move(msg), std::move(args), std::move(options));
  }
  std::vector<int> depths;
};

TEST(SafeLoggerCallDepth, TheMaskingStepAddsOneLevel) {
  auto wrapped = std::make_shared<DepthRecordingLogger>("depth");
  SafeLogger logger(wrapped);
  logger.debug("level method");
  logger._log(core::DEBUG, "direct", {}, {.stacklevel = 3});
  logger.log(core::DEBUG, "through log", {}, {.stacklevel = 3});
  EXPECT_EQ(wrapped->depths, (std::vector<int>{2, 4, 3}));
}

}  // namespace
}  // namespace quor::multimodal::utils
