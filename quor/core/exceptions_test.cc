#include "quor/core/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quor::core {
namespace {

// A library family error that is also a value error, declared the way such
// classes must be: the most-derived class initialises the virtual root.
class FamilyError : public BaseError {
 public:
  explicit FamilyError(std::string message) : Exception(std::move(message)) {}
  std::string type_name() const override { return "FamilyError"; }
};

class FamilyValueError : public FamilyError, public ValueError {
 public:
  explicit FamilyValueError(std::string message) : Exception(std::move(message)), FamilyError({}) {}
  std::string type_name() const override { return "FamilyValueError"; }
};

template <class Handler>
bool caught_by(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const Handler&) {
    return true;
  } catch (...) {
  }
  return false;
}

struct Row {
  std::string name;
  std::function<void()> raise;
  // value, type, key, runtime, os, base, root, std
  std::vector<bool> caught;
};

TEST(Exceptions, WhichHandlersCatchWhichKinds) {
  const std::vector<Row> rows = {
      {"ValueError", [] { throw ValueError("m"); }, {1, 0, 0, 0, 0, 0, 1, 1}},
      {"TypeError", [] { throw TypeError("m"); }, {0, 1, 0, 0, 0, 0, 1, 1}},
      {"KeyError", [] { throw KeyError("m"); }, {0, 0, 1, 0, 0, 0, 1, 1}},
      {"IndexError", [] { throw IndexError("m"); }, {0, 0, 0, 0, 0, 0, 1, 1}},
      {"RuntimeError", [] { throw RuntimeError("m"); }, {0, 0, 0, 1, 0, 0, 1, 1}},
      {"NotImplementedError", [] { throw NotImplementedError("m"); }, {0, 0, 0, 1, 0, 0, 1, 1}},
      {"OSError", [] { throw OSError("m"); }, {0, 0, 0, 0, 1, 0, 1, 1}},
      {"TimeoutError", [] { throw TimeoutError("m"); }, {0, 0, 0, 0, 1, 0, 1, 1}},
      {"FileNotFoundError", [] { throw FileNotFoundError("m"); }, {0, 0, 0, 0, 1, 0, 1, 1}},
      {"PermissionError", [] { throw PermissionError("m"); }, {0, 0, 0, 0, 1, 0, 1, 1}},
      {"OverflowError", [] { throw OverflowError("m"); }, {0, 0, 0, 0, 0, 0, 1, 1}},
      {"CancelledError", [] { throw CancelledError("m"); }, {0, 0, 0, 0, 0, 0, 1, 1}},
      {"ImportError", [] { throw ImportError("m", "audio"); }, {0, 0, 0, 0, 0, 0, 1, 1}},
      {"ValidationError", [] { throw ValidationError("Rec", {}); }, {1, 0, 0, 0, 0, 0, 1, 1}},
      {"BaseError", [] { throw BaseError("m"); }, {0, 0, 0, 0, 0, 1, 1, 1}},
      {"FamilyError", [] { throw FamilyError("m"); }, {0, 0, 0, 0, 0, 1, 1, 1}},
      {"FamilyValueError", [] { throw FamilyValueError("m"); }, {1, 0, 0, 0, 0, 1, 1, 1}},
      {"std::runtime_error", [] { throw std::runtime_error("m"); }, {0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& row : rows) {
    const std::vector<bool> got = {
        caught_by<ValueError>(row.raise),   caught_by<TypeError>(row.raise),
        caught_by<KeyError>(row.raise),     caught_by<RuntimeError>(row.raise),
        caught_by<OSError>(row.raise),      caught_by<BaseError>(row.raise),
        caught_by<Exception>(row.raise),    caught_by<std::exception>(row.raise),
    };
    EXPECT_EQ(got, row.caught) << row.name;
  }
  EXPECT_TRUE(caught_by<FamilyError>([] { throw FamilyValueError("m"); }));
}

TEST(Exceptions, MessageReachesEveryHandler) {
  try {
    throw FamilyValueError("bad input");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "bad input");
  }
  try {
    throw FamilyValueError("bad input");
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "bad input");
  }
  try {
    throw TimeoutError("too slow");
  } catch (const OSError& e) {
    EXPECT_STREQ(e.what(), "too slow");
  }
}

template <class T>
struct TemplatedError : std::exception {};

