// Stored form: pool expansion, load, bind, the element decoder, builder round trip, malformed input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "screen/builder.h"
#include "screen/structure.h"
#include "tests/screen/customer_form.h"

namespace tolveca {
namespace {

// A stored structure made of an element stream given byte by byte and a raw pool.
std::vector<uint8_t> stored(std::vector<uint8_t> stream, std::vector<uint8_t> pool, uint16_t expanded) {
  // The four header bytes are E, the expanded size, then L, the stream length, both low byte
  // first. E comes from the caller instead of being computed, so a test can pass one that does not
  // fit. A 22-byte stream with E 104 gives 68 00 16 00.
  std::vector<uint8_t> out = {uint8_t(expanded), uint8_t(expanded >> 8), uint8_t(stream.size()),
                              uint8_t(stream.size() >> 8)};
  out.insert(out.end(), stream.begin(), stream.end());
  out.insert(out.end(), pool.begin(), pool.end());
  return out;
}

TEST(StructureLoad, PoolEntriesExpandAndReferencesPointAtThem) {
  // SCREEN 1x80, STRING 76 -> pool 4C 01 4C DB; STRING 1 -> pool 01 01 01; STRING 3 "a\1b" raw.
  std::vector<uint8_t> stream = {0x60, 1, 80, 0x68, 76, 0xFF, 0xFF, 0xFF, 0xFF, 0x68, 1, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0x68, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  // Each entry starts with its expanded length. Byte 01 opens a run of count and value, so 4C 01
  // 4C DB is 76 bytes of DB. Count 1 has no value byte and stands for a literal 01; otherwise the
  // second entry would swallow the 05 that starts the third.
  std::vector<uint8_t> pool = {0x4C, 0x01, 0x4C, 0xDB, 0x01, 0x01, 0x01, 0x05, 'a', 0x01, 0x03, 'z', 'b'};
  ScreenObject* s = load_structure(stored(stream, pool, uint16_t(stream.size() + 76 + 1 + 5)));
  ASSERT_NE(s, nullptr);
  std::vector<Element> el;
  ASSERT_TRUE(parse_structure(*s, &el));
  // The header and three strings make four. The 00 that ends the stream is no element, unlike the
  // 00 that closes a group.
  ASSERT_EQ(el.size(), 4u);
  // Operand byte 0 is the length; the four bytes after it were FF placeholders until loading put
  // the reference there.
  EXPECT_EQ(structure_string(*s, read_u32(el[1].operands.data() + 1)), std::string(76, char(219)));
  EXPECT_EQ(structure_string(*s, read_u32(el[2].operands.data() + 1)), std::string(1, char(1)));
  EXPECT_EQ(structure_string(*s, read_u32(el[3].operands.data() + 1)), "azzzb");
  // The strings sit right after the stream, one after another.
  EXPECT_EQ(s->strings[0].offset, stream.size());
  EXPECT_EQ(s->strings[1].offset, stream.size() + 76);
  dispose_structure(s);
}

TEST(StructureLoad, PackedEntriesRoundTripThroughTheLoader) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    // Lengths run from 0 to 255. The inner loop below stops at n, and each pass adds at least one
    // byte until then, so the text ends up exactly n bytes long.
    int n = int(rng() % 256);
    for (int i = 0; i < n; ++i) {
      // Runs of a few byte values, 0 and 1 among them, so that every encoding case occurs.
      uint8_t b = uint8_t(rng() % 4 == 0 ? rng() % 256 : rng() % 3);
      int run = 1 + int(rng() % 8);
      for (int k = 0; k < run && int(text.size()) < n; ++k) text.push_back(char(b));
    }
    ScreenBuilder b;
    b.screen(5, 5);
    // string() refuses 255 characters, as the death test below shows, so that length and the empty
    // text go through prompt(), whose length is a 16-bit operand behind the reference.
    if (!text.empty() && text.size() < 255) b.string(text);
    else b.prompt(text);
    std::vector<uint8_t> st = b.finish();
    ScreenObject* s = load_structure(st);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->strings.size(), 1u);
    // A string reference is the string's offset with bit 30 set, so it can be put together here
    // without parsing the stream.
    EXPECT_EQ(structure_string(*s, 0x40000000u | s->strings[0].offset), text) << "round " << round;
    dispose_structure(s);
  }
}

