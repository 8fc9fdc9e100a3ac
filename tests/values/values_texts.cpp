// Text comparison, collating sequences, digraphs and case tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "values/values.h"

namespace tolveca {
namespace {

// The collating sequence, digraphs and case pairs are global state. Resetting before each test
// removes what earlier code set, and resetting afterwards keeps a custom table from reaching later
// tests, even when an assertion ends one early.
class TextTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_text_tables(); }
  void TearDown() override { reset_text_tables(); }
};

// The 222 codes a collating sequence orders, in byte order.
std::string sortable_codes() {
  std::string s;
  for (int c = 32; c <= 254; ++c)
    if (c != 127) s.push_back(char(c));
  return s;
}

// Upper and lower case of each letter side by side: A a B b ... Z z.
std::string interleaved_sequence() {
  std::string s;
  for (char c : sortable_codes()) {
    // Lower-case letters are skipped at their own place and added after their upper-case partner
    // instead, so each code still appears once and the length stays 222.
    if (c >= 'a' && c <= 'z') continue;
    s.push_back(c);
    if (c >= 'A' && c <= 'Z') s.push_back(char(c + 32));
  }
  return s;
}

// Trailing blanks and zero bytes are ignored in any mixture; elsewhere a blank counts like any
// other character.
TEST_F(TextTablesTest, ByteOrderByDefault) {
  struct Case {
    std::string a, b;
    int result;
  } cases[] = {
      {"ABC", "ABC  ", 0},
      {std::string("ABC\0\0", 5), "ABC", 0},
      {"ABC  ", std::string("ABC\0 ", 5), 0},
      {"ABC", "ABCD", -1},
      {"ABCD", "ABC", 1},
      {"", "   ", 0},
      {"", "A", -1},
      {"B", "a", -1},
      {"\x80", "z", 1},  // bytes compare unsigned
      {"A B", "AB", -1},  // inner blanks count
      {"ABC", "ABD", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_texts(c.a, c.b), c.result) << '"' << c.a << "\" \"" << c.b << '"';
    // Swapping the operands must flip the sign, which also covers the cases that are listed one
    // way round.
    EXPECT_EQ(compare_texts(c.b, c.a), -c.result);
  }
  Str<5> s;
  s = "ABC";
  EXPECT_TRUE(s == "ABC");
  EXPECT_EQ(compare(s, "ABCD"), -1);
}

TEST_F(TextTablesTest, CollatingSequenceOrdersByRank) {
  EXPECT_EQ(compare_texts("a", "B"), 1);
  ASSERT_TRUE(set_collating_sequence(interleaved_sequence()));
  EXPECT_TRUE(collating_sequence_set());
  EXPECT_EQ(compare_texts("a", "B"), -1);
  EXPECT_EQ(compare_texts("B", "a"), 1);
  // The first differing character decides, and A ranks directly before a; the later b and B are
  // not reached.
  EXPECT_EQ(compare_texts("Ab", "aB"), -1);
  EXPECT_EQ(compare_texts("abc  ", "abc"), 0);
  EXPECT_EQ(compare_texts("ab", "abc"), -1);
  EXPECT_LT(collation_rank('A'), collation_rank('a'));
  EXPECT_LT(collation_rank('a'), collation_rank('B'));
  EXPECT_EQ(collation_rank(10), 10);    // codes outside the sequence keep their values
  EXPECT_EQ(collation_rank(255), 255);
  EXPECT_EQ(collation_rank(127), 127);
}

// Lengths of 221, 223 and 0 are refused, since a sequence has exactly 222 codes. A refused call
// must leave the byte order in force.
TEST_F(TextTablesTest, InvalidSequenceKeepsByteOrder) {
  std::string s = interleaved_sequence();
  EXPECT_FALSE(set_collating_sequence(s.substr(0, 221)));
  EXPECT_FALSE(set_collating_sequence(s + "x"));
  EXPECT_FALSE(set_collating_sequence(""));
  EXPECT_FALSE(collating_sequence_set());
  EXPECT_EQ(compare_texts("a", "B"), 1);
  EXPECT_EQ(collation_rank('a'), 'a');
}

// A reversed sequence against a plain sort of the reversed characters.
TEST_F(TextTablesTest, ReversedSequenceMatchesAPlainSort) {
  std::string codes = sortable_codes();
  std::string reversed(codes.rbegin(), codes.rend());
  ASSERT_TRUE(set_collating_sequence(reversed));
  // Trimming rather than padding matters here: blank ranks highest in the reversed order, so
  // padding "A" to compare it with "Ab" would put the shorter text last. The vector comparison
  // puts a prefix first.
  auto oracle = [](std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    std::vector<int> v;
    for (char c : s) v.push_back(-int(uint8_t(c)));  // higher codes sort first
    return v;
  };
  const std::string alphabet = std::string("aAbZ 9~") + char(128) + char(254) + char(200);
  std::mt19937 rng(5);
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    std::string t;
    // Texts of zero to five characters from a small alphabet often give equal texts, shared
    // prefixes and trailing blanks.
    for (int n = int(rng() % 6); n > 0; --n) t.push_back(alphabet[rng() % alphabet.size()]);
    texts.push_back(t);
  }
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      std::vector<int> x = oracle(a), y = oracle(b);
      int want = x < y ? -1 : y < x ? 1 : 0;
      ASSERT_EQ(compare_texts(a, b), want) << '"' << a << "\" \"" << b << '"';
      // Plain string comparison of two keys must agree with compare_texts, so keys can stand in
      // for the texts when sorting.
      std::string ka = collation_key(a), kb = collation_key(b);
      ASSERT_EQ(ka < kb ? -1 : kb < ka ? 1 : 0, want);
    }
  }
}

