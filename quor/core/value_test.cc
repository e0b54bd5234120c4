#include "quor/core/value.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::core {
namespace {

TEST(Mapping, KeepsInsertionOrderAcrossUpdates) {
  Mapping m{{"z", Value(1)}, {"a", Value(2)}};
  m.set("m", Value(3));
  m.set("z", Value(10));  // replaced in place, not moved to the end
  m["b"] = Value(4);
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"z", "a", "m", "b"}));
  EXPECT_EQ(m.at("z"), Value(10));

  m.update(Mapping{{"a", Value(20)}, {"new", Value(5)}});
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"z", "a", "m", "b", "new"}));

  EXPECT_TRUE(m.erase("m"));
  EXPECT_FALSE(m.erase("m"));
  EXPECT_EQ(m.pop("a"), Value(20));
  EXPECT_EQ(m.pop("a"), std::nullopt);
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"z", "b", "new"}));
}

TEST(Mapping, DuplicateKeysInALiteralKeepFirstPositionAndLastValue) {
  const Mapping m{{"a", Value(1)}, {"b", Value(2)}, {"a", Value(3)}};
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.at("a"), Value(3));
}

TEST(Mapping, MissingNullAndEmptyAreDistinct) {
  const Mapping m{{"null", Value()}, {"empty", Value("")}, {"empty_list", Value(List{})}};
  EXPECT_FALSE(m.contains("missing"));
  EXPECT_EQ(m.find("missing"), nullptr);
  EXPECT_EQ(m.get("missing", Value("fallback")), Value("fallback"));

  ASSERT_TRUE(m.contains("null"));
  EXPECT_TRUE(m.at("null").is_none());
  EXPECT_TRUE(m.get("null", Value("fallback")).is_none());  // present null is not replaced

  EXPECT_TRUE(m.at("empty").is_str());
  EXPECT_NE(m.at("empty"), Value());
  EXPECT_TRUE(m.at("empty_list").is_list());
}

TEST(Mapping, AtOnMissingKeyRaisesKeyErrorWithRepr) {
  const Mapping m;
  try {
    (void)m.at("it's");
    FAIL() << "no KeyError";
  } catch (const KeyError& e) {
    EXPECT_EQ(e.message(), R"("it's")");
  }
}

TEST(Mapping, EqualityIgnoresOrderLikeADict) {
  EXPECT_EQ((Mapping{{"a", Value(1)}, {"b", Value(2)}}), (Mapping{{"b", Value(2)}, {"a", Value(1.0)}}));
  EXPECT_NE((Mapping{{"a", Value(1)}}), (Mapping{{"a", Value(1)}, {"b", Value()}}));
  EXPECT_NE((Mapping{{"a", Value()}}), (Mapping{{"b", Value()}}));
}

TEST(Value, PythonEquality) {
  struct Case {
    Value a, b;
    bool equal;
  };
  const auto obj = std::make_shared<int>(1);
  const std::vector<Case> cases = {
      {Value(1), Value(1.0), true},
      {Value(0), Value(-0.0), true},
      {Value(1), Value(1.5), false},
      {Value(true), Value(1), false},  // bool is never an int here
      {Value(false), Value(0.0), false},
      {Value(true), Value(true), true},
      {Value(), Value(), true},
      {Value(), Value(0), false},
      {Value(), Value(""), false},
      {Value("1"), Value(1), false},
      {Value("a"), Value("a"), true},
      {Value(Bytes(std::string("a"))), Value("a"), false},
      {Value(Bytes(std::string("ab"))), Value(Bytes(std::string("ab"))), true},
      {Value(List{Value(1), Value("x")}), Value(List{Value(1.0), Value("x")}), true},
      {Value(List{Value(1)}), Value(List{Value(1), Value(2)}), false},
      {Value::object(obj, "Thing"), Value::object(obj, "Thing"), true},
      {Value::object(obj, "Thing"), Value::object(std::make_shared<int>(1), "Thing"), false},
      // Exact comparison, as Python does: 2**53 + 1 is not the float 2**53.
      {Value(std::int64_t{9007199254740993}), Value(9007199254740992.0), false},
      {Value(std::int64_t{9007199254740992}), Value(9007199254740992.0), true},
      {Value(std::numeric_limits<std::int64_t>::max()), Value(9223372036854775808.0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << py_repr(c.a) << " == " << py_repr(c.b);
    EXPECT_EQ(c.b == c.a, c.equal) << py_repr(c.b) << " == " << py_repr(c.a);
  }
}

TEST(Value, TypeNamesAreThePythonOnes) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(), "NoneType"},
      {Value(true), "bool"},
      {Value(1), "int"},
      {Value(1.0), "float"},
      {Value("s"), "str"},
      {Value(Bytes()), "bytes"},
      {Value(List{}), "list"},
      {Value(Mapping{}), "dict"},
      {Value::object(std::make_shared<int>(0), "Attachment"), "Attachment"},
  };
  for (const auto& [v, name] : cases) EXPECT_EQ(v.type_name(), name);
}

