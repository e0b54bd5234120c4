#include "quor/core/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor/core/text.h"

namespace quor::core {
namespace {

struct Inner {
  std::int64_t count = 0;

  static constexpr std::string_view record_name = "Inner";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("count", self.count, record::required);
  }
  static Inner model_validate(const Value& input) { return record::validate<Inner>(input); }
  Mapping model_dump() const { return record::dump_fields(*this); }
};

struct Outer {
  std::string name{};
  double ratio = 0.5;
  bool flag = false;
  std::optional<std::string> note{};
  std::vector<Inner> items{};
  Mapping extra{};
  std::int64_t positive = 1;

  static constexpr std::string_view record_name = "Outer";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("name", self.name, record::required);
    v("ratio", self.ratio);
    v("flag", self.flag);
    v("note", self.note);
    v("items", self.items);
    v("extra", self.extra);
    v("positive", self.positive, {.check = [](const std::int64_t& n) {
        if (n < 1) record::fail("greater_than_equal", "Input should be greater than or equal to 1");
      }});
  }
  static Outer model_validate(const Value& input) { return record::validate<Outer>(input); }
  Mapping model_dump() const { return record::dump_fields(*this); }
  Outer model_copy(const Mapping& updates) const { return record::copy_with(*this, updates); }
};

std::vector<std::string> locs(const ValidationError& e) {
  std::vector<std::string> out;
  for (const auto& p : e.errors()) out.push_back(join(p.loc, ".") + ":" + p.type);
  return out;
}

ValidationError validation_error(const Value& input) {
  try {
    Outer::model_validate(input);
  } catch (const ValidationError& e) {
    return e;
  }
  ADD_FAILURE() << "no ValidationError";
  return ValidationError("", {});
}

TEST(RecordTest, DefaultsAndUnknownKeys) {
  Mapping input{{"name", "n"}, {"unknown", 1}};
  Outer o = Outer::model_validate(Value(input));
  EXPECT_EQ(o.name, "n");
  EXPECT_EQ(o.ratio, 0.5);
  EXPECT_FALSE(o.note.has_value());
  Mapping dumped = o.model_dump();
  EXPECT_EQ(dumped.keys(),
            (std::vector<std::string>{"name", "ratio", "flag", "note", "items", "extra", "positive"}));
  EXPECT_TRUE(dumped.at("note").is_none());
  EXPECT_EQ(input.size(), 2u);
}

TEST(RecordTest, ConversionsAreStrictExceptIntToFloatAndWholeFloatToInt) {
  Outer o = Outer::model_validate(Value(Mapping{{"name", "n"}, {"ratio", 2}, {"positive", 3.0}}));
  EXPECT_EQ(o.ratio, 2.0);
  EXPECT_EQ(o.positive, 3);

  struct Case {
    const char* field;
    Value value;
    const char* type;
  };
  const Case cases[] = {
      {"name", Value(5), "string_type"},
      {"ratio", Value(true), "float_type"},
      {"ratio", Value("1.5"), "float_type"},
      {"flag", Value(1), "bool_type"},
      {"positive", Value(true), "int_type"},
      {"positive", Value("2"), "int_type"},
      {"positive", Value(2.5), "int_from_float"},
      {"positive", Value(std::numeric_limits<double>::infinity()), "finite_number"},
      {"positive", Value(1e300), "int_parsing_size"},
      {"positive", Value(0), "greater_than_equal"},
      {"extra", Value(List{}), "dict_type"},
      {"items", Value(Mapping{}), "list_type"},
      {"note", Value(3), "string_type"},
  };
  for (const auto& c : cases) {
    Mapping input{{"name", "n"}};
    input.set(c.field, c.value);
    ValidationError e = validation_error(Value(input));
    ASSERT_EQ(e.errors().size(), 1u) << c.field;
    EXPECT_EQ(e.errors()[0].loc, std::vector<std::string>{c.field});
    EXPECT_EQ(e.errors()[0].type, c.type) << c.field;
  }
}

TEST(RecordTest, ProblemsAreCollectedInFieldOrderWithNestedLocations) {
  Mapping input{
      {"items", List{Value(Mapping{{"count", 1}}), Value(Mapping{}), Value(Mapping{{"count", "x"}})}},
      {"ratio", "bad"}};
  ValidationError e = validation_error(Value(input));
  EXPECT_EQ(locs(e), (std::vector<std::string>{"name:missing", "ratio:float_type", "items.1.count:missing",
                                               "items.2.count:int_type"}));
  EXPECT_EQ(e.title(), "Outer");
  EXPECT_NE(std::string(e.what()).find("4 validation errors for Outer"), std::string::npos);
}

TEST(RecordTest, NonMappingInputIsAWholeRecordProblem) {
  ValidationError e = validation_error(Value(List{}));
  ASSERT_EQ(e.errors().size(), 1u);
  EXPECT_TRUE(e.errors()[0].loc.empty());
  EXPECT_EQ(e.errors()[0].type, "model_type");

  Mapping input{{"name", "n"}, {"items", List{Value(3)}}};
  ValidationError nested = validation_error(Value(input));
  EXPECT_EQ(locs(nested), std::vector<std::string>{"items.0:model_type"});
}

TEST(RecordTest, RecordObjectValidatesToItself) {
  Outer o{.name = "kept", .positive = 7};
  Outer back = Outer::model_validate(record::object(o));
  EXPECT_EQ(back.name, "kept");
  EXPECT_EQ(back.positive, 7);
}

TEST(RecordTest, DumpRoundTrips) {
  Outer o = Outer::model_validate(Value(Mapping{{"name", "n"},
                                                {"note", "hi"},
                                                {"items", List{Value(Mapping{{"count", 4}})}},
                                                {"extra", Mapping{{"k", 1}}}}));
  Mapping dumped = o.model_dump();
  EXPECT_EQ(dumped.at("items").as_list()[0].as_mapping().at("count").as_int(), 4);
  Outer again = Outer::model_validate(Value(dumped));
  EXPECT_EQ(again.model_dump(), dumped);
}

TEST(RecordTest, ReprNamesEveryFieldInOrderWithPythonValues) {
  Outer o{.name = "it's", .ratio = 2.0, .note = std::nullopt, .items = {Inner{3}, Inner{-1}},
          .extra = Mapping{{"k", 1.5}}};
  EXPECT_EQ(record::repr(o),
            "Outer(name=\"it's\", ratio=2.0, flag=False, note=None, items=[Inner(count=3), Inner(count=-1)], "
            "extra={'k': 1.5}, positive=1)");
  EXPECT_EQ(record::repr(Outer{.note = "n", .positive = 0}),
            "Outer(name='', ratio=0.5, flag=False, note='n', items=[], extra={}, positive=0)");
}

TEST(RecordTest, CopyWithUpdatesReplacesNamedFieldsOnly) {
  Outer o{.name = "a", .positive = 5};
  Outer c = o.model_copy({{"name", "b"}, {"positive", 0}});
  EXPECT_EQ(c.name, "b");
  EXPECT_EQ(c.positive, 0);  // no constraint on a copy
  EXPECT_EQ(o.name, "a");
  EXPECT_THROW(o.model_copy({{"nope", 1}}), TypeError);
  EXPECT_THROW(o.model_copy({{"ratio", "x"}}), ValidationError);
}

}  // namespace
}  // namespace quor::core
