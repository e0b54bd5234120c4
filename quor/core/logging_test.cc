#include "quor/core/logging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/testing/log_capture.h"

namespace quor::core {
namespace {

using testing::LogCapture;

// Keeps the records it is handed, for tests that look at records themselves.
class RecordingHandler : public Handler {
 public:
  std::vector<LogRecord> records;

 protected:
  void emit(const LogRecord& record) override { records.push_back(record); }
};

class ThrowingHandler : public Handler {
 protected:
  void emit(const LogRecord&) override { throw RuntimeError("handler broke"); }
};

// Swaps in a recording last-resort handler for the test's duration.
class LastResortSwap {
 public:
  LastResortSwap() : handler(std::make_shared<RecordingHandler>()) {
    handler->set_level(WARNING);
    previous_ = set_last_resort_handler(handler);
  }
  ~LastResortSwap() { set_last_resort_handler(previous_); }
  std::shared_ptr<RecordingHandler> handler;

 private:
  std::shared_ptr<Handler> previous_;
};

TEST(LoggerManagerTest, SameNameGivesTheSameSharedLogger) {
  auto a = LoggerManager().get_logger("hier.same");
  auto b = LoggerManager().get_logger("hier.same");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->name(), "hier.same");
  EXPECT_EQ(LoggerManager().get_logger().get(), LoggerManager().root().get());
  EXPECT_EQ(LoggerManager().get_logger("").get(), LoggerManager().root().get());
  EXPECT_EQ(LoggerManager().root()->name(), "root");
  EXPECT_EQ(LoggerManager().root()->level(), WARNING);
}

TEST(LoggerManagerTest, ParentIsTheNearestExistingAncestor) {
  auto top = LoggerManager().get_logger("near");
  auto deep = LoggerManager().get_logger("near.a.b.c");
  EXPECT_EQ(deep->parent(), top.get());
  EXPECT_EQ(top->parent(), LoggerManager().root().get());
  // A sibling name sharing a text prefix is not an ancestor.
  auto lookalike = LoggerManager().get_logger("nearby.x");
  EXPECT_EQ(lookalike->parent(), LoggerManager().root().get());
}

TEST(LoggerManagerTest, IntermediateLoggerCreatedLaterAdoptsDescendants) {
  auto leaf = LoggerManager().get_logger("late.a.b.leaf");
  auto other = LoggerManager().get_logger("late.a.other");
  auto unrelated = LoggerManager().get_logger("late.ab.x");
  ASSERT_EQ(leaf->parent(), LoggerManager().root().get());

  auto a = LoggerManager().get_logger("late.a");
  EXPECT_EQ(leaf->parent(), a.get());
  EXPECT_EQ(other->parent(), a.get());
  EXPECT_EQ(unrelated->parent(), LoggerManager().root().get());

  auto b = LoggerManager().get_logger("late.a.b");
  EXPECT_EQ(b->parent(), a.get());
  EXPECT_EQ(leaf->parent(), b.get());
  EXPECT_EQ(other->parent(), a.get());

  auto top = LoggerManager().get_logger("late");
  EXPECT_EQ(a->parent(), top.get());
  EXPECT_EQ(unrelated->parent(), top.get());
  EXPECT_EQ(b->parent(), a.get());  // already below the new logger: untouched
}

TEST(LoggerTest, RecordsPropagateUpUntilALoggerStopsThem) {
  auto top = LoggerManager().get_logger("prop");
  auto mid = LoggerManager().get_logger("prop.mid");
  auto leaf = LoggerManager().get_logger("prop.mid.leaf");
  LogCapture top_capture("prop", NOTSET);
  LogCapture mid_capture("prop.mid", NOTSET);

  leaf->warning("first");
  EXPECT_EQ(top_capture.texts(), std::vector<std::string>{"first"});
  EXPECT_EQ(mid_capture.texts(), std::vector<std::string>{"first"});
  ASSERT_EQ(top_capture.records().size(), 1u);
  EXPECT_EQ(top_capture.records()[0].logger_name, "prop.mid.leaf");

  mid->propagate = false;
  leaf->warning("second");
  mid->propagate = true;
  EXPECT_EQ(top_capture.texts(), std::vector<std::string>{"first"});
  EXPECT_EQ(mid_capture.texts(), (std::vector<std::string>{"first", "second"}));
}

TEST(LoggerTest, EffectiveLevelIsTheFirstLevelSetOnTheWayUp) {
  auto top = LoggerManager().get_logger("eff");
  auto mid = LoggerManager().get_logger("eff.mid");
  auto leaf = LoggerManager().get_logger("eff.mid.leaf");
  struct Case {
    int top, mid, leaf, expected;
  };
  const Case cases[] = {
      {NOTSET, NOTSET, NOTSET, WARNING},  // the root's
      {INFO, NOTSET, NOTSET, INFO},
      {INFO, ERROR, NOTSET, ERROR},
      {INFO, ERROR, DEBUG, DEBUG},
      {CRITICAL, NOTSET, 5, 5},
  };
  for (const auto& c : cases) {
    top->set_level(c.top);
    mid->set_level(c.mid);
    leaf->set_level(c.leaf);
    EXPECT_EQ(leaf->get_effective_level(), c.expected) << c.top << "/" << c.mid << "/" << c.leaf;
    EXPECT_TRUE(leaf->is_enabled_for(c.expected));
    EXPECT_FALSE(leaf->is_enabled_for(c.expected - 1));
  }
  Logger detached("detached");
  EXPECT_EQ(detached.get_effective_level(), NOTSET);
}

TEST(LoggerTest, LevelsByNameAndNumber) {
  Logger logger("levels");
  logger.set_level("DEBUG");
  EXPECT_EQ(logger.level(), DEBUG);
  logger.set_level("WARN");
  EXPECT_EQ(logger.level(), WARNING);
  logger.set_level(25);
  EXPECT_EQ(logger.level(), 25);
  EXPECT_THROW(logger.set_level("debug"), ValueError);
  EXPECT_THROW(logger.set_level(2.5), TypeError);
  EXPECT_EQ(logger.level(), 25);

  EXPECT_EQ(level_name(INFO), "INFO");
  EXPECT_EQ(level_name(NOTSET), "NOTSET");
  EXPECT_EQ(level_name(25), "Level 25");
  EXPECT_EQ(level_from_value("CRITICAL"), CRITICAL);
}

TEST(LoggerTest, LevelMethodsRespectTheEffectiveLevel) {
  auto logger = LoggerManager().get_logger("gate");
  LogCapture capture("gate", INFO);
  logger->debug("hidden");
  logger->info("shown");
  logger->log(DEBUG, "hidden too");
  logger->log(ERROR, "also shown");
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"shown", "also shown"}));
  EXPECT_EQ(capture.count(INFO), 1u);
  EXPECT_EQ(capture.count(ERROR), 1u);
}

