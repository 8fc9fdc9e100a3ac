// The dictionary's files, record declarations, keys and globals against the expected layouts written
// out independently in dictionary_expected.h.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "tests/app/dictionary_expected.h"

using namespace tolveca;
using dict_test::Field;
using dict_test::Parsed;

namespace {

// One row per file, joining the descriptor under test to the buffer, sizes and field list it must
// agree with.
struct FileCase {
  const char* name;
  FileDescriptor* file;
  const void* buffer;
  size_t record_size;  // the record length each file is declared with
  uint8_t key_count;
  const std::vector<Field>* fields;
};

// The order of the rows matters: the test compares them with all_files() position by position.
std::vector<FileCase> file_cases() {
  return {
      {"CUS", &CUS_FILE, &CUS, 170, 2, &dict_test::kCus},
      {"FLAG_HEADER", &FLAG_HEADER_FILE, &FLAG_HEADER, 58, 2,
       &dict_test::kFlagHeader},
      {"INV", &INV_FILE, &INV, 74, 2, &dict_test::kInv},
      {"ITM", &ITM_FILE, &ITM, 21, 2, &dict_test::kItm},
      {"IVY", &IVY_FILE, &IVY, 39, 2, &dict_test::kIvy},
      {"FLAG_ITEMS", &FLAG_ITEMS_FILE, &FLAG_ITEMS, 12, 3,
       &dict_test::kFlagItems},
  };
}

// Checks a GROUP declaration member by member against the expected fields and the struct layout.
void expect_declaration(std::span<const uint8_t> declaration, const std::vector<Field>& fields,
                        size_t size) {
  // The ASSERT macros return from this function only, so after a failure here the calling test
  // goes on with its next file.
  Parsed p = dict_test::parse_group(declaration);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.consumed, declaration.size()) << "bytes after the GROUP's end";
  // The loop below indexes the parsed members by the expected fields, so the counts must agree
  // first.
  ASSERT_EQ(p.members.size(), fields.size());
  // Where the previous member ended, which is where the next one must begin.
  size_t end = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const dict_test::Member& m = p.members[i];
    const Field& f = fields[i];
    SCOPED_TRACE(f.name);
    EXPECT_EQ(m.name, f.name);
    EXPECT_EQ(m.offset, f.offset);
    // The same offset is checked against the hand-written layout and against the compiler's, so
    // padding in the struct fails here even when the declaration is right.
    EXPECT_EQ(m.offset, f.struct_offset);
    EXPECT_EQ(m.code, f.code);
    EXPECT_EQ(m.length, f.length);
    EXPECT_EQ(m.places, f.places);
    EXPECT_EQ(dict_test::elementary_size(m.code, m.length), f.struct_size);
    // Equality rules out a gap and an overlap at once: CUS:STATE at 119 with 2 bytes requires
    // CUS:ZIP at 121.
    EXPECT_EQ(m.offset, end) << "gap or overlap before the member";
    end = m.offset + dict_test::elementary_size(m.code, m.length);
  }
  // The last member has to reach the record's end, as 150 + 20 = 170 does for CUS; otherwise bytes
  // at the tail would be undescribed.
  EXPECT_EQ(end, size);
}

}  // namespace

TEST(DictionaryFiles, DescriptorsInDictionaryOrderWithTheirRecords) {
  std::vector<FileCase> cases = file_cases();
  // Stops here on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(all_files().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const FileCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const FileDescriptor& f = *c.file;
    EXPECT_EQ(all_files()[i], c.file);
    EXPECT_EQ(f.name_text(), c.name);
    // The length is stored as a plain count, 11 for FLAG_HEADER, and not as one of the special
    // text conventions.
    EXPECT_EQ(f.name_length, static_cast<int16_t>(std::strlen(c.name)));
    EXPECT_EQ(f.attributes, 0x0C);
    EXPECT_EQ(f.attributes & (kFileOwner | kFileEncrypt), 0);
    EXPECT_EQ(f.key_count, c.key_count);
    EXPECT_EQ(f.memo_count, 0);
    EXPECT_TRUE(f.memos().empty());
    EXPECT_EQ(f.driver_options_text(), "");
    EXPECT_EQ(f.owner_text(), "");
    EXPECT_EQ(f.record_length, c.record_size);
    EXPECT_EQ(f.record_buffer, c.buffer);
    // Null is the expected starting state, so this test needs to run before anything in the same
    // process sets it.
    EXPECT_EQ(f.control_block, nullptr);
    expect_declaration(f.record_declaration, *c.fields, c.record_size);
  }
}