TEST(Value, AccessorsRaiseTypeErrorNamingBothTypes) {
  EXPECT_EQ(Value(3).as_float(), 3.0);  // int widens to float
  try {
    (void)Value(true).as_int();
    FAIL() << "bool accepted as int";
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "expected int, got bool");
  }
  EXPECT_THROW((void)Value(1).as_bool(), TypeError);
  EXPECT_THROW((void)Value(true).as_float(), TypeError);
  EXPECT_THROW((void)Value().as_str(), TypeError);
  EXPECT_THROW((void)Value("x").as_list(), TypeError);
  EXPECT_THROW((void)Value(List{}).as_mapping(), TypeError);
  EXPECT_THROW((void)Value(1).as_object(), TypeError);
}

TEST(Value, ConstructionPicksTheRightKind) {
  EXPECT_TRUE(Value(std::uint8_t{7}).is_int());
  EXPECT_TRUE(Value(7u).is_int());
  EXPECT_TRUE(Value(1.5f).is_float());
  EXPECT_TRUE(Value(true).is_bool());
  EXPECT_TRUE(Value(std::optional<int>()).is_none());
  EXPECT_EQ(Value(std::optional<int>(4)), Value(4));
  EXPECT_EQ(Value(std::vector<std::string>{"a", "b"}), Value(List{Value("a"), Value("b")}));
  EXPECT_TRUE(Value(std::string_view("sv")).is_str());
}

TEST(Value, UnsignedBeyondInt64IsAnOverflowNotANegativeNumber) {
  EXPECT_EQ(Value(std::uint64_t{INT64_MAX}).as_int(), INT64_MAX);
  EXPECT_THROW(Value(std::uint64_t{INT64_MAX} + 1), OverflowError);
  EXPECT_THROW(Value(UINT64_MAX), OverflowError);
}

TEST(Value, ObjectHandlesKeepTheirTypeAndIdentity) {
  struct Record {
    int x = 5;
  };
  auto rec = std::make_shared<Record>();
  const Value v = Value::object(rec, "Record");
  EXPECT_TRUE(v.is<Record>());
  EXPECT_FALSE(v.is<int>());
  EXPECT_EQ(v.as<Record>(), rec);
  EXPECT_EQ(v.as<int>(), nullptr);
  EXPECT_EQ(Value(1).as<Record>(), nullptr);
  EXPECT_EQ(v.as_object().type_name(), "Record");
}

// Records for the lineage test: a chain, a second base, a private base.
struct Base {
  int base = 1;
};
struct Derived : Base {
  int derived = 2;
};
struct Other {
  int other = 3;
};
struct Both : Other, Derived {};
struct Hidden : private Base {};