TEST(StructureLoad, MalformedStoredFormsAreRefused) {
  // The stream is 10 bytes and its string 3, so the right E is 13. With E 12 only 2 bytes are left
  // for the 3 of the entry, and a run of 5 does not fit an entry that declares 3.
  std::vector<uint8_t> stream = {0x60, 1, 1, 0x68, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"shorter than the header", {1, 0, 2}},
      {"stream beyond the input", stored(stream, {}, 20)},
      {"L larger than E", stored(stream, {3, 'a', 'b', 'c'}, 5)},
      {"pool runs out", stored(stream, {}, 13)},
      {"entry expands beyond E", stored(stream, {3, 'a', 'b', 'c'}, 12)},
      {"entry truncated", stored(stream, {3, 'a'}, 13)},
      {"run beyond the entry's length", stored(stream, {3, 0x01, 5, 'x'}, 13)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load_structure(c.bytes), nullptr) << c.what;
  }
  // The same stream with a right pool loads.
  ScreenObject* s = load_structure(stored(stream, {3, 'a', 'b', 'c'}, 13));
  // Without this counter-check a loader that refused everything would pass the cases above.
  ASSERT_NE(s, nullptr);
  dispose_structure(s);
}

TEST(StructureBind, FillsReferencesInOrderAndIgnoresSurplus) {
  char v[4][5];
  ScreenBuilder b;
  b.screen(5, 20);
  // finish() yields only stored bytes, so the addresses given to use() do not reach the loaded
  // structure. Its three references stay open until bind_variables fills them.
  for (int i = 0; i < 3; ++i) b.at(uint8_t(i + 1), 1).entry("s5").use(v[i]);
  std::vector<uint8_t> st = b.finish();
  EXPECT_EQ(b.variable_references(), 3);
  struct Case {
    std::vector<void*> given;
    int filled;
  } cases[] = {
      {{v[0], v[1]}, 2},
      {{v[0], v[1], v[2], v[3]}, 3},
      {{v[0], nullptr, v[2]}, 1},  // a null address ends the list
  };
  for (const Case& c : cases) {
    // Binding changes the loaded structure, so each case needs a fresh one.
    ScreenObject* s = load_structure(st);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->variable_references, 3);
    EXPECT_EQ(bind_variables(s, c.given), c.filled);
    std::vector<Element> el;
    ASSERT_TRUE(parse_structure(*s, &el));
    int field = 0;
    for (const Element& e : el) {
      if (e.code != element::kEntry) continue;
      ASSERT_EQ(e.attributes.size(), 1u);
      // The variable reference sits 8 bytes into the operands of the entry's only attribute; while
      // unbound it resolves to null.
      void* bound = structure_variable(*s, read_u32(e.attributes[0].operands.data() + 8));
      EXPECT_EQ(bound, field < c.filled ? v[field] : nullptr) << "field " << field;
      ++field;
    }
    // A second bind fills only what is still open.
    EXPECT_EQ(bind_variables(s, {v[3], v[3], v[3]}), 3 - c.filled);
    dispose_structure(s);
  }
}

