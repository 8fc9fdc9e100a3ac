// BUILD: the external sort, the bottom-up writer, the ".BLD" report; and keyed access through the
// statements on the application's files.
#include <random>

#include "tests/engine/data_file_fixture.h"
#include "tests/engine/key_fixture.h"

namespace tolveca::testing {
namespace {

// Builds from a record source of LONG values: the sort spills runs to a work file when the run
// size is small; the result must equal a plain sort and be sound, filled leaves first.
TEST_F(KeyFileTest, BuildSortsExternallyAndFillsLeavesCompletely) {
  std::mt19937 rng(7);
  std::vector<int32_t> values(5000);
  for (auto& v : values) v = int32_t(rng() % 1000) - 500;
  for (size_t run : {size_t(0), size_t(97)}) {
    SCOPED_TRACE(run);
    set_key_sort_run_entries(run);
    reset_temp_counter();
    KeyControlBlock& k = make_key({field(kFieldLong, 0, 4)}, kKeyDuplicates | kKeyOptional, "B.K01",
                                  0x22, false);
    KeyRecordSource source = [&](const std::function<void(uint32_t, const uint8_t*)>& visit) {
      for (size_t i = 0; i < values.size(); ++i) visit(uint32_t(i + 1), reinterpret_cast<const uint8_t*>(&values[i]));
      return 0;
    };
    ASSERT_EQ(key_file_build(k, source, nullptr), 0);
    expect_sound(k);
    // OPT: zero values are left out.
    size_t zeros = size_t(std::count(values.begin(), values.end(), 0));
    EXPECT_EQ(k.header.entries, values.size() - zeros);
    std::vector<std::vector<uint8_t>> model;
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i] == 0) continue;
      std::vector<uint8_t> e(8);
      make_key_entry(k, reinterpret_cast<const uint8_t*>(&values[i]), uint32_t(i + 1), e.data());
      model.push_back(e);
    }
    std::sort(model.begin(), model.end(), [&](auto& a, auto& b) { return compare_key_entries(k, a.data(), b.data()) < 0; });
    EXPECT_EQ(walk(k), model);
    uint32_t leaves = uint32_t((model.size() + 61) / 62);
    EXPECT_EQ(k.header.last_leaf, leaves);
    EXPECT_EQ(k.header.highest_page, leaves + (leaves + 61) / 62 + 1);
    // The work file is gone, and no report was asked for.
    EXPECT_EQ(files(), std::vector<std::string>{"B.K01"});
    key_file_close(k);
    std::filesystem::remove(dir_ + "/B.K01");
  }
}

// Text keys longer than the eight bytes the in-memory sort looks at first, many equal in those
// eight, some equal whole (ordered by record number): in byte order and under a collating
// sequence that puts 'B' before 'A', in memory and through runs merged from the work file, the
// built key holds the entries in the order insertion gives.
TEST_F(KeyFileTest, BuildOrdersLongTextKeysAsInsertionDoes) {
  std::mt19937 rng(11);
  std::vector<std::string> values(3000);
  for (auto& v : values) {
    v = rng() % 2 ? "SAMEHEAD" : "SAMEHEAB";
    for (int c = 0; c < 4; ++c) v.push_back("AB b"[rng() % 4]);
  }
  std::string seq;
  for (int c = 32; c <= 254; ++c)
    if (c != 127) seq.push_back(char(c));
  std::swap(seq[size_t('A' - 32)], seq[size_t('B' - 32)]);
  int shape = 0;
  for (bool collating : {false, true}) {
    for (size_t run : {size_t(0), size_t(97)}) {
      SCOPED_TRACE(std::to_string(collating) + " " + std::to_string(run));
      if (collating) {
        ASSERT_TRUE(set_collating_sequence(seq));
      }
      set_key_sort_run_entries(run);
      const std::string name = "L" + std::to_string(++shape) + ".K01";
      KeyControlBlock& k = make_key({field(kFieldString, 0, 12)}, kKeyDuplicates, name, 0x22, false);
      KeyRecordSource source = [&](const std::function<void(uint32_t, const uint8_t*)>& visit) {
        for (size_t i = 0; i < values.size(); ++i) visit(uint32_t(i + 1), reinterpret_cast<const uint8_t*>(values[i].data()));
        return 0;
      };
      ASSERT_EQ(key_file_build(k, source, nullptr), 0);
      expect_sound(k);
      KeyControlBlock& inserted = make_key({field(kFieldString, 0, 12)}, kKeyDuplicates, "I" + name);
      for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(key_insert(inserted, entry(uint32_t(i + 1), values[i]).data()), 0);
      EXPECT_EQ(walk(k), walk(inserted));
      reset_text_tables();
    }
  }
}