TEST(Value, ObjectsAreInstancesOfTheirPublicBases) {
  auto derived = std::make_shared<Derived>();
  const Value d = Value::object(derived, "Derived");
  EXPECT_EQ(d.as<Base>(), nullptr) << "as() asks for the exact type";
  ASSERT_EQ(d.as_instance<Base>().get(), static_cast<Base*>(derived.get()));
  EXPECT_EQ(d.as_instance<Derived>(), derived);
  EXPECT_EQ(d.as_instance<Other>(), nullptr);

  auto both = std::make_shared<Both>();
  const Value b = Value::object(both, "Both");
  // The second base sits at another address: the pointer is adjusted.
  EXPECT_EQ(b.as_instance<Base>().get(), static_cast<Base*>(both.get()));
  EXPECT_EQ(b.as_instance<Other>().get(), static_cast<Other*>(both.get()));
  EXPECT_EQ(b.as_instance<Base>()->base, 1);
  EXPECT_EQ(b.as_instance<Other>()->other, 3);

  EXPECT_EQ(Value::object(std::make_shared<Hidden>(), "Hidden").as_instance<Base>(), nullptr);
  EXPECT_EQ(Value::object(std::make_shared<Base>(), "Base").as_instance<Derived>(), nullptr);
  EXPECT_EQ(Value(1).as_instance<Base>(), nullptr);
  // The handle shares ownership with the stored object.
  std::shared_ptr<Base> kept;
  std::weak_ptr<Derived> watch;
  {
    auto owned = std::make_shared<Derived>();
    watch = owned;
    kept = Value::object(std::move(owned), "Derived").as_instance<Base>();
  }
  EXPECT_FALSE(watch.expired());
  kept.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(Value, JsonRoundTripKeepsKeyOrderAndKinds) {
  const Json j = Json::parse(
      R"({"zeta": 1, "alpha": [true, null, 2.5, "s"], "mid": {"y": 1, "b": {}}, "big": 18446744073709551615})");
  const Value v = Value::from_json(j);
  ASSERT_TRUE(v.is_mapping());
  EXPECT_EQ(v.as_mapping().keys(), (std::vector<std::string>{"zeta", "alpha", "mid", "big"}));
  EXPECT_TRUE(v.as_mapping().at("zeta").is_int());
  const List& alpha = v.as_mapping().at("alpha").as_list();
  EXPECT_TRUE(alpha[0].is_bool());
  EXPECT_TRUE(alpha[1].is_none());
  EXPECT_TRUE(alpha[2].is_float());
  EXPECT_EQ(v.as_mapping().at("mid").as_mapping().keys(), (std::vector<std::string>{"y", "b"}));
  EXPECT_TRUE(v.as_mapping().at("big").is_float());  // beyond int64

  const Value small = Value::from_json(Json::parse(R"({"b": 1, "a": [true, null, 2.5], "c": {}})"));
  EXPECT_EQ(small.to_json().dump(), R"({"b":1,"a":[true,null,2.5],"c":{}})");
  EXPECT_EQ(Value::from_json(small.to_json()), small);
}

TEST(Value, BytesAndObjectsHaveNoJsonForm) {
  EXPECT_THROW((void)Value(Bytes(std::string("x"))).to_json(), TypeError);
  try {
    (void)Value(List{Value::object(std::make_shared<int>(1), "Attachment")}).to_json();
    FAIL() << "object serialised";
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "Object of type Attachment is not JSON serializable");
  }
}

TEST(Value, JsonNestedBeyondTheDepthBoundIsAValueErrorNotACrash) {
  // Far deeper than any stack takes by recursion, well under 100 KB of text.
  const std::size_t levels = 40000;
  for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += close;
    Json deep = Json::parse(text);
    EXPECT_THROW((void)Value::from_json(deep), ValueError) << open;
  }
  Json at_bound = 1;
  for (std::size_t i = 0; i < MAX_JSON_DEPTH; ++i) at_bound = Json::array({std::move(at_bound)});
  EXPECT_NO_THROW((void)Value::from_json(at_bound));
  EXPECT_THROW((void)Value::from_json(Json::array({std::move(at_bound)})), ValueError);
}

TEST(Value, PyDictCopiesMappingsAndPairListsAndRefusesTheRest) {
  Mapping original{{"a", 1}};
  Mapping copy = py_dict(Value(original));
  copy.set("b", 2);
  EXPECT_EQ(original.size(), 1u);
  EXPECT_EQ(py_dict(Value(List{Value(List{"k", 1}), Value(List{"j", 2}), Value(List{"k", 3})})),
            (Mapping{{"k", 3}, {"j", 2}}));
  EXPECT_TRUE(py_dict(Value(List{})).empty());
  EXPECT_THROW(py_dict(Value()), TypeError);
  EXPECT_THROW(py_dict(Value(5)), TypeError);
  EXPECT_THROW(py_dict(Value(List{Value(1)})), TypeError);
  EXPECT_THROW(py_dict(Value(List{Value(List{1, 2})})), TypeError);
  EXPECT_THROW(py_dict(Value(List{Value(List{"k"})})), ValueError);
}

}  // namespace
}  // namespace quor::core