TEST(Exceptions, TypeNameOfAnyException) {
  struct Case {
    std::exception_ptr e;
    std::string name;
    std::string short_name;
  };
  const std::vector<Case> cases = {
      {std::make_exception_ptr(ValueError("m")), "ValueError", "ValueError"},
      {std::make_exception_ptr(FileNotFoundError("m")), "FileNotFoundError", "FileNotFoundError"},
      {std::make_exception_ptr(NotImplementedError("m")), "NotImplementedError", "NotImplementedError"},
      {std::make_exception_ptr(ImportError("m")), "ImportError", "ImportError"},
      {std::make_exception_ptr(ValidationError("Rec", {})), "ValidationError", "ValidationError"},
      {std::make_exception_ptr(BaseError("m")), "BaseError", "BaseError"},
      {std::make_exception_ptr(FamilyValueError("m")), "FamilyValueError", "FamilyValueError"},
      {std::make_exception_ptr(std::runtime_error("m")), "std::runtime_error", "runtime_error"},
      {std::make_exception_ptr(TemplatedError<int>()), "quor::core::(anonymous namespace)::TemplatedError<int>",
       "quor::core::(anonymous namespace)::TemplatedError<int>"},
      {std::make_exception_ptr(42), "Exception", "Exception"},
      {nullptr, "NoneType", "NoneType"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exception_type_name(c.e), c.name) << c.name;
    EXPECT_EQ(short_class_name(c.e), c.short_name) << c.name;
  }
  const ValueError direct("m");
  EXPECT_EQ(exception_type_name(direct), "ValueError");
}

TEST(Exceptions, CauseIsKept) {
  const auto inner = std::make_exception_ptr(KeyError("'k'"));
  RuntimeError outer("wrapped", inner);
  ASSERT_EQ(outer.cause(), inner);
  try {
    std::rethrow_exception(outer.cause());
  } catch (const KeyError& e) {
    EXPECT_EQ(e.message(), "'k'");
  }
  ValueError later("no cause yet");
  EXPECT_EQ(later.cause(), nullptr);
  later.set_cause(inner);
  EXPECT_EQ(later.cause(), inner);

  try {
    std::rethrow_exception(caused_by(ValueError("raised from"), inner));
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "raised from");
    EXPECT_EQ(e.cause(), inner);
  }
}

TEST(Exceptions, ImportErrorNamesTheExtra) {
  const ImportError e("needs the audio extra", "audio");
  EXPECT_EQ(e.extra(), "audio");
  EXPECT_EQ(e.message(), "needs the audio extra");
}

TEST(Exceptions, ValidationErrorListsEveryProblem) {
  const ValidationError one("Segment", {{{"start_time"}, "missing", "Field required"}});
  EXPECT_EQ(one.message(), "1 validation error for Segment\nstart_time\n  Field required [type=missing]");
  const ValidationError two(
      "Transcript", {{{"segments", "0", "end"}, "float_type", "Input should be a valid number"},
                     {{"text"}, "string_type", "Input should be a valid string"}});
  EXPECT_EQ(two.message(),
            "2 validation errors for Transcript\n"
            "segments.0.end\n  Input should be a valid number [type=float_type]\n"
            "text\n  Input should be a valid string [type=string_type]");
  ASSERT_EQ(two.errors().size(), 2u);
  EXPECT_EQ(two.errors()[0].loc, (std::vector<std::string>{"segments", "0", "end"}));
  EXPECT_EQ(two.title(), "Transcript");
}

TEST(Exceptions, DebugInfoIsAMutableMapping) {
  BaseError e("m");
  e.debug_info.set("status", Value(500));
  e.debug_info = Mapping{{"replaced", Value(true)}};
  EXPECT_EQ(e.debug_info.keys(), (std::vector<std::string>{"replaced"}));
}

TEST(Exceptions, RethrowIfCancelledOnlyRethrowsCancellation) {
  EXPECT_THROW(rethrow_if_cancelled(std::make_exception_ptr(CancelledError("stop"))),
               CancelledError);
  EXPECT_NO_THROW(rethrow_if_cancelled(std::make_exception_ptr(ValueError("m"))));
  EXPECT_NO_THROW(rethrow_if_cancelled(std::make_exception_ptr(std::runtime_error("m"))));
  EXPECT_NO_THROW(rethrow_if_cancelled(nullptr));
}

}  // namespace
}  // namespace quor::core
