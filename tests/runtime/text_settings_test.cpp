// The text tables set from VNTCASE, VNTCOLSEQ and VNTDIGRAPH.
#include <gtest/gtest.h>

#include <string>

#include "runtime/text_settings.h"
#include "values/values.h"

namespace tolveca {
namespace {

// The codes 32-126 and 128-254 in byte order, except that each lower-case letter follows its
// upper-case partner: A a B b ... Z z.
std::string interleaved_sequence() {
  std::string seq;
  for (int c = 32; c <= 254; ++c) {
    if (c == 127 || (c >= 'a' && c <= 'z')) continue;
    seq.push_back(static_cast<char>(c));
    if (c >= 'A' && c <= 'Z') seq.push_back(static_cast<char>(c + 32));
  }
  return seq;
}

// A value written as one quoted item.
std::string quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"') q.push_back('"');
    q.push_back(c);
  }
  return q + "\"";
}

class TextSwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.environment = [](const std::string&) { return std::optional<std::string>(); };
  }
  void TearDown() override { reset_text_tables(); }
  Switches s_;
};

TEST_F(TextSwitches, CollatingSequenceOfExactly222Characters) {
  const std::string seq = interleaved_sequence();
  ASSERT_EQ(seq.size(), 222u);

  s_.ini = {"VNTCOLSEQ=" + quoted(seq) + " ignored"};
  ASSERT_LE(s_.ini[0].size(), kIniLineMax);
  apply_text_switches(s_);
  EXPECT_TRUE(s_.is_set("/ISORT"));
  EXPECT_LT(compare_texts("a", "B"), 0);  // byte order would put 'a' (97) after 'B' (66)
  EXPECT_LT(compare_texts("Az", "aA"), 0);
  EXPECT_EQ(collation_rank('a'), 'A' + 1);
  EXPECT_EQ(collation_rank(10), 10);  // codes outside the sequence keep their values

  struct Case {
    const char* what;
    std::string value;
  };
  const Case invalid[] = {
      {"221 characters", quoted(seq.substr(1))},
      {"223 characters", quoted(seq + "!")},
      {"unquoted, so the first item stops at the blank", seq},
  };
  for (const Case& c : invalid) {
    Switches t = s_;
    t.recorded.clear();
    t.ini = {"VNTCOLSEQ=" + c.value};
    apply_text_switches(t);
    EXPECT_FALSE(t.is_set("/ISORT")) << c.what;
    EXPECT_GT(compare_texts("a", "B"), 0) << c.what;  // the earlier sequence is gone: byte order
  }
}

TEST_F(TextSwitches, DigraphsSortInPlaceOfTheirTwoCharactersWithASequence) {
  const std::string digraph = "\xe1ss";  // CP437 sharp s sorts as "ss"
  s_.ini = {"VNTDIGRAPH=" + digraph + "xx,\"Q\"", "VNTCOLSEQ=" + quoted(interleaved_sequence())};
  apply_text_switches(s_);
  EXPECT_LT(compare_texts("\xe1", "st"), 0);
  EXPECT_GT(compare_texts("\xe1", "sr"), 0);
  EXPECT_EQ(compare_texts("Ma\xe1", "Mass"), 0);  // the item was cut to its first 3 characters
  EXPECT_LT(compare_texts("Ma\xe1", "Masst"), 0);

  // Without a sequence digraphs play no part.
  s_.ini = {"VNTDIGRAPH=" + digraph};
  apply_text_switches(s_);
  EXPECT_GT(compare_texts("\xe1", "st"), 0);
}

TEST_F(TextSwitches, CasePairs) {
  s_.set_command_tail("VNTCASE=\"ABC\x8e\",abc\x84");
  apply_text_switches(s_);
  EXPECT_EQ(to_upper(0x84), 0x8e);
  EXPECT_EQ(to_lower(0x8e), 0x84);
  EXPECT_EQ(to_upper('b'), 'B');
  EXPECT_EQ(to_upper('d'), 'd');  // only the given letters have partners
  EXPECT_EQ(compare_texts_case_blind("\x84" "b", "\x8e" "B"), 0);

  const char* defaults_back[] = {"VNTCASE=ABC", "VNTCASE=ABC,ab", "VNTCASE=\"\",\"\""};
  for (const char* entry : defaults_back) {
    Switches t = s_;
    t.set_command_tail(entry);
    apply_text_switches(t);
    EXPECT_EQ(to_upper('d'), 'D') << entry;
    EXPECT_EQ(to_upper(0x84), 0x84) << entry;
  }
}

TEST_F(TextSwitches, NoSwitchesBringBackTheDefaults) {
  s_.ini = {"VNTCOLSEQ=" + quoted(interleaved_sequence()), "VNTCASE=X,y"};
  apply_text_switches(s_);
  ASSERT_LT(compare_texts("a", "B"), 0);
  ASSERT_EQ(to_upper('y'), 'X');

  Switches none;
  none.environment = s_.environment;
  apply_text_switches(none);
  EXPECT_GT(compare_texts("a", "B"), 0);
  EXPECT_EQ(to_upper('y'), 'Y');
  EXPECT_FALSE(none.is_set("/ISORT"));
}

}  // namespace
}  // namespace tolveca
