// CLEAR through the dictionary's descriptors: the main module initialiser's clearing and the
// one-field clears of auto-numbering.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "values/values.h"
#include "tests/app/dictionary_expected.h"

using namespace tolveca;
using dict_test::Field;

namespace {

// Takes the raw storage, padding included, so that a comparison sees bytes the value types would
// hide.
std::vector<uint8_t> bytes_of(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// Every byte index whose value differs, for a readable failure.
std::string differences(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  // The walk ends with the shorter vector, so a difference in length alone gives an empty text.
  // The callers therefore compare the vectors themselves and use this list just to explain a
  // failure.
  std::string out;
  for (size_t i = 0; i < got.size() && i < want.size(); ++i)
    if (got[i] != want[i]) out += std::to_string(i) + " ";
  return out;
}

// Ties a live global to the image it must hold after the clear. The test writes through
// `variable`, so whatever the global held before is lost.
struct Area {
  const char* name;
  void* variable;
  size_t size;
  std::vector<uint8_t> expected;
};

}  // namespace

TEST(DictionaryClear, InitialiserRewritesEveryByteOfBuffersAndGlobals) {
  // Record sizes are written as numbers, not with sizeof, so a struct that gains padding fails the
  // size check below.
  std::vector<Area> areas = {
      {"CUS", &CUS, sizeof(CUS), dict_test::cleared_image(dict_test::kCus, 170)},
      {"FLAG_HEADER", &FLAG_HEADER, sizeof(FLAG_HEADER),
       dict_test::cleared_image(dict_test::kFlagHeader, 58)},
      {"INV", &INV, sizeof(INV), dict_test::cleared_image(dict_test::kInv, 74)},
      {"ITM", &ITM, sizeof(ITM), dict_test::cleared_image(dict_test::kItm, 21)},
      {"IVY", &IVY, sizeof(IVY), dict_test::cleared_image(dict_test::kIvy, 39)},
      {"FLAG_ITEMS", &FLAG_ITEMS, sizeof(FLAG_ITEMS),
       dict_test::cleared_image(dict_test::kFlagItems, 12)},
      {"TAG_QUEUE entry", &TAG_QUEUE_ENTRY, sizeof(TAG_QUEUE_ENTRY),
       dict_test::cleared_image(dict_test::kTagQueueEntry, 8)},
      {"MESSAGE_LINES", &MESSAGE_LINES, sizeof(MESSAGE_LINES),
       dict_test::cleared_image(dict_test::kMessageLines, 135)},
      {"CURRENT_PROCEDURE", &CURRENT_PROCEDURE, 20, std::vector<uint8_t>(20, ' ')},
      {"SHOW_LABEL", &SHOW_LABEL, 16, std::vector<uint8_t>(16, ' ')},
      {"CURRENT_USE_FILE", &CURRENT_USE_FILE, 20, std::vector<uint8_t>(20, ' ')},
  };
  for (const Area& a : areas) {
    ASSERT_EQ(a.size, a.expected.size()) << a.name;
    // 0xAA is neither a blank (0x20) nor zero, the two values the expected images contain, so a
    // byte the clear skips shows up.
    std::memset(a.variable, 0xAA, a.size);
  }
  // One call has to reach all eleven areas. That is why the filling has its own loop before it and
  // the comparison its own loop after it.
  ASSERT_TRUE(clear_dictionary());
  for (const Area& a : areas) {
    SCOPED_TRACE(a.name);
    std::vector<uint8_t> got = bytes_of(a.variable, a.size);
    EXPECT_EQ(got, a.expected) << "bytes wrong at " << differences(got, a.expected);
  }
  // Read back through the value types as the procedures see them.
  EXPECT_EQ(CUS.CUSTOMER_NO, 0);
  // ZIP's cleared bytes are all zero and must still decode as the number 0, not merely compare
  // equal as bytes.
  EXPECT_EQ(CUS.ZIP.value(), 0.0);
  EXPECT_EQ(IVY.SELL_PRICE.value(), 0.0);
  EXPECT_EQ(CUS.NAME.trimmed(), "");
  EXPECT_EQ(MESSAGE_LINES.MESSAGE_LINE3.trimmed(), "");
}

// Auto-numbering clears the numbered field alone to its highest value: the LONG 2147483647, and
// no other byte of the record changes.
TEST(DictionaryClear, OneFieldDescriptorsSetOnlyTheirFieldToHighest) {
  struct Case {
    const char* name;
    std::span<const uint8_t> descriptor;
    void* record;
    size_t record_size;
    size_t offset;
  };
  // The descriptor gives a type but no position, so the field's address comes from offsetof and
  // the caller of `clear` has to supply it.
  const Case cases[] = {
      {"CUS:CUSTOMER_NO", decl::CUS_CUSTOMER_NO, &CUS, sizeof(CUS), offsetof(CusRecord, CUSTOMER_NO)},
      {"FGH:SYS_ID", decl::FGH_SYS_ID, &FLAG_HEADER, sizeof(FLAG_HEADER),
       offsetof(FlagHeaderRecord, SYS_ID)},
      {"INV:INVOICE_NO", decl::INV_INVOICE_NO, &INV, sizeof(INV), offsetof(InvRecord, INVOICE_NO)},
      {"IVY:ITEM_NO", decl::IVY_ITEM_NO, &IVY, sizeof(IVY), offsetof(IvyRecord, ITEM_NO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0x11 occurs nowhere in the highest value, so both a field byte left alone and a neighbour
    // written by mistake are visible.
    std::memset(c.record, 0x11, c.record_size);
    uint8_t* field = static_cast<uint8_t*>(c.record) + c.offset;
    // The last argument is the fill: 1 asks for the highest value, 0 for zeros and blanks.
    ASSERT_TRUE(clear(field, c.descriptor, 1));
    std::vector<uint8_t> want(c.record_size, 0x11);
    // 2147483647 is 0x7FFFFFFF, stored low byte first.
    const uint8_t highest[] = {0xFF, 0xFF, 0xFF, 0x7F};
    std::memcpy(want.data() + c.offset, highest, 4);
    std::vector<uint8_t> got = bytes_of(c.record, c.record_size);
    EXPECT_EQ(got, want) << "bytes wrong at " << differences(got, want);
  }
  // CUS still holds the first case's result, because the later cases clear other records.
  EXPECT_EQ(CUS.CUSTOMER_NO, 2147483647);
}

// Every descriptor of the dictionary is accepted by CLEAR with each fill and covers exactly its
// variable: a clear with highest values followed by one with zeros leaves no byte of the fill.
TEST(DictionaryClear, EveryDescriptorIsWellFormedForEachFill) {
  struct Case {
    const char* name;
    std::span<const uint8_t> descriptor;
    size_t size;
  };
  std::vector<Case> cases;
  // File records are taken from the dictionary's own list, so a file added there is covered
  // without a new row here.
  for (FileDescriptor* f : all_files())
    cases.push_back({f->name, f->record_declaration, f->record_length});
  cases.insert(cases.end(), {
      {"TAG_QUEUE", TAG_QUEUE.entry_declaration, TAG_QUEUE.entry_size},
      {"MESSAGE_LINES", decl::MESSAGE_LINES, sizeof(MESSAGE_LINES)},
      {"CURRENT_PROCEDURE", decl::CURRENT_PROCEDURE, sizeof(CURRENT_PROCEDURE)},
      {"SELECT_MODE", decl::SELECT_MODE, sizeof(SELECT_MODE)},
      {"FORM_COMPLETED", decl::FORM_COMPLETED, sizeof(FORM_COMPLETED)},
      {"FLAG_ACTION", decl::FLAG_ACTION, sizeof(FLAG_ACTION)},
      {"LIST_ROW", decl::LIST_ROW, sizeof(LIST_ROW)},
      {"LIST_ROWS", decl::LIST_ROWS, sizeof(LIST_ROWS)},
      {"LIST_COL", decl::LIST_COL, sizeof(LIST_COL)},
      {"LIST_CHOICE", decl::LIST_CHOICE, sizeof(LIST_CHOICE)},
      {"SHOW_LABEL", decl::SHOW_LABEL, sizeof(SHOW_LABEL)},
      {"TAG_MARK", decl::TAG_MARK, sizeof(TAG_MARK)},
      {"CURRENT_SET", decl::CURRENT_SET, sizeof(CURRENT_SET)},
      {"CURRENT_USE_FILE", decl::CURRENT_USE_FILE, sizeof(CURRENT_USE_FILE)},
      {"INVOICE_SUBTOTAL", decl::INVOICE_SUBTOTAL, sizeof(INVOICE_SUBTOTAL)},
      {"PROCESS_SPINNER", decl::PROCESS_SPINNER, sizeof(PROCESS_SPINNER)},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t measured = 0;
    // A descriptor that cannot be measured ends the test before any clear uses it; a wrong size is
    // only recorded.
    ASSERT_TRUE(measure_descriptor(c.descriptor, &measured));
    EXPECT_EQ(measured, c.size);
    // One guard byte after the variable must survive every clear.
    std::vector<uint8_t> area(c.size + 1, 0xAA);
    // Fill 0 has to come last, since the byte check below accepts just what that fill leaves.
    for (int fill : {1, -1, 0}) EXPECT_TRUE(clear(area.data(), c.descriptor, fill)) << fill;
    // The guard is the byte at index `size`: for CUS the area has 171 bytes and the guard is
    // number 170.
    EXPECT_EQ(area[c.size], 0xAA) << "clear wrote past the variable";
    // Either value passes because this table does not say which bytes are text; the exact images
    // are compared in the initialiser test.
    for (size_t i = 0; i < c.size; ++i) EXPECT_TRUE(area[i] == 0 || area[i] == ' ') << "byte " << i;
  }
}