TEST(DictionaryFiles, EntryAndMessageGroups) {
  {
    SCOPED_TRACE("TAG_QUEUE entry");
    expect_declaration(decl::TAG_QUEUE_ENTRY, dict_test::kTagQueueEntry, 8);
    EXPECT_EQ(TAG_QUEUE.entry_buffer, &TAG_QUEUE_ENTRY);
    EXPECT_EQ(TAG_QUEUE.entry_size, 8);
    // std::span has no equality operator. Equal address and size also prove that the queue refers
    // to this very declaration and not to a copy.
    EXPECT_EQ(TAG_QUEUE.entry_declaration.data(), decl::TAG_QUEUE_ENTRY.data());
    EXPECT_EQ(TAG_QUEUE.entry_declaration.size(), decl::TAG_QUEUE_ENTRY.size());
    EXPECT_EQ(TAG_QUEUE.control_block, nullptr);
    EXPECT_EQ(TAG_QUEUE.first, nullptr);
    EXPECT_EQ(TAG_QUEUE.last, nullptr);
    EXPECT_EQ(TAG_QUEUE.count, 0u);
  }
  {
    SCOPED_TRACE("MESSAGE_LINES");
    expect_declaration(decl::MESSAGE_LINES, dict_test::kMessageLines, sizeof(MESSAGE_LINES));
  }
}

