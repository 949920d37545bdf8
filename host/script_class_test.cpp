/*
 * Checks how members bound into script tables are called, read and assigned. A small struct
 * supplies a method with two parameters, a read-only property and an assignable one, and records
 * what it was given. Refusals are judged by their status and, for calls, by the record staying as
 * it was.
 */
#include "host/script_class.h"

#include <gtest/gtest.h>

#include <array>

namespace ardo::host {
namespace {

struct Probe {
  void Take(const char* text, int32_t number) {
    // The pointer leads into the argument's own string, so the text is copied.
    last_text = text;
    last_number = number;
  }
  uint32_t Count() const { return 7; }
  std::string Name() const { return name; }
  void setName(const char* value) { name = value; }
  std::string last_text;
  int32_t last_number = 0;
  std::string name = "start";
};

const std::array kMethods{bindMethod<&Probe::Take>("Take:and:", "Take")};
const std::array kProperties{bindReadOnlyProperty<&Probe::Count>("Count"),
                             bindProperty<&Probe::Name, &Probe::setName>("Name")};
constexpr std::array<std::string_view, 1> kHidden{"secret"};
const ScriptClass<Probe> kClass{kMethods, kHidden, kProperties, kHidden};

TEST(ScriptBinding, ConvertsArgumentsOrRefusesTheCall) {
  Probe probe;
  ScriptValue result;
  const auto& take = kMethods[0];
  std::vector<ScriptValue> good{std::string("abc"), int32_t{-5}};
  EXPECT_EQ(take.invoke(probe, good, result), CallStatus::ok);
  EXPECT_EQ(probe.last_text, "abc");
  EXPECT_EQ(probe.last_number, -5);
  EXPECT_EQ(result, ScriptValue{NoValue{}});

  // The largest unsigned number that an int32_t parameter takes; 0x80000000, one more, is among
  // the type errors below.
  std::vector<ScriptValue> unsigned_fits{std::string("x"), uint32_t{INT32_MAX}};
  EXPECT_EQ(take.invoke(probe, unsigned_fits, result), CallStatus::ok);
  EXPECT_EQ(probe.last_number, INT32_MAX);

  // A marker that any call getting through would overwrite. Both arguments are converted before
  // the member runs, so a bad second one stops the call even when the first is good.
  probe.last_text = "unchanged";
  const std::vector<std::vector<ScriptValue>> type_errors{
      {int32_t{1}, int32_t{1}},
      {std::string("x"), std::string("1")},
      {std::string("x"), NoValue{}},
      {std::string("x"), uint32_t{0x80000000u}},
  };
  for (const auto& arguments : type_errors) {
    EXPECT_EQ(take.invoke(probe, arguments, result), CallStatus::argumentType);
  }
  // The count is compared before any conversion, so no argument is read beyond the end of the
  // list.
  std::vector<ScriptValue> too_many{std::string("x"), int32_t{1}, int32_t{2}};
  EXPECT_EQ(take.invoke(probe, too_many, result), CallStatus::argumentCount);
  EXPECT_EQ(take.invoke(probe, {}, result), CallStatus::argumentCount);
  EXPECT_EQ(probe.last_text, "unchanged") << "a refused call must not run";
}

TEST(ScriptBinding, PropertiesReadAndAssign) {
  Probe probe;
  EXPECT_EQ(kClass.property("Count")->get(probe), ScriptValue{uint32_t{7}});
  EXPECT_EQ(kClass.property("Count")->set, nullptr);
  EXPECT_EQ(kClass.property("Name")->set(probe, ScriptValue{std::string("new")}), CallStatus::ok);
  EXPECT_EQ(kClass.property("Name")->get(probe), ScriptValue{std::string("new")});
  EXPECT_EQ(kClass.property("Name")->set(probe, ScriptValue{int32_t{3}}), CallStatus::argumentType);
  // Keys match by case: Name is in the table, name is not.
  EXPECT_EQ(kClass.property("name"), nullptr);
  EXPECT_EQ(kClass.property(nullptr), nullptr);
}

}  // namespace
}  // namespace ardo::host