// An item is one code followed by the two characters it sorts as.
TEST_F(TextTablesTest, DigraphsSortAsTheirTwoCharacters) {
  const std::string ae = "\x91";  // sorts as "ae"
  set_digraphs({ae + "aeXYZ", "q", ae + "zz"});  // cut to 3; too short ignored; later replaces
  // Without a collating sequence the digraphs are not used.
  EXPECT_EQ(compare_texts(ae, "ae"), 1);
  ASSERT_TRUE(set_collating_sequence(interleaved_sequence()));
  // Replaces the earlier list, in which the last entry made the code sort as "zz".
  set_digraphs({ae + "aeXYZ", "q"});
  struct Case {
    std::string a, b;
    int result;
  } cases[] = {
      {ae, "ae", 0},       {ae + "b", "aeb", 0}, {ae, "af", -1}, {ae, "ad", 1},
      {ae, "a", 1},        {"q", "r", -1},       {"b" + ae, "bae ", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_texts(c.a, c.b), c.result) << c.a << ' ' << c.b;
  EXPECT_EQ(collation_key(ae), collation_key("ae"));
  set_digraphs({ae + "zz"});
  EXPECT_EQ(compare_texts(ae, "zz"), 0);

  // Up to 16 items: the seventeenth is not taken.
  std::vector<std::string> items;
  // The codes run from 160 to 176, so 175 is the sixteenth item and 176 the one left out.
  for (int i = 0; i < 17; ++i) items.push_back(std::string(1, char(160 + i)) + "aa");
  set_digraphs(items);
  EXPECT_EQ(compare_texts(std::string(1, char(175)), "aa"), 0);
  EXPECT_NE(compare_texts(std::string(1, char(176)), "aa"), 0);
}

TEST_F(TextTablesTest, CaseTables) {
  EXPECT_EQ(to_upper('a'), 'A');
  EXPECT_EQ(to_upper('A'), 'A');
  EXPECT_EQ(to_lower('Z'), 'z');
  EXPECT_EQ(to_lower('z'), 'z');
  EXPECT_EQ(to_upper('1'), '1');
  EXPECT_EQ(to_upper(0x84), 0x84);
  EXPECT_EQ(upper_text("Hello, World"), "HELLO, WORLD");
  EXPECT_EQ(compare_texts_case_blind("january  ", "JANUARY"), 0);
  EXPECT_EQ(compare_texts_case_blind("jan", "FEB"), 1);
  EXPECT_EQ(compare_texts("jan", "FEB"), 1);

  // Pairs match by position, 0x8E with 0x84 and 0x99 with 0x94. The call replaces the whole table,
  // so the letters a to z lose their upper case.
  set_case_pairs("\x8E\x99", "\x84\x94");  // two umlauted letters, nothing else
  EXPECT_EQ(to_upper(0x84), 0x8E);
  EXPECT_EQ(to_lower(0x8E), 0x84);
  EXPECT_EQ(to_upper(0x8E), 0x8E);
  EXPECT_EQ(to_upper('a'), 'a');
  EXPECT_TRUE(is_upper_case(0x99));
  EXPECT_EQ(other_case(0x94), 0x99);
  EXPECT_EQ(compare_texts_case_blind("\x84", "\x8E"), 0);

  for (auto [upper, lower] : {std::pair{"AB", "a"}, {"", ""}, {"ABC", ""}}) {
    // Each round starts from a custom pair, so a fall back to the defaults can be told apart from
    // a call that leaves the table unchanged.
    set_case_pairs("\x8E", "\x84");
    // Lists that are empty or differ in length are invalid. Unlike a refused collating sequence,
    // they restore the defaults: z maps to Z again and 0x84 to itself.
    set_case_pairs(upper, lower);  // invalid: defaults
    EXPECT_EQ(to_upper('z'), 'Z') << upper << '/' << lower;
    EXPECT_EQ(to_upper(0x84), 0x84);
  }
  set_case_pairs("\x8E", "\x84");
  reset_text_tables();
  EXPECT_EQ(to_upper('q'), 'Q');
  EXPECT_EQ(to_upper(0x84), 0x84);
}

}  // namespace
}  // namespace tolveca