// Each global's descriptor describes exactly the variable's type and size.
TEST(DictionaryGlobals, DescriptorsMatchTheVariables) {
  struct Case {
    const char* name;
    std::span<const uint8_t> descriptor;
    size_t variable_size;
    uint8_t code;
    uint16_t length;
  };
  const Case cases[] = {
      {"CURRENT_PROCEDURE", decl::CURRENT_PROCEDURE, sizeof(CURRENT_PROCEDURE), 18, 20},
      {"SELECT_MODE", decl::SELECT_MODE, sizeof(SELECT_MODE), 1, 0},
      {"FORM_COMPLETED", decl::FORM_COMPLETED, sizeof(FORM_COMPLETED), 1, 0},
      {"FLAG_ACTION", decl::FLAG_ACTION, sizeof(FLAG_ACTION), 1, 0},
      {"LIST_ROW", decl::LIST_ROW, sizeof(LIST_ROW), 1, 0},
      {"LIST_ROWS", decl::LIST_ROWS, sizeof(LIST_ROWS), 1, 0},
      {"LIST_COL", decl::LIST_COL, sizeof(LIST_COL), 1, 0},
      {"LIST_CHOICE", decl::LIST_CHOICE, sizeof(LIST_CHOICE), 1, 0},
      {"SHOW_LABEL", decl::SHOW_LABEL, sizeof(SHOW_LABEL), 18, 16},
      {"TAG_MARK", decl::TAG_MARK, sizeof(TAG_MARK), 18, 1},
      {"CURRENT_SET", decl::CURRENT_SET, sizeof(CURRENT_SET), 6, 0},
      {"CURRENT_USE_FILE", decl::CURRENT_USE_FILE, sizeof(CURRENT_USE_FILE), 18, 20},
      {"INVOICE_SUBTOTAL", decl::INVOICE_SUBTOTAL, sizeof(INVOICE_SUBTOTAL), 6, 0},
      {"PROCESS_SPINNER", decl::PROCESS_SPINNER, sizeof(PROCESS_SPINNER), 18, 1},
      // Auto-numbered fields, cleared alone to their highest value.
      {"CUS:CUSTOMER_NO", decl::CUS_CUSTOMER_NO, sizeof(CUS.CUSTOMER_NO), 6, 0},
      {"FGH:SYS_ID", decl::FGH_SYS_ID, sizeof(FLAG_HEADER.SYS_ID), 6, 0},
      {"INV:INVOICE_NO", decl::INV_INVOICE_NO, sizeof(INV.INVOICE_NO), 6, 0},
      {"IVY:ITEM_NO", decl::IVY_ITEM_NO, sizeof(IVY.ITEM_NO), 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t code = 0, places = 0;
    uint16_t length = 0;
    // Reads from position 0, since such a descriptor is a bare type without a group, marker or
    // name around it.
    size_t n = dict_test::parse_type(c.descriptor, 0, &code, &length, &places);
    ASSERT_NE(n, 0u);
    // A shorter reading would mean stray bytes after the type.
    EXPECT_EQ(n, c.descriptor.size());
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(length, c.length);
    // Ties the described size to the C++ variable: code 18 with length 20 must match a 20-byte
    // CURRENT_PROCEDURE, and code 1 a single byte.
    EXPECT_EQ(dict_test::elementary_size(code, length), c.variable_size);
  }
  EXPECT_EQ(PROCESS_WINDOW, nullptr);
}

// Texts that start blank without the initialiser touching them.
TEST(DictionaryGlobals, TagMarkAndSpinnerStartBlank) {
  // Reads the variables' starting values, so it holds only while no earlier test in the process
  // has written to them.
  EXPECT_EQ(std::string(TAG_MARK.view()), " ");
  EXPECT_EQ(std::string(PROCESS_SPINNER.view()), " ");
}

// Works in two passes: the first proves that the table and the files list the same keys in the
// same order, the second checks each key's name, flags and components.
TEST(DictionaryKeys, KeysMatchTheKeyTable) {
  struct KeyCase {
    FileDescriptor* file;
    const char* name;
    KeyDescriptor* key;
    // Field names in key order; the descriptor itself stores them as member numbers.
    std::vector<std::string> components;
    uint16_t flags;
  };
  const std::vector<KeyCase> cases = {
      {&CUS_FILE, "CUS:CUSNOKEY", &CUS_CUSNOKEY, {"CUS:CUSTOMER_NO"}, 6},
      {&CUS_FILE, "CUS:CUSNAMEKEY", &CUS_CUSNAMEKEY, {"CUS:NAME"}, 7},
      {&FLAG_HEADER_FILE, "FGH:K_SYS_ID", &FGH_K_SYS_ID, {"FGH:SYS_ID"}, 6},
      {&FLAG_HEADER_FILE, "FGH:K_USE_FILE", &FGH_K_USE_FILE,
       {"FGH:USE_FILE", "FGH:DESC", "FGH:LAST_UPD"}, 5},
      {&INV_FILE, "INV:INVNOKEY", &INV_INVNOKEY, {"INV:INVOICE_NO"}, 6},
      {&INV_FILE, "INV:INVCUSKEY", &INV_INVCUSKEY, {"INV:CUSTOMER_NO"}, 5},
      {&ITM_FILE, "ITM:ITMINVKEY", &ITM_ITMINVKEY, {"ITM:INVOICE_NO"}, 7},
      {&ITM_FILE, "ITM:ITMNOKEY", &ITM_ITMNOKEY, {"ITM:ITEM_NO"}, 5},
      {&IVY_FILE, "IVY:ITEMKEY", &IVY_ITEMKEY, {"IVY:ITEM_NO"}, 6},
      {&IVY_FILE, "IVY:DESCKEY", &IVY_DESCKEY, {"IVY:DESCRIPTION"}, 7},
      {&FLAG_ITEMS_FILE, "FGI:K_FGH", &FGI_K_FGH, {"FGI:FGH_SYS_ID"}, 5},
      {&FLAG_ITEMS_FILE, "FGI:K_LONG", &FGI_K_LONG, {"FGI:FGH_SYS_ID", "_Long"}, 4},
      {&FLAG_ITEMS_FILE, "FGI:K_LONG_DATE", &FGI_K_LONG_DATE,
       {"FGI:FGH_SYS_ID", "_Long", "_Date"}, 4},
  };
  // Key order within each file is the table's order, and every key of a file is in the table.
  size_t total = 0;
  for (FileDescriptor* f : all_files()) {
    // Position of the next key within this file. Rows of other files are passed over without
    // counting.
    size_t k = 0;
    for (const KeyCase& c : cases) {
      if (c.file != f) continue;
      // Guards the index below when the table lists more keys than the file has.
      ASSERT_LT(k, f->keys().size()) << c.name;
      EXPECT_EQ(f->keys()[k], c.key) << c.name << " is not key " << k + 1 << " of its file";
      ++k;
    }
    // Fails when the file has a key that the table lacks.
    EXPECT_EQ(k, f->key_count) << f->name_text();
    total += f->key_count;
  }
  // 2 + 2 + 2 + 2 + 2 + 3 = 13. A row whose file is absent from all_files() is never visited above
  // and is caught here.
  EXPECT_EQ(total, cases.size());

  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyDescriptor& k = *c.key;
    EXPECT_EQ(k.name_text(), c.name);
    EXPECT_EQ(k.flags, c.flags);
    EXPECT_EQ(k.control_block, nullptr);
    // The record declaration is read again to turn component numbers into field names.
    Parsed p = dict_test::parse_group(c.file->record_declaration);
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(k.component_list().size(), c.components.size());
    for (size_t i = 0; i < c.components.size(); ++i) {
      int16_t no = k.component_list()[i];
      // Component numbers count from 1, so the range is checked before `no - 1` is used as an
      // index. FGH:K_USE_FILE has to hold 3, 4, 2: USE_FILE, DESC, then LAST_UPD, which is not
      // record order.
      ASSERT_GE(no, 1);
      ASSERT_LE(static_cast<size_t>(no), p.members.size());
      EXPECT_EQ(p.members[no - 1].name, c.components[i]) << "component " << i + 1;
    }
  }
}