TEST_F(KeyFileTest, BuildReportsDuplicatesOfUniqueKeys) {
  std::vector<int32_t> values = {7, 3, 7, 5, 3, 7, 9};
  KeyRecordSource source = [&](const std::function<void(uint32_t, const uint8_t*)>& visit) {
    for (size_t i = 0; i < values.size(); ++i) visit(uint32_t(i + 1), reinterpret_cast<const uint8_t*>(&values[i]));
    return 0;
  };
  write_bytes("T.BLD", "old report");
  DuplicateReport report;
  report.path = dir_ + "/T.BLD";
  KeyControlBlock& a = make_key({field(kFieldLong, 0, 4)}, 0, "T.K01", 0x22, false);
  a.name = "T:FIRSTKEY";
  KeyControlBlock& dup = make_key({field(kFieldLong, 0, 4)}, kKeyDuplicates, "T.K02", 0x22, false);
  KeyControlBlock& b = make_key({field(kFieldLong, 0, 4)}, 0, "T.K03", 0x22, false);
  b.name = "T:THIRDKEY";
  ASSERT_EQ(key_file_build(a, source, &report), 0);
  ASSERT_EQ(key_file_build(dup, source, &report), 0);
  ASSERT_EQ(key_file_build(b, source, &report), 0);
  platform::dos_close(report.handle);
  report.handle = platform::kNoHandle;
  const std::string run =
      "\r\nRECORD NUMBER: 2\r\nRECORD NUMBER: 5\r\n"
      "\r\nRECORD NUMBER: 1\r\nRECORD NUMBER: 3\r\nRECORD NUMBER: 6\r\n";
  EXPECT_EQ(bytes("T.BLD"),
            "The Following record numbers are duplicates for:\r\nT:FIRSTKEY\r\n" + run +
                "\r\nThe Following record numbers are duplicates for:\r\nT:THIRDKEY\r\n" + run);
  EXPECT_EQ(a.header.entries, values.size());  // duplicates stay in the key
  expect_sound(a);
}

TEST(KeyIndexText, ComponentTextsAreParsedAgainstTheFieldTable) {
  std::vector<FieldTableEntry> fields(3);
  fields[0].name = "CUS:CUSTOMER_NO", fields[0].type = kFieldLong, fields[0].size = 4;
  fields[1].name = "CUS:NAME", fields[1].type = kFieldString, fields[1].size = 31;
  fields[2].name = "CUS:CITY", fields[2].type = kFieldString, fields[2].size = 240;
  struct Case {
    const char* text;
    int code;
    std::vector<int16_t> components;
  } cases[] = {{"CUS:NAME", 0, {2}},        {"name, cus:customer_no", 0, {2, 1}},
               {"+NAME+CUSTOMER_NO", 0, {2, 1}}, {"", 76, {}},
               {"NAME,NOSUCH", 76, {}},      {"NAME NAME", 76, {}},
               {"CITY,NAME", 76, {}},        {"-NAME", 76, {}}};
  for (const Case& c : cases) {
    std::vector<int16_t> got;
    EXPECT_EQ(parse_index_components(fields, c.text, &got), c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(got, c.components) << c.text;
    }
  }
}

// ---- Through the statements on the application's files --------------------------------------

void fill_customer(int32_t number, std::string_view name) {
  clear_dictionary();
  CUS.CUSTOMER_NO = number;
  CUS.NAME = name;
}