TEST(StructureBuilder, RoundTripGivesBackTheElements) {
  Decimal<5, 2> amount{};
  QueueDescriptor queue{};
  ScreenBuilder b;
  b.screen(10, 40).position(3, 5).colour(7).transparent().colour(9).alert(2049, 2060).name("HELPNAME").shadow();
  b.at(2, 3).paint(2, 4).colour(30).keep();
  b.repeat(3, 2).step(2, 10);
  b.string("xy").colour(1);
  b.end();
  b.at(4, 4).numbered(12, "Status");
  b.prompt("&Name:").colour(4).colour(5);
  b.entry("n$10.2", kFieldInsert | kFieldAutoLeave).colour(8).colour(9).colour(38).use(amount);
  b.list(6, 30, kFieldAutoLeave).fixed_entries(2).list_queue(queue, 3, 25).list_short_rows().list_narrow();
  b.button(" &Ok ", kFieldRequired).key(257).raised();
  std::vector<uint8_t> st = b.finish();
  ScreenObject* s = load_structure(st);
  ASSERT_NE(s, nullptr);
  std::vector<Element> el;
  ASSERT_TRUE(parse_structure(*s, &el));
  std::vector<uint8_t> codes;
  for (const Element& e : el) codes.push_back(e.code);
  // The 00 in seventh place closes the REPEAT and counts as an element of its own.
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x60, 0x70, 0x71, 0x67, 0x66, 0x68, 0x00, 0x70, 0x71, 0x72, 0xAF, 0x61,
                                         0xAE, 0xAD}));
  // Header and its options, in order.
  EXPECT_EQ(el[0].operands[0], 10);
  EXPECT_EQ(el[0].operands[1], 40);
  std::vector<uint8_t> options;
  for (const Attribute& a : el[0].attributes) options.push_back(a.code);
  // The two 8A are colours 7 and 9 on either side of 86, the transparency. Their order must
  // survive storing, because a window colour after 86 cancels it.
  EXPECT_EQ(options, (std::vector<uint8_t>{0x81, 0x8A, 0x86, 0x8A, 0x89, 0x85, 0xA1}));
  EXPECT_EQ(read_u16(el[0].attributes[4].operands.data()), 2049);
  EXPECT_EQ(read_u16(el[0].attributes[4].operands.data() + 2), 2060);
  EXPECT_EQ(structure_text(*s, read_u32(el[0].attributes[5].operands.data()), 8), "HELPNAME");
  EXPECT_EQ(el[4].depth, 0);
  EXPECT_EQ(el[5].depth, 1);
  EXPECT_EQ(structure_text(*s, read_u32(el[5].operands.data() + 1), el[5].operands[0]), "xy");
  EXPECT_EQ(structure_string(*s, read_u32(el[9].operands.data() + 5)), "Status");
  EXPECT_EQ(read_u32(el[9].operands.data() + 1), 0u);  // reserved bytes
  EXPECT_EQ(structure_text(*s, read_u32(el[10].operands.data()), read_u16(el[10].operands.data() + 4)), "&Name:");
  // Pictures carry their terminating zero.
  std::string_view pic = structure_string(*s, read_u32(el[11].operands.data() + 2));
  // The length 7 is given because a view made from the literal alone would stop at the zero byte.
  // structure_picture returns the text without that zero.
  EXPECT_EQ(pic, std::string_view("n$10.2\0", 7));
  EXPECT_EQ(structure_picture(*s, read_u32(el[11].operands.data() + 2)), "n$10.2");
  EXPECT_EQ(read_u16(el[11].operands.data()), kFieldInsert | kFieldAutoLeave);
  // Three colours come first, so the variable's attribute has index 3. Its operands start with
  // type code 10, then 5 in two bytes, then 2, matching Decimal<5, 2>.
  const Attribute& use = el[11].attributes[3];
  ASSERT_EQ(use.code, 0x83);
  EXPECT_EQ(use.operands[0], 10);
  EXPECT_EQ(read_u16(use.operands.data() + 1), 5);
  EXPECT_EQ(use.operands[3], 2);
  std::vector<uint8_t> list_attrs;
  for (const Attribute& a : el[12].attributes) list_attrs.push_back(a.code);
  EXPECT_EQ(list_attrs, (std::vector<uint8_t>{0xA2, 0xB5, 0xB7, 0xB8}));
  // One reference is the entry's amount, the other the list's queue.
  EXPECT_EQ(s->variable_references, 2);
  // E counts the stream and every expanded string.
  size_t strings = 0;
  for (auto e : s->strings) strings += e.length;
  EXPECT_EQ(s->expanded_size, s->stream_length + strings);
  dispose_structure(s);
}