TEST(DictionaryLookup, FilesAndKeysByName) {
  EXPECT_EQ(find_file("CUS"), &CUS_FILE);
  // Names match whatever their case, but only as a whole: a shortened, lengthened or empty name
  // finds nothing.
  EXPECT_EQ(find_file("flag_items"), &FLAG_ITEMS_FILE);
  EXPECT_EQ(find_file("Flag_Header"), &FLAG_HEADER_FILE);
  EXPECT_EQ(find_file("CU"), nullptr);
  EXPECT_EQ(find_file("CUSX"), nullptr);
  EXPECT_EQ(find_file(""), nullptr);

  EXPECT_EQ(find_key("IVY:DESCKEY"), &IVY_DESCKEY);
  // FGI:K_LONG is also the beginning of FGI:K_LONG_DATE, so a search by prefix could return the
  // wrong key.
  EXPECT_EQ(find_key("fgi:k_long"), &FGI_K_LONG);
  EXPECT_EQ(find_key("FGI:K_LONG_DATE"), &FGI_K_LONG_DATE);
  EXPECT_EQ(find_key("CUS:NAME"), nullptr);  // a field, not a key
  EXPECT_EQ(find_key(INV_FILE, "INV:INVCUSKEY"), &INV_INVCUSKEY);
  // Given a file, the search stays within it, even though the key exists elsewhere.
  EXPECT_EQ(find_key(CUS_FILE, "INV:INVCUSKEY"), nullptr);

  for (FileDescriptor* f : all_files()) {
    SCOPED_TRACE(std::string(f->name_text()));
    // The reverse lookups go by address and must lead back to the same descriptor for each file
    // and key.
    EXPECT_EQ(file_of_buffer(f->record_buffer), f);
    for (KeyDescriptor* k : f->keys()) EXPECT_EQ(file_of_key(*k), f);
  }
  // A key that belongs to no file gives null, as does the queue's entry buffer, which is no file's
  // record.
  KeyDescriptor stray{};
  EXPECT_EQ(file_of_key(stray), nullptr);
  EXPECT_EQ(file_of_buffer(&TAG_QUEUE_ENTRY), nullptr);
  EXPECT_EQ(&file_of(CUS), &CUS_FILE);
  EXPECT_EQ(&file_of(FLAG_ITEMS), &FLAG_ITEMS_FILE);
}

TEST(DictionaryTexts, DescriptorTextConventions) {
  // The zero inside the literal separates the conventions: reading up to a zero gives ABC, while a
  // count of 5 runs across it.
  const char nul[] = "ABC\0DEF";
  // The first byte is the length 3, so W lies outside the text. The hex escape ends before X,
  // which is no hex digit.
  const char prefixed[] = "\x03XYZW";
  EXPECT_EQ(descriptor_text(nul, kTextNulTerminated), "ABC");
  EXPECT_EQ(descriptor_text(prefixed, kTextLengthPrefixed), "XYZ");
  // The expected view needs its own length, because one built from the literal alone would stop at
  // the zero.
  EXPECT_EQ(descriptor_text(nul, 5), std::string_view("ABC\0D", 5));
  EXPECT_EQ(descriptor_text(nullptr, 4), "");
  // A null pointer and this negative length both give an empty text.
  EXPECT_EQ(descriptor_text(nul, -3), "");
}

TEST(DictionaryTexts, FixedTextsAsStored) {
  // Action messages are STRING 30: the message then blanks.
  const struct {
    const Str<30>* text;
    const char* message;
  } actions[] = {{&text::RECORD_WILL_BE_ADDED, "Record will be added"},
                 {&text::RECORD_WILL_BE_CHANGED, "Record will be changed"},
                 {&text::SELECT_OK_TO_DELETE, "Select OK to delete"}};
  for (const auto& a : actions) {
    std::string expected = a.message;
    // "Record will be added" has 20 characters, so 10 blanks must follow.
    expected.resize(30, ' ');
    EXPECT_EQ(std::string(a.text->view()), expected);
  }
  // A longer text is cut to the field's size without an error.
  EXPECT_EQ(std::string(padded<4>("abcdef").view()), "abcd");
  EXPECT_EQ(text::SPINNER.size(), 4u);
  EXPECT_EQ(text::SPINNER[1], '\\');
  EXPECT_EQ(text::STYLE_FILE.size(), 26u);
  // Line feed comes first here, the reverse of the usual carriage return and line feed.
  EXPECT_EQ(text::LINE_END, std::string_view("\x0a\x0d"));
}