TEST(LoggerTest, HandlerLevelFiltersOnItsOwn) {
  auto logger = LoggerManager().get_logger("handler.level");
  logger->set_level(DEBUG);
  auto handler = std::make_shared<RecordingHandler>();
  handler->set_level(ERROR);
  logger->add_handler(handler);
  logger->add_handler(handler);  // a handler is attached once
  logger->info("no");
  logger->error("yes");
  logger->remove_handler(handler);
  logger->error("after removal");
  ASSERT_EQ(handler->records.size(), 1u);
  EXPECT_EQ(handler->records[0].get_message(), "yes");
}

TEST(LogRecordTest, KeepsTemplateAndArgumentsApartUntilFormatted) {
  auto logger = LoggerManager().get_logger("lazy");
  logger->set_level(DEBUG);
  auto handler = std::make_shared<RecordingHandler>();
  logger->add_handler(handler);
  logger->info("user %s has %d items", "ann", 3);
  logger->remove_handler(handler);

  ASSERT_EQ(handler->records.size(), 1u);
  const LogRecord& record = handler->records[0];
  EXPECT_EQ(record.msg, Value("user %s has %d items"));
  ASSERT_EQ(record.args.size(), 2u);
  EXPECT_EQ(record.args[0], Value("ann"));
  EXPECT_EQ(record.args[1], Value(3));
  EXPECT_EQ(record.levelno, INFO);
  EXPECT_EQ(record.levelname, "INFO");
  EXPECT_EQ(record.name, "lazy");
  EXPECT_EQ(record.get_message(), "user ann has 3 items");
}