TEST(StructureBuilder, CustomerFormHasTheFiguresOfItsStoredForm) {
  std::vector<uint8_t> st = test::build_customer_form();
  ScreenObject* s = load_structure(st);
  ASSERT_NE(s, nullptr);
  // 29 strings: 4 frame texts, 12 pictures, 11 prompts, 2 button labels; 12 variables.
  EXPECT_EQ(s->strings.size(), 29u);
  EXPECT_EQ(s->variable_references, 12);
  dispose_structure(s);
}

TEST(StructureParse, RejectsWhatIsNoStructure) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    // A header may do without its end byte, but an open group may not. In the closed case the
    // first 00 ends the group and the second the structure.
    bool ok;
  } cases[] = {
      {"plain header", {0x60, 5, 5, 0x00}, true},
      {"header without end byte", {0x60, 5, 5}, true},
      {"unknown element 73", {0x60, 5, 5, 0x73, 0x00}, false},
      {"unknown element B3", {0x60, 5, 5, 0x70, 1, 0xB3, 0x00}, false},
      {"no header", {0x70, 1, 0x00}, false},
      {"empty", {}, false},
      {"only the end byte", {0x00}, false},
      {"second header", {0x60, 5, 5, 0x60, 5, 5, 0x00}, false},
      {"truncated operands", {0x60, 5, 5, 0x67, 1}, false},
      {"truncated attribute", {0x60, 5, 5, 0x81, 1}, false},
      {"group left open", {0x60, 5, 5, 0x66, 2, 2, 0x67, 1, 1}, false},
      {"group closed", {0x60, 5, 5, 0x66, 2, 2, 0x67, 1, 1, 0x00, 0x00}, true},
      {"ROW takes no attributes", {0x60, 5, 5, 0x70, 1, 0x8A, 3, 0x00}, false},
  };
  for (const Case& c : cases) {
    // There is no pool, so E equals L. Loading does not judge the elements: even the empty stream
    // loads, and refusing it is left to parse_structure.
    ScreenObject* s = load_structure(stored(c.stream, {}, uint16_t(c.stream.size())));
    ASSERT_NE(s, nullptr) << c.what;
    std::vector<Element> el;
    EXPECT_EQ(parse_structure(*s, &el), c.ok) << c.what;
    dispose_structure(s);
  }
}

// EXPECT_EXIT runs its block in a child process, so the fatal stop with code 255 does not end the
// test program.
TEST(StructureBuilderDeath, RefusesLayoutsTheStoredFormCannotHold) {
  EXPECT_EXIT(
      {
        ScreenBuilder b;
        b.screen(5, 5).row(2).colour(3);  // ROW takes no attributes
      },
      ::testing::ExitedWithCode(255), "Invalid Screen Structure");
  EXPECT_EXIT(
      {
        ScreenBuilder b;
        b.screen(5, 5).repeat(2, 2);
        b.finish();  // group left open
      },
      ::testing::ExitedWithCode(255), "Invalid Screen Structure");
  // The element would read 68 FF FF FF FF FF, with nothing to tell the length byte from the four
  // placeholder bytes behind it.
  EXPECT_EXIT(
      {
        ScreenBuilder b;
        b.screen(5, 5).string(std::string(255, 'x'));  // length byte FF runs into the placeholder
        b.finish();
      },
      ::testing::ExitedWithCode(255), "Invalid Screen Structure");
}

}  // namespace
}  // namespace tolveca
