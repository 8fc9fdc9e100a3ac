// Setting items and the command tail rebuilt from argv.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/switches.h"

namespace tolveca {
namespace {

using Items = std::vector<std::string>;

TEST(SettingItems, SplitsOnBlanksAndCommasWithQuotes) {
  struct Case {
    std::string text;
    Items items;
  };
  const Case cases[] = {
      {"", {}},
      {"  ,, ", {}},
      {"A,B", {"A", "B"}},
      {"  Jan , Feb,,Mar\tApr  ", {"Jan", "Feb", "Mar", "Apr"}},
      {"\"a b\",c", {"a b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"\"\"\"", {"\""}},
      {"\"\" x", {"", "x"}},                  // an explicit empty item
      {"x\"y, z\"w v", {"xy, zw", "v"}},       // a quoted part inside an item
      {"\"unclosed, still one", {"unclosed, still one"}},
      {"VNTMON=\"Jan Feb\" VNTAMPM=am,pm", {"VNTMON=Jan Feb", "VNTAMPM=am", "pm"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_setting_items(c.text), c.items) << "text: " << c.text;
}

std::string tail_of(const Items& args) {
  std::vector<const char*> argv{"tolveca"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return command_tail_from_args(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandTail, JoinsArgumentsAndQuotesOnlyWhereNeeded) {
  EXPECT_EQ(tail_of({}), "");
  EXPECT_EQ(tail_of({"VNTSTOP=OFF", "VNTTMP=/tmp"}), "VNTSTOP=OFF VNTTMP=/tmp");
  EXPECT_EQ(tail_of({"VNTMON=A,B", "x y", "q\"q", ""}), "VNTMON=A,B \"x y\" \"q\"\"q\" \"\"");
}

// Whatever the shell hands over, the items of the rebuilt tail are the arguments again, split further
// only at commas outside the blanks and quotes that the shell grouped.
TEST(CommandTail, ItemsOfTheTailAreTheArguments) {
  const std::vector<Items> fixed = {
      {"VNTMON=Jan Feb Mar"}, {"\""}, {"\"\""}, {"a, b", "  "}, {"", "", "x"}, {"\t"}};
  for (const Items& args : fixed) EXPECT_EQ(split_setting_items(tail_of(args)), args);
  EXPECT_EQ(split_setting_items(tail_of({"VNTSTOP=OFF,VNTBREAK=off", "a,", ",b"})),
            (Items{"VNTSTOP=OFF", "VNTBREAK=off", "a", "b"}));

  std::mt19937 rng(12345);
  const std::string alphabet = "aZ= \"\t\\/";
  for (int round = 0; round < 500; ++round) {
    Items args(rng() % 5);
    for (std::string& a : args) {
      a.resize(rng() % 6);
      for (char& c : a) c = alphabet[rng() % alphabet.size()];
    }
    EXPECT_EQ(split_setting_items(tail_of(args)), args) << "tail: " << tail_of(args);
  }
}

TEST(CommandTail, TailEntryComesFirstThenEachItem) {
  Switches s;
  s.environment = [](const std::string&) { return std::optional<std::string>(); };
  s.set_command_tail(tail_of({"VNTMON=Jan", "Feb"}));
  EXPECT_EQ(s.command_line, (Items{"VNTMON=Jan Feb", "VNTMON=Jan", "Feb"}));
  // The tail entry is searched first, so the first switch's value runs to the end of the tail.
  EXPECT_EQ(s.lookup("VNTMON"), "Jan Feb");

  s.set_command_tail(tail_of({"VNTSTOP=OFF", "\"VNTMON=A,B\""}));
  EXPECT_EQ(s.lookup("VNTSTOP"), "OFF \"\"\"VNTMON=A,B\"\"\"");
  EXPECT_TRUE(switch_is_off(s.lookup("VNTSTOP")));

  s.set_command_tail("");
  EXPECT_TRUE(s.command_line.empty());
}

}  // namespace
}  // namespace tolveca