TEST_F(EngineFileTest, BuildOfCustomerNumbersWithADuplicateWritesTheReport) {
  ASSERT_EQ(CREATE(CUS_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(CUS_FILE), 0) << ERROR();
  int32_t numbers[] = {4, 7, 9};
  for (int32_t n : numbers) {
    fill_customer(n, "name");
    ASSERT_EQ(ADD(CUS_FILE), 0) << ERROR();
  }
  // A second customer 7 gets in through APPEND, which leaves the keys alone.
  fill_customer(7, "other");
  ASSERT_EQ(APPEND(CUS_FILE), 0) << ERROR();
  ASSERT_EQ(BUILD(CUS_FILE), 0) << ERROR();
  EXPECT_EQ(bytes("CUS.BLD"),
            "The Following record numbers are duplicates for:\r\nCUS:CUSNOKEY\r\n"
            "\r\nRECORD NUMBER: 2\r\nRECORD NUMBER: 4\r\n");
  EXPECT_EQ(RECORDS(CUS_CUSNOKEY), 4);
  EXPECT_EQ(RECORDS(CUS_CUSNAMEKEY), 4);
  KeyCheckReport report;
  ASSERT_EQ(check_key_file(*CUS_CUSNOKEY.control_block, &report), 0);
  EXPECT_TRUE(report.ok());
}

TEST_F(EngineFileTest, KeyOrderSequencesWithDuplicatesNocaseAndPositions) {
  ASSERT_EQ(CREATE(CUS_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(CUS_FILE), 0) << ERROR();
  const char* names[] = {"jones", "SMITH", "adams", "smith", "Brown", "SMITH"};
  for (int i = 0; i < 6; ++i) {
    fill_customer(100 + i, names[i]);
    ASSERT_EQ(ADD(CUS_FILE), 0) << ERROR();
  }
  // Unique key refuses a second customer 103.
  fill_customer(103, "x");
  EXPECT_EQ(ADD(CUS_FILE), 40);

  // NOCASE: SMITH finds smith; the first equal entry in record order is record 2.
  fill_customer(0, "Smith");
  ASSERT_EQ(GET(CUS_CUSNAMEKEY), 0) << ERROR();
  EXPECT_EQ(POINTER(CUS_FILE), 2);
  EXPECT_EQ(POINTER(CUS_CUSNAMEKEY), 4);  // ADAMS BROWN JONES SMITH(2) SMITH(4) SMITH(6)

  // SET(key) and NEXT: names in key order, duplicates by record number; EOF after the last.
  ASSERT_EQ(SET(CUS_CUSNAMEKEY), 0);
  std::vector<int32_t> order;
  while (NEXT(CUS_FILE) == 0) order.push_back(POINTER(CUS_FILE));
  EXPECT_EQ(ERRORCODE(), 33);
  EXPECT_EQ(order, (std::vector<int32_t>{3, 5, 1, 2, 4, 6}));
  EXPECT_EQ(EOF_(CUS_FILE), 1);

  // SET(key, key, pointer) in the run of SMITHs: pointer 4 starts at 4, pointer 5 at 6.
  for (auto [pointer, first] : {std::pair{4, 4}, {5, 6}, {1, 2}}) {
    fill_customer(0, "SMITH");
    ASSERT_EQ(SET(CUS_CUSNAMEKEY, CUS_CUSNAMEKEY, pointer), 0);
    ASSERT_EQ(NEXT(CUS_FILE), 0) << pointer;
    EXPECT_EQ(POINTER(CUS_FILE), first) << pointer;
  }
  // PREVIOUS from the end walks back to the first entry and sets BOF there.
  ASSERT_EQ(SET(CUS_CUSNAMEKEY), 0);
  order.clear();
  while (PREVIOUS(CUS_FILE) == 0) order.push_back(POINTER(CUS_FILE));
  EXPECT_EQ(order, (std::vector<int32_t>{6, 4, 2, 1, 5, 3}));
  EXPECT_EQ(BOF(CUS_FILE), 1);

  // GET(key, n) and a PUT that moves an entry; a DELETE removes it.
  ASSERT_EQ(GET(CUS_CUSNAMEKEY, 2), 0);
  EXPECT_EQ(POINTER(CUS_FILE), 5);
  CUS.NAME = "zeta";
  ASSERT_EQ(PUT(CUS_FILE), 0) << ERROR();
  EXPECT_EQ(POINTER(CUS_CUSNAMEKEY), 6);
  ASSERT_EQ(DELETE(CUS_FILE), 0) << ERROR();
  EXPECT_EQ(RECORDS(CUS_CUSNAMEKEY), 5);
  for (KeyDescriptor* key : {&CUS_CUSNOKEY, &CUS_CUSNAMEKEY}) {
    KeyCheckReport report;
    ASSERT_EQ(check_key_file(*key->control_block, &report), 0);
    EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems[0]);
  }
}

TEST_F(EngineFileTest, OptionalKeyLeavesOutNullRecords) {
  ASSERT_EQ(CREATE(CUS_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(CUS_FILE), 0) << ERROR();
  fill_customer(0, "");  // both keys OPT: no entry in either
  ASSERT_EQ(ADD(CUS_FILE), 0) << ERROR();
  EXPECT_EQ(RECORDS(CUS_CUSNOKEY), 0);
  EXPECT_EQ(POSITION(CUS_CUSNOKEY), "");
  fill_customer(0, "");  // a second null customer number is no duplicate
  EXPECT_EQ(ADD(CUS_FILE), 0) << ERROR();
  fill_customer(5, "e");
  ASSERT_EQ(ADD(CUS_FILE), 0) << ERROR();
  std::string position = POSITION(CUS_CUSNOKEY);
  ASSERT_EQ(position.size(), 8u);
  EXPECT_EQ(position, std::string("\x03\x00\x00\x00\x80\x00\x00\x05", 8));
}

// CUS's layout under a three-letter name, with its two KEYs and, as key 3, an INDEX by CUS:CITY.
// It stays where it is made: the file's key table points into it.
struct CityIndexed {
  CityIndexed(const char* name, uint16_t index_flags) {
    by_city.flags = index_flags;
    number_key.control_block = name_key.control_block = nullptr;
    file.name = name;
    file.name_length = 3;
    file.key_count = 3;
    file.key_table = keys;
    file.control_block = nullptr;
  }
  CityIndexed(const CityIndexed&) = delete;
  CityIndexed& operator=(const CityIndexed&) = delete;
  static constexpr int16_t kCity[] = {5};  // CUS:CITY
  KeyDescriptor number_key = CUS_CUSNOKEY, name_key = CUS_CUSNAMEKEY;
  KeyDescriptor by_city = {"IDX:BYCITY", 10, nullptr, kKeyIndex, 1, kCity};
  KeyDescriptor* const keys[3] = {&number_key, &name_key, &by_city};
  FileDescriptor file = CUS_FILE;
};

// An INDEX is built on request: CREATE makes no key file for it (and removes the one that the file
// it replaces left behind), so that every use of it gives 38 until BUILD makes the file; the built
// file is then opened on first use after a later OPEN.
TEST_F(EngineFileTest, DeclaredIndexHasNoKeyFileUntilItIsBuilt) {
  CityIndexed idx("IDX", kKeyIndex);
  FileDescriptor& file = idx.file;
  KeyDescriptor& by_city = idx.by_city;
  Closer closer{file};
  write_bytes("IDX.I03", "the index of an earlier IDX");
  ASSERT_EQ(CREATE(file), 0) << ERROR();
  EXPECT_TRUE(exists("IDX.K01"));
  EXPECT_TRUE(exists("IDX.K02"));
  EXPECT_FALSE(exists("IDX.I03"));
  ASSERT_EQ(OPEN(file), 0) << ERROR();
  struct Row {
    int32_t number;
    const char* name;
    const char* city;
  } rows[] = {{1, "b", "Oslo"}, {2, "a", "Bergen"}, {3, "c", "Oslo"}, {4, "a", "Oslo"}};
  for (const Row& r : rows) {
    fill_customer(r.number, r.name);
    CUS.CITY = r.city;
    ASSERT_EQ(ADD(file), 0) << ERROR();
  }
  // Not built: sequences and reads through the index report its key file.
  EXPECT_EQ(SET(by_city), 0);
  EXPECT_EQ(NEXT(file), kInvalidKeyFile);
  EXPECT_EQ(ERROR(), "Invalid Key File");
  EXPECT_EQ(PREVIOUS(file), kInvalidKeyFile);
  EXPECT_EQ(GET(by_city), kInvalidKeyFile);
  ASSERT_EQ(BUILD(file), 0) << ERROR();  // BUILD of the file rebuilds its KEYs only
  EXPECT_FALSE(exists("IDX.I03"));
  ASSERT_EQ(SET(by_city), 0);
  EXPECT_EQ(NEXT(file), kInvalidKeyFile);

  ASSERT_EQ(BUILD(by_city), 0) << ERROR();
  EXPECT_TRUE(exists("IDX.I03"));
  auto city_order = [&] {
    std::vector<int32_t> order;
    EXPECT_EQ(SET(by_city), 0);
    int r;
    while ((r = NEXT(file)) == 0) order.push_back(POINTER(file));
    EXPECT_EQ(r, kRecordNotAvailable);
    return order;
  };
  const std::vector<int32_t> expected{2, 1, 3, 4};  // Bergen; Oslo by record number
  EXPECT_EQ(city_order(), expected);
  ASSERT_EQ(CLOSE(file), 0);
  ASSERT_EQ(OPEN(file), 0) << ERROR();
  EXPECT_EQ(city_order(), expected);
}

// PACK numbers the records again: an INDEX built before it is built again from the packed file,
// so every read through it gives the record it names, as after a fresh BUILD.
TEST_F(EngineFileTest, PackBuildsAgainEveryIndexThatWasBuilt) {
  CityIndexed pkx("PKX", kKeyIndex | kKeyDuplicates);
  FileDescriptor& file = pkx.file;
  KeyDescriptor& by_city = pkx.by_city;
  Closer closer{file};
  ASSERT_EQ(CREATE(file), 0) << ERROR();
  ASSERT_EQ(OPEN(file), 0) << ERROR();
  struct Row {
    int32_t number;
    const char* city;
  } rows[] = {{1, "Tromso"}, {2, "Oslo"}, {3, "Bergen"}, {4, "Alta"}, {5, "Oslo"}};
  for (const Row& r : rows) {
    fill_customer(r.number, "n");
    CUS.CITY = r.city;
    ASSERT_EQ(ADD(file), 0) << ERROR();
  }
  ASSERT_EQ(BUILD(by_city), 0) << ERROR();
  for (int n : {1, 3}) {
    ASSERT_EQ(GET(file, n), 0);
    ASSERT_EQ(DELETE(file), 0) << ERROR();
  }
  ASSERT_EQ(PACK(file), 0) << ERROR();
  auto walk = [&] {
    std::vector<std::pair<int32_t, std::string>> seen;
    EXPECT_EQ(SET(by_city), 0);
    int r;
    while ((r = NEXT(file)) == 0) seen.emplace_back(int32_t(CUS.CUSTOMER_NO), std::string(CUS.CITY.view()).substr(0, 6));
    EXPECT_EQ(r, kRecordNotAvailable) << ERROR();
    return seen;
  };
  const std::vector<std::pair<int32_t, std::string>> expected{{4, "Alta  "}, {2, "Oslo  "}, {5, "Oslo  "}};
  EXPECT_EQ(walk(), expected);
  CUS.CITY = "Oslo";
  ASSERT_EQ(GET(by_city), 0) << ERROR();
  EXPECT_EQ(CUS.CUSTOMER_NO, 2);
  ASSERT_EQ(CLOSE(file), 0);
  ASSERT_EQ(OPEN(file), 0) << ERROR();
  EXPECT_EQ(walk(), expected);
}

TEST_F(EngineFileTest, DynamicIndexIsBuiltFromAComponentTextAndDeletedAtClose) {
  // The customer declaration with an INDEX of no declared components after its two keys.
  static KeyDescriptor number_key = CUS_CUSNOKEY, name_key = CUS_CUSNAMEKEY;
  static KeyDescriptor index = {"DYN:BYCITY", 10, nullptr, kKeyIndex | kKeyDuplicates, 0, nullptr};
  static KeyDescriptor* const keys[] = {&number_key, &name_key, &index};
  number_key.control_block = name_key.control_block = index.control_block = nullptr;
  index.flags = kKeyIndex | kKeyDuplicates;
  FileDescriptor file = CUS_FILE;
  file.name = "DYN";
  file.name_length = 3;
  file.key_count = 3;
  file.key_table = keys;
  file.control_block = nullptr;
  struct Closer {
    FileDescriptor& f;
    ~Closer() { CLOSE(f); }
  } closer{file};
  ASSERT_EQ(CREATE(file), 0) << ERROR();
  ASSERT_EQ(OPEN(file), 0) << ERROR();
  struct Row {
    int32_t number;
    const char* name;
    const char* city;
  } rows[] = {{1, "b", "Oslo"}, {2, "a", "Bergen"}, {3, "c", "Oslo"}, {4, "a", "Oslo"}};
  for (const Row& r : rows) {
    fill_customer(r.number, r.name);
    CUS.CITY = r.city;
    ASSERT_EQ(ADD(file), 0) << ERROR();
  }
  EXPECT_EQ(BUILD(index, "CUS:CITY,NOSUCH"), 76);
  reset_temp_counter();
  ASSERT_EQ(BUILD(index, "city, name"), 0) << ERROR();
  EXPECT_TRUE(exists("TEMP0001.$$$"));
  ASSERT_EQ(SET(index), 0);
  std::vector<int32_t> order;
  while (NEXT(file) == 0) order.push_back(POINTER(file));
  EXPECT_EQ(order, (std::vector<int32_t>{2, 4, 1, 3}));  // Bergen a; Oslo a, b, c
  EXPECT_EQ(RECORDS(index), 4);
  ASSERT_EQ(CLOSE(file), 0);
  EXPECT_FALSE(exists("TEMP0001.$$$"));
}

}  // namespace
}  // namespace tolveca::testing