TEST(LogRecordTest, GetMessageTable) {
  struct Case {
    Value msg;
    std::vector<Value> args;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", {}, "plain"},
      {"100% sure", {}, "100% sure"},  // no args: the template is not interpreted
      {"%r and %s", {Value("a"), Value(nullptr)}, "'a' and None"},
      {Value(42), {}, "42"},
      {Value(List{Value("x"), Value(1)}), {}, "['x', 1]"},
  };
  for (const auto& c : cases) {
    LogRecord record;
    record.msg = c.msg;
    record.args = c.args;
    EXPECT_EQ(record.get_message(), c.expected);
  }
}

TEST(LogRecordTest, FormattingErrorsBecomeTextNotExceptions) {
  LogRecord record;
  record.msg = "%s and %s";
  record.args = {Value("only one")};
  std::string text;
  EXPECT_NO_THROW(text = record.get_message());
  EXPECT_NE(text.find("%s and %s"), std::string::npos) << text;
  EXPECT_NE(text.find("only one"), std::string::npos) << text;

  auto logger = LoggerManager().get_logger("bad.format");
  LogCapture capture("bad.format");
  EXPECT_NO_THROW(logger->warning("%d", "not a number"));
  EXPECT_EQ(capture.size(), 1u);
}

TEST(LoggerTest, AFailingHandlerDoesNotReachTheCaller) {
  auto logger = LoggerManager().get_logger("failing");
  auto broken = std::make_shared<ThrowingHandler>();
  auto recording = std::make_shared<RecordingHandler>();
  logger->add_handler(broken);
  logger->add_handler(recording);
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(logger->error("still delivered"));
  std::string err = ::testing::internal::GetCapturedStderr();
  logger->remove_handler(broken);
  logger->remove_handler(recording);
  EXPECT_EQ(recording->records.size(), 1u);
  EXPECT_NE(err.find("handler broke"), std::string::npos) << err;
}

TEST(LastResortTest, UsedOnlyWhenNoHandlerIsFoundAndFromWarningUp) {
  LastResortSwap swap;
  auto logger = LoggerManager().get_logger("lonely");
  logger->propagate = false;  // the root may have handlers in other tests
  logger->set_level(DEBUG);
  logger->info("below the fallback's level");
  logger->warning("fallback %s", "used");
  ASSERT_EQ(swap.handler->records.size(), 1u);
  EXPECT_EQ(swap.handler->records[0].get_message(), "fallback used");
  EXPECT_FALSE(logger->has_handlers());

  auto handler = std::make_shared<RecordingHandler>();
  handler->set_level(CRITICAL);  // found, even though it rejects the record
  logger->add_handler(handler);
  EXPECT_TRUE(logger->has_handlers());
  logger->error("not for the fallback");
  logger->remove_handler(handler);
  logger->propagate = true;
  EXPECT_EQ(swap.handler->records.size(), 1u);
  EXPECT_TRUE(handler->records.empty());
}

TEST(LastResortTest, DefaultWritesLevelNameAndMessageToStderr) {
  auto logger = LoggerManager().get_logger("lonely.stderr");
  logger->propagate = false;
  ::testing::internal::CaptureStderr();
  logger->warning("disk %d%% full", 91);
  logger->info("not shown");
  std::string err = ::testing::internal::GetCapturedStderr();
  logger->propagate = true;
  EXPECT_EQ(err, "WARNING:lonely.stderr:disk 91% full\n");
}

class FormattingHandler : public Handler {
 public:
  std::vector<std::string> lines;

 protected:
  void emit(const LogRecord& record) override { lines.push_back(format(record)); }
};

TEST(HandlerTest, FormatShowsTheErrorAndWhatItWasRaisedFrom) {
  auto logger = LoggerManager().get_logger("format.chain");
  auto handler = std::make_shared<FormattingHandler>();
  logger->add_handler(handler);
  try {
    try {
      throw std::runtime_error("disk gone");
    } catch (const std::exception&) {
      throw OSError("cannot save", std::current_exception());
    }
  } catch (const OSError&) {
    logger->exception("save of %s failed", "a.txt");
  }
  logger->error("plain");
  logger->remove_handler(handler);
  ASSERT_EQ(handler->lines.size(), 2u);
  EXPECT_EQ(handler->lines[0],
            "ERROR:format.chain:save of a.txt failed\nOSError: cannot save\n"
            "Caused by: std::runtime_error: disk gone");
  EXPECT_EQ(handler->lines[1], "ERROR:format.chain:plain");
}

