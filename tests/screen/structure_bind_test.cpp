// Typed bindings: the type the builder states for each variable, build() binding exactly the recorded
// variables in stream order, and the check of each variable against the element that refers to it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/queue.h"
#include "screen/builder.h"
#include "screen/structure.h"
#include "tests/screen/accept_fixture.h"
#include "tests/screen/window_fixture.h"

namespace tolveca::test {
namespace {

// The 13 bytes of the USE attribute of a one-entry layout.
template <class T>
std::vector<uint8_t> use_bytes(T& variable, bool flag = false) {
  // An entry without a repeat holds one reference, so the stream ends up with a single USE
  // attribute to cut out.
  ScreenBuilder b;
  b.screen(1, 10).entry("s1").use(variable, flag);
  // finish() returns the stored bytes with the references still unbound. The attribute starts at 4
  // + 3 + 7 = 14 and its 13 bytes end before 27, so a change in the size of any record ahead of it
  // shifts this slice.
  std::vector<uint8_t> st = b.finish();
  // header 4, SCREEN 3, ENTRY 7, then the attribute
  return std::vector<uint8_t>(st.begin() + 14, st.begin() + 27);
}

// Builds the attribute by hand: code 0x83, type, size, places, four zero bytes, then the four-byte
// placeholder that stands where a variable is still to be bound.
std::vector<uint8_t> expected_use(TypeCode code, uint16_t size, uint8_t places, bool flag = false) {
  // The flag shares a byte with the type code, as bit 7. The size is stored low byte first: 300 is
  // 0x012C and gives 0x2C, 0x01.
  return {0x83, uint8_t(uint8_t(code) | (flag ? 0x80 : 0)), uint8_t(size), uint8_t(size >> 8), places, 0, 0, 0, 0,
          0xFE, 0xFE, 0xFE, 0xFE};
}

// Packing puts amount at offset 1, off its natural alignment. GCC refuses to bind an int32_t
// reference to such a member, so the tests pass the record and a member pointer instead.
struct __attribute__((packed)) PackedRecord {
  char tag;
  int32_t amount;
  Str<6> name;
};

TEST(StructureBindTypes, UseStatesTheTypeOfTheVariable) {
  // These variables are left unset on purpose: the expected bytes depend on the type alone, not on
  // a value.
  Str<31> str;
  char chars[20];
  CStr<8> cstr;
  PStr<6> pstr;
  Decimal<5, 2> dec;
  uint8_t byte;
  int16_t shrt;
  uint16_t ushrt;
  int32_t lng;
  uint32_t ulng;
  float flt;
  double real;
  DateField date;
  TimeField time;
  Str<4> repeated[3];
  char rows[2][9];
  Str<300> wide;
  struct Case {
    const char* what;
    std::vector<uint8_t> got, want;
  } cases[] = {
      {"Str<31>", use_bytes(str), expected_use(TypeCode::String, 31, 0)},
      {"char[20]", use_bytes(chars), expected_use(TypeCode::String, 20, 0)},
      {"CStr<8>", use_bytes(cstr), expected_use(TypeCode::CString, 8, 0)},
      {"PStr<6>", use_bytes(pstr), expected_use(TypeCode::PString, 6, 0)},
      {"Decimal<5,2>", use_bytes(dec), expected_use(TypeCode::Decimal, 5, 2)},
      {"uint8_t", use_bytes(byte), expected_use(TypeCode::Byte, 1, 0)},
      {"int16_t", use_bytes(shrt), expected_use(TypeCode::Short, 2, 0)},
      {"uint16_t", use_bytes(ushrt), expected_use(TypeCode::UShort, 2, 0)},
      {"int32_t", use_bytes(lng), expected_use(TypeCode::Long, 4, 0)},
      {"uint32_t", use_bytes(ulng), expected_use(TypeCode::ULong, 4, 0)},
      {"float", use_bytes(flt), expected_use(TypeCode::Float, 4, 0)},
      {"double", use_bytes(real), expected_use(TypeCode::Real, 8, 0)},
      {"DateField", use_bytes(date), expected_use(TypeCode::Date, 4, 0)},
      {"TimeField", use_bytes(time), expected_use(TypeCode::Time, 4, 0)},
      {"flag kept with the field", use_bytes(lng, true), expected_use(TypeCode::Long, 4, 0, true)},
      {"an array states its element", use_bytes(repeated), expected_use(TypeCode::String, 4, 0)},
      {"rows of chars: one STRING per row", use_bytes(rows), expected_use(TypeCode::String, 9, 0)},
      {"a size above 255 in two bytes", use_bytes(wide), expected_use(TypeCode::String, 300, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Mixes each kind of reference in one layout and compares the builder's record with a hand-written
// list. Nine references are expected, and the window's own come before those of its elements.
TEST(StructureBindTypes, RecordedVariablesFollowTheStreamOrder) {
  Str<4> names[3];
  int32_t amount = 0;
  uint8_t top = 2, left = 3;
  char buffer[12];
  QueueDescriptor q1{}, q2{};
  PackedRecord record{};
  ScreenBuilder b;
  b.screen(0, 0).size(10, 40).position_from(top, left);
  // Records three references: the repeat's source, its queue, then the entry's variable. That is
  // why names appears twice in the expected list; each reference has its own place even when the
  // address is the same.
  b.at(1, 1).repeat(3, 1).repeat_source(names, 3).repeat_queue(q1, 4).entry("s4").use(names).end();
  b.at(5, 1).entry("n6").use(amount);
  b.at(6, 1).text_buffer(buffer, 12);
  b.at(7, 1).list(2, 10).list_queue(q2, 0, 10);
  b.at(9, 1).entry("n6").use(record, &PackedRecord::amount);
  const std::vector<BoundVariable>& v = b.variables();
  // The references written to the stream and the variables recorded for them must agree in number,
  // since binding pairs them by position.
  ASSERT_EQ(int(v.size()), b.variable_references());
  // The last address is one byte into the record, because tag takes byte 0 and the packing leaves
  // no gap before amount.
  std::vector<void*> want = {&top, &left, names, &q1, names, &amount, buffer, &q2,
                             reinterpret_cast<char*>(&record) + 1};
  // Must stop the test on a mismatch: the loop and the fixed indexes up to v[8] below rely on nine
  // entries.
  ASSERT_EQ(v.size(), want.size());
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].address, want[i]) << "variable " << i + 1;
  EXPECT_EQ(v[1].type.code, TypeCode::Byte);
  // The repeat's source is recorded as storage, whereas the entry's use of the same array at v[4]
  // is a field's variable.
  EXPECT_EQ(v[2].kind, BoundVariable::kStorage);
  EXPECT_EQ(v[3].kind, BoundVariable::kQueue);
  // The byte count covers the whole array, 3 x 4 = 12, although the type stated for an array is
  // that of one element.
  EXPECT_EQ(v[4].bytes, sizeof names);
  EXPECT_EQ(v[8].type.code, TypeCode::Long);
  EXPECT_EQ(v[8].bytes, 4u);

  // build() binds them to the references in the same order: the bound addresses read back.
  WindowHandle window = b.build();
  // The handle still owns the structure; s is only borrowed from it.
  const ScreenObject* s = window.get();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->variables, want);
  // References are not aligned in the stream, so a four-byte window slides over every offset.
  // Writing the limit as i + 4 <= length keeps the last read inside the stream and avoids an
  // unsigned underflow on a very short one.
  for (size_t i = 0; i + 4 <= s->stream_length; ++i) ASSERT_NE(read_u32(s->stream().data() + i), kVariablePlaceholder);
}

// Layouts whose variables do not suit the elements that refer to them.
using Layout = std::function<void(ScreenBuilder&)>;

// Each layout has a single variable that does not suit, so the message must name variable 1. The
// same elements with variables that do suit are in VariablesThatSuitTheirElementsAreBound.
TEST(StructureBindDeath, AVariableThatDoesNotSuitItsElementStopsTheProgram) {
  // Static, so that the lambdas below can name these variables without capturing them.
  static int32_t number;
  static int16_t small;
  static uint16_t word;
  static double real;
  static Str<5> text5;
  static char text7[7];
  static char text4[4];
  static DateField date;
  static TimeField time;
  // A DECIMAL of n bytes holds 2n - 1 digits: 2 bytes give 3 digits and 3 bytes give 5. The
  // DECIMAL bound to a date picture further down has 4 bytes, so 7 digits.
  static Decimal<2, 0> three_digits;
  static Decimal<3, 0> five_digits;
  static Str<4> one;
  // Two elements are too few for both layouts that use them: repeat(3, 1) makes 3 copies, and the
  // nested repeats make 2 x 2 = 4.
  static Str<4> two[2];
  static uint8_t byte;
  struct Case {
    const char* what;
    Layout layout;
    const char* message;  // in the text after "Invalid Screen Structure: variable 1: "
  } cases[] = {
      {"text picture, number", [](ScreenBuilder& b) { b.entry("s6").use(number); }, "a text picture"},
      {"key-in picture, number", [](ScreenBuilder& b) { b.entry("K@@K").use(real); }, "a text picture"},
      {"number picture, text", [](ScreenBuilder& b) { b.entry("n$10.2").use(text5); }, "a number picture"},
      {"pattern picture, text", [](ScreenBuilder& b) { b.entry("P###-####P").use(text7); }, "a number picture"},
      {"number picture, DATE", [](ScreenBuilder& b) { b.entry("n8").use(date); }, "a number picture"},
      {"date picture, SHORT", [](ScreenBuilder& b) { b.entry("d1").use(small); }, "a date picture"},
      {"date picture, three-digit DECIMAL", [](ScreenBuilder& b) { b.entry("d1").use(three_digits); }, "a date picture"},
      {"date picture, TIME", [](ScreenBuilder& b) { b.entry("d1").use(time); }, "a date picture"},
      {"date picture, text", [](ScreenBuilder& b) { b.entry("d1").use(text5); }, "a date picture"},
      {"time picture, DATE", [](ScreenBuilder& b) { b.entry("t1").use(date); }, "a time picture"},
      {"time picture, USHORT", [](ScreenBuilder& b) { b.entry("t1").use(word); }, "a time picture"},
      {"time picture, five-digit DECIMAL", [](ScreenBuilder& b) { b.entry("t1").use(five_digits); }, "a time picture"},
      {"OPTION picture", [](ScreenBuilder& b) { b.option("s5").use(number).end(); }, "a text picture"},
      {"TEXT field, number", [](ScreenBuilder& b) { b.text(2, 10).use(real); }, "a TEXT field"},
      {"text buffer, number", [](ScreenBuilder& b) { b.text_buffer(number, 4); }, "a text buffer needs a text"},
      {"text buffer longer than its variable", [](ScreenBuilder& b) { b.text_buffer(text4, 8); }, "shorter than the buffer"},
      {"repeated field, one value", [](ScreenBuilder& b) { b.repeat(3, 1).entry("s4").use(one).end(); }, "one element per copy"},
      {"repeated field, too few elements", [](ScreenBuilder& b) { b.repeat(3, 1).entry("s4").use(two).end(); }, "one element per copy"},
      {"nested repeats, too few elements", [](ScreenBuilder& b) { b.repeat(1, 2).repeat(1, 2).entry("s4").use(two).end().end(); }, "one element per copy"},
  };
  for (const Case& c : cases) {
    // The block runs in a child process, so a stop there leaves the other cases to run. If build()
    // returned, the child would not exit with 255 and the case would fail. The expected text is a
    // regular expression, and ".*" skips the wording between the number and the phrase looked for.
    EXPECT_EXIT(
        {
          ScreenBuilder b;
          b.screen(10, 40).field_mode().at(1, 1);
          c.layout(b);
          b.build();
        },
        testing::ExitedWithCode(255), std::string("Invalid Screen Structure: variable 1: .*") + c.message)
        << c.what;
  }
  // The window options refer to variables before any element does.
  EXPECT_EXIT(
      {
        ScreenBuilder b;
        b.screen(0, 0).size(3, 3).position_from(date, byte);
        b.build();
      },
      testing::ExitedWithCode(255), "Invalid Screen Structure: variable 1: a position");
  // Here the row suits and the column does not, so the number in the message moves to 2.
  EXPECT_EXIT(
      {
        ScreenBuilder b;
        b.screen(0, 0).size(3, 3).position_from(byte, five_digits);
        b.build();
      },
      testing::ExitedWithCode(255), "Invalid Screen Structure: variable 2: a position");
}

// build() stops the whole program on a variable that does not suit, so coming back from it is the
// main check here.
TEST(StructureBind, VariablesThatSuitTheirElementsAreBound) {
  int32_t day = 0;
  uint32_t uday = 0;
  double real = 0;
  Decimal<4, 0> seven_digits{};
  DateField date{};
  TimeField time{};
  Decimal<5, 0> zip{};
  Str<5> text{};
  int16_t small = 0;
  uint8_t flag = 0;
  Str<4> rows[3];
  Str<4> shared{};
  char buffer[30];
  CStr<10> cstr{};
  ScreenBuilder b;
  b.screen(20, 60).field_mode();
  b.at(1, 1).entry("d1").use(day);            // a LONG holds a day number
  b.at(1, 20).entry("d2").use(uday);
  b.at(1, 40).entry("d1").use(real);
  b.at(2, 1).entry("d1").use(seven_digits);
  b.at(2, 20).entry("d1").use(date);
  b.at(3, 1).entry("t1").use(day);            // and a time value
  b.at(3, 20).entry("t1").use(time);
  // A P picture takes a number and a K picture takes a text, which is why the zip is a DECIMAL
  // here and a Str on the next line.
  b.at(4, 1).entry("P#####P").use(zip);
  b.at(4, 20).entry("K@@@@@K").use(text);
  b.at(5, 1).entry("e12.3").use(real);
  b.at(5, 20).entry("s10").use(cstr);
  b.at(6, 1).entry("zz").use(small);         // an invalid picture shows nothing: any value
  b.at(7, 1).check("&Flag").use(flag);
  b.at(8, 1).repeat(3, 1).entry("s4").use(rows).end();
  // One value serves all three copies because of kFieldShared; without the flag the same layout is
  // refused for lacking one element per copy.
  b.at(8, 20).repeat(3, 1).entry("s4", kFieldShared).use(shared).end();
  b.at(12, 1).text(2, 15).use(buffer);
  // The buffer length may equal the size of its variable, 30 here. The variable is also bound to
  // the TEXT field above, which is allowed.
  b.at(15, 1).text_buffer(buffer, 30);
  WindowHandle window = b.build();
  ASSERT_TRUE(window);
  // 17 references to 14 different variables: day, real and buffer are each bound twice and counted
  // twice.
  EXPECT_EQ(window.get()->variables.size(), b.variables().size());
}

// Calls bind_checked directly with hand-written lists, because a builder records a variable along
// with each reference and so would not produce these mismatches.
TEST(StructureBindDeath, BindCheckedRefusesAListThatDoesNotMatchTheReferences) {
  static char text5[5], text6[6];
  static QueueDescriptor queue{};
  // Returns stored bytes whose one reference is unbound and whose field states a STRING of 5.
  auto entry = [] {
    ScreenBuilder b;
    b.screen(3, 20).at(1, 1).entry("s5").use(text5);
    return b.finish();
  };
  auto list = [] {
    ScreenBuilder b;
    b.screen(3, 20).at(1, 1).list(2, 10).list_queue(queue, 0, 10);
    return b.finish();
  };
  // value5 is what the entry states. value6 differs from it only in size, so its case shows that
  // the size is compared and not just the type code.
  const BoundVariable value5{BoundVariable::kValue, text5, string_type(5), 5};
  const BoundVariable value6{BoundVariable::kValue, text6, string_type(6), 6};
  // A queue carries no value type, so its type stays empty and its kind alone tells it apart.
  const BoundVariable a_queue{BoundVariable::kQueue, &queue, {}, sizeof queue};
  struct Case {
    const char* what;
    std::vector<uint8_t> stored;
    std::vector<BoundVariable> variables;
    const char* message;
  } cases[] = {
      {"no variable for the reference", entry(), {}, "more variable references than variables"},
      {"a variable too many", entry(), {value5, value5}, "fewer variable references than variables"},
      {"another type than the field states", entry(), {value6}, "variable 1: the variable's type"},
      {"a queue for a field's variable", entry(), {a_queue}, "variable 1: a field's variable must be a value"},
      {"a value for a list's queue", list(), {value5}, "variable 1: a queue reference needs a queue"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          ScreenObject* s = load_structure(c.stored);
          bind_checked(s, c.variables);
        },
        testing::ExitedWithCode(255), c.message)
        << c.what;
  }
  // A placeholder where no element takes a variable (the reference of attribute 90) is never bound.
  std::vector<uint8_t> stream = {0x60, 3, 20, 0x61, 0, 0, 0, 0, 0, 0, 0x90, 0xFE, 0xFE, 0xFE, 0xFE, 1, 0, 0x00};
  // The header is two 16-bit sizes, low byte first. Both are 18 here, so the high bytes are zero.
  std::vector<uint8_t> stored = {uint8_t(stream.size()), 0, uint8_t(stream.size()), 0};
  stored.insert(stored.end(), stream.begin(), stream.end());
  // The variable list is empty and no element asks for one, so the counts agree; the stop comes
  // from the placeholder left in the stream.
  EXPECT_EXIT(
      {
        ScreenObject* s = load_structure(stored);
        bind_checked(s, std::vector<BoundVariable>{});
      },
      testing::ExitedWithCode(255), "a variable reference where no variable is taken");
}

// A member of a packed record, bound through the record, is shown and stored at its own bytes.
TEST_F(AcceptTest, PackedRecordMembersAreEditedInPlace) {
  PackedRecord record{};
  record.tag = 'T';
  record.amount = 42;
  record.name = "Ann";
  ScreenBuilder b;
  b.screen(4, 30).position(1, 1).field_mode();
  // The picture right-aligns the number in six columns, so 42 is shown after four blanks.
  b.at(1, 1).entry("n_6").use(record, &PackedRecord::amount);
  b.at(2, 1).entry("s6").use(record.name);
  open(b);
  EXPECT_EQ(text(1, 1, 6), "    42");
  EXPECT_EQ(text(2, 1, 6), "Ann   ");
  // Typing into the number replaces 42, while the text typed into the second field goes in ahead
  // of what is there, giving "BoAnn".
  con_->push_text("1234");
  con_->push_key(platform::bios::kEnter);
  ACCEPT();
  con_->push_text("Bo");
  con_->push_key(platform::bios::kEnter);
  ACCEPT();
  EXPECT_EQ(record.amount, 1234);
  EXPECT_EQ(record.name.trimmed(), "BoAnn");
  // tag is the byte just before amount, so a store that began one byte too low would show up here.
  EXPECT_EQ(record.tag, 'T');
}

// A BUTTON labelled by a variable shows the label as it is at each DISPLAY, hot letter included.
TEST_F(AcceptTest, ButtonLabelFromAVariableIsReadWhenDrawn) {
  Str<6> label;
  label = "";
  ScreenBuilder b;
  b.screen(3, 20).position(1, 1).field_mode();
  // The colours fill the slots in order: normal, selected, disabled, hot letter, and hot letter
  // while selected.
  b.at(2, 2).button_text(label).colour(0x70).colour(0x1F).colour(0x70).colour(0x74).colour(0x1E);
  open(b);
  EXPECT_EQ(text(2, 2, 6), "      ");
  // Only the variable changes, with no call on the window. The "&" is not shown, so three
  // characters are visible and blanks fill the six columns; G lands in column 2 + 1 = 3.
  label = " &Go";
  DISPLAY();
  EXPECT_EQ(text(2, 2, 6), " Go   ");
  EXPECT_EQ(attr(2, 3), 0x74);  // the hot letter in slot 3
  // A lower-case g matches the hot letter G and completes the button without Enter.
  con_->push_text("g");
  ACCEPT();
  EXPECT_EQ(FIELD(), 1);
}

}  // namespace
}  // namespace tolveca::test