TEST(LoggerTest, ExceptionAttachesTheErrorBeingHandled) {
  auto logger = LoggerManager().get_logger("with.error");
  auto handler = std::make_shared<RecordingHandler>();
  logger->add_handler(handler);
  try {
    throw ValueError("bad value");
  } catch (const ValueError&) {
    logger->exception("failed: %s", "step");
  }
  logger->remove_handler(handler);
  ASSERT_EQ(handler->records.size(), 1u);
  EXPECT_EQ(handler->records[0].levelno, ERROR);
  EXPECT_TRUE(handler->records[0].exc_info);
}

// A wrapper in the style of a masking logger: overriding the level check and
// the internal step is enough for every level method to pass through it.
class InterceptingLogger : public Logger {
 public:
  explicit InterceptingLogger(std::shared_ptr<Logger> inner)
      : Logger(inner->name(), inner->level()), inner_(std::move(inner)) {}
  struct Call {
    int level;
    std::string msg;
    std::vector<Value> args;
    int stacklevel;
  };
  std::vector<Call> calls;
  mutable std::vector<int> checked;

  bool is_enabled_for(int level) const override {
    checked.push_back(level);
    return inner_->is_enabled_for(level);
  }
  void _log(int level, Value msg, std::vector<Value> args, LogCallOptions options) override {
    calls.push_back({level, py_str_of(msg), args, options.stacklevel});
    for (auto& a : args) a = Value("***");
    options.stacklevel += 1;
    inner_->_log(level, std::move(msg), std::move(args), std::move(options));
  }

 private:
  static std::string py_str_of(const Value& v) { return v.is_str() ? v.as_str() : "?"; }
  std::shared_ptr<Logger> inner_;
};

TEST(LoggerSubclassTest, OverriddenInternalStepSeesEveryLevelMethodCall) {
  auto inner = LoggerManager().get_logger("wrapped");
  LogCapture capture("wrapped", DEBUG);
  InterceptingLogger wrapper(inner);

  wrapper.debug("d %s", "secret");
  wrapper.info("i");
  wrapper.warning("w %s", 1);
  wrapper.error("e");
  wrapper.critical("c");
  wrapper.log(INFO, "l %s", {Value("x")});

  ASSERT_EQ(wrapper.calls.size(), 6u);
  const int expected[] = {DEBUG, INFO, WARNING, ERROR, CRITICAL, INFO};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(wrapper.calls[i].level, expected[i]);
    EXPECT_EQ(wrapper.calls[i].stacklevel, 1);
  }
  EXPECT_EQ(wrapper.checked, (std::vector<int>{DEBUG, INFO, WARNING, ERROR, CRITICAL, INFO}));
  EXPECT_EQ(wrapper.calls[0].args, std::vector<Value>{Value("secret")});
  // The masked arguments, not the caller's, reach the handler.
  EXPECT_EQ(capture.texts()[0], "d ***");
  EXPECT_FALSE(capture.contains("secret"));
  EXPECT_EQ(capture.records()[0].logger_name, "wrapped");
}

TEST(LoggerSubclassTest, DisabledLevelSkipsTheInternalStep) {
  auto inner = LoggerManager().get_logger("wrapped.quiet");
  inner->set_level(ERROR);
  InterceptingLogger wrapper(inner);
  wrapper.info("dropped %s", "x");
  wrapper.log(WARNING, "dropped");
  inner->set_level(NOTSET);
  EXPECT_TRUE(wrapper.calls.empty());
  EXPECT_EQ(wrapper.checked, (std::vector<int>{INFO, WARNING}));
}

TEST(LoggerTest, ConcurrentCreationAndLoggingAreSafe) {
  LogCapture capture("conc", DEBUG);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        auto logger = LoggerManager().get_logger("conc.t" + std::to_string(t) + ".n" +
                                                 std::to_string(i % 5));
        logger->info("thread %d item %d", t, i);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(capture.size(), 400u);
  EXPECT_EQ(LoggerManager().get_logger("conc.t3.n2")->parent(), LoggerManager().get_logger("conc").get());
}

}  // namespace
}  // namespace quor::core
