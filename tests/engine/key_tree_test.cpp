// The key B-tree on its own: layout bytes, encodings, random insert/delete against a plain sort,
// the free page list, open checks and damaged pages.
#include <random>
#include <set>

#include "tests/engine/key_fixture.h"

namespace tolveca::testing {
namespace {

// The number is written as two base-36 digits after K or I: 35 is the last single digit, giving
// 0Z, 36 carries to 10, and 71 = 1 * 36 + 35 gives 1Z.
TEST(KeyNames, ExtensionsAreBase36) {
  struct Case {
    bool index;
    int number;
    const char* ext;
  } cases[] = {{false, 1, ".K01"}, {false, 9, ".K09"}, {false, 10, ".K0A"}, {false, 35, ".K0Z"},
               {false, 36, ".K10"}, {true, 2, ".I02"}, {true, 71, ".I1Z"}};
  for (const Case& c : cases) EXPECT_EQ(key_file_extension(c.index, c.number), c.ext) << c.number;
}

TEST_F(KeyFileTest, TempNamesCountForTheRunAndPassOverExistingFiles) {
  reset_temp_counter();
  // TEMP0002 exists before the counter reaches it, so the second call must pass over it and take
  // number 3 instead of opening or overwriting the file.
  write_bytes("TEMP0002.$$$", "x");
  std::string a, b;
  platform::DosHandle ha, hb;
  ASSERT_EQ(create_temp_file(dir_, &a, &ha), platform::DosError::kOk);
  ASSERT_EQ(create_temp_file(dir_, &b, &hb), platform::DosError::kOk);
  platform::dos_close(ha);
  platform::dos_close(hb);
  EXPECT_EQ(a, dir_ + "/TEMP0001.$$$");
  EXPECT_EQ(b, dir_ + "/TEMP0003.$$$");
  // Four digits hold nothing above 9999, so the next call has no name left to try and must give an
  // error instead of wrapping round.
  reset_temp_counter(9999);
  EXPECT_EQ(create_temp_file(dir_, &a, &ha), platform::DosError::kTooManyOpenFiles);
  // The counter outlives the test and the fixture does not reset it; left at its end, it would
  // make later temp files in the same process fail.
  reset_temp_counter();
}

// A LONG key: three entries, header and page 1 byte for byte.
TEST_F(KeyFileTest, HeaderAndPageLayoutOfASmallKey) {
  // The file is one 512-byte header block followed by page 1, the empty root, so page p starts at
  // byte p * 512.
  KeyControlBlock& k = make_key({field(kFieldLong, 0, 4)}, kKeyDuplicates | kKeyNoCase);
  std::string empty = bytes("T.K01");
  ASSERT_EQ(empty.size(), 1024u);
  const uint8_t want_empty[35] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x70, 62, 1, 8, 0, 1, 0};
  EXPECT_EQ(empty.substr(0, 35), std::string(reinterpret_cast<const char*>(want_empty), 35));
  EXPECT_EQ(empty.substr(35), std::string(1024 - 35, '\0'));

  // Records 1, 2 and 3 get their values out of order, so the page below must list the records as
  // 2, 3, 1; an insert that merely appended would show up.
  int32_t values[] = {1, -1, 0};
  uint32_t record = 0;
  for (int32_t v : values) {
    uint8_t rec[4], e[8];
    std::memcpy(rec, &v, 4);
    make_key_entry(k, rec, ++record, e);
    ASSERT_EQ(key_insert(k, e), 0);
  }
  // The file is read while the key is still open: without deferral, each insert must have reached
  // the file by the time it returns.
  std::string b = bytes("T.K01");
  ASSERT_EQ(b.size(), 1024u);
  // entries 3, last entry in key order is record 1 (value 1), first is record 2 (value -1).
  const uint8_t want_header[35] = {1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                                   0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x70, 62, 1, 8, 0, 1, 0};
  EXPECT_EQ(b.substr(0, 35), std::string(reinterpret_cast<const char*>(want_header), 35));
  // A page starts with its count, the right link at offset 1 and the left link at offset 5;
  // entries start at 13. An entry is the record number, low byte first, then the key bytes. A LONG
  // is stored high byte first with its sign bit flipped, so -1 (FFFFFFFF) becomes 7FFFFFFF and
  // sorts below 0 as 80000000.
  const uint8_t want_page[13 + 24] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      2, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF,   // -1
                                      3, 0, 0, 0, 0x80, 0x00, 0x00, 0x00,   // 0
                                      1, 0, 0, 0, 0x80, 0x00, 0x00, 0x01};  // 1
  EXPECT_EQ(b.substr(512, sizeof want_page), std::string(reinterpret_cast<const char*>(want_page), sizeof want_page));
  EXPECT_EQ(b.substr(512 + sizeof want_page), std::string(512 - sizeof want_page, '\0'));
}

// Encoded bytes of each type must order as the values do.
TEST_F(KeyFileTest, EncodingsOrderAsTheValues) {
  // Encodes one value as a single-component key in memory, with no key file. The result of
  // make_key_entry is ignored on purpose: it is false for null values such as 0, yet the key bytes
  // are still filled in and compared here.
  auto encoded = [&](uint8_t type, uint16_t size, const void* value, uint16_t flags = 0) {
    KeyControlBlock k;
    std::vector<FieldTableEntry> fields{field(type, 0, size)};
    int16_t one = 1;
    EXPECT_EQ(resolve_key_components(fields, std::span<const int16_t>(&one, 1), k), 0);
    // The declared type carries the NOCASE flag to make_key_entry, so it has to be set before the
    // entry is made.
    k.declared_type = key_type_for_flags(flags);
    std::vector<uint8_t> e(4 + k.key_length);
    make_key_entry(k, static_cast<const uint8_t*>(value), 1, e.data());
    // The four record number bytes are dropped. Comparing std::string treats bytes as unsigned,
    // which is the order the encoding must produce.
    return std::string(e.begin() + 4, e.end());
  };
  int16_t shorts[] = {-32768, -2, -1, 0, 1, 300, 32767};
  // The values are listed in ascending order, so checking each neighbouring pair is enough to
  // prove the order of the whole list.
  for (size_t i = 1; i < std::size(shorts); ++i)
    EXPECT_LT(encoded(kFieldShort, 2, &shorts[i - 1]), encoded(kFieldShort, 2, &shorts[i])) << shorts[i];
  int32_t longs[] = {INT32_MIN, -65536, -1, 0, 1, 256, INT32_MAX};
  for (size_t i = 1; i < std::size(longs); ++i)
    EXPECT_LT(encoded(kFieldLong, 4, &longs[i - 1]), encoded(kFieldLong, 4, &longs[i])) << longs[i];
  double reals[] = {-1e300, -2.5, -0.5, 0.0, 0.25, 1.0, 3e10};
  for (size_t i = 1; i < std::size(reals); ++i)
    EXPECT_LT(encoded(kFieldReal, 8, &reals[i - 1]), encoded(kFieldReal, 8, &reals[i])) << reals[i];
  // DECIMAL size 3: -99999, -12, -1, 0, 1, 12, 99999 as packed bytes.
  const uint8_t decimals[][3] = {{0x89, 0x99, 0x99}, {0x80, 0x00, 0x12}, {0x80, 0x00, 0x01}, {0, 0, 0},
                                 {0x00, 0x00, 0x01}, {0x00, 0x00, 0x12}, {0x09, 0x99, 0x99}};
  // The raw packed bytes would not sort correctly: 80 00 01 (-1) is above 09 99 99 (99999), and
  // among negatives a larger magnitude must come first. The encoding has to correct both.
  for (size_t i = 1; i < std::size(decimals); ++i)
    EXPECT_LT(encoded(kFieldDecimal, 3, decimals[i - 1]), encoded(kFieldDecimal, 3, decimals[i])) << i;
  // NOCASE upper-cases through the case tables; without it the bytes stand.
  EXPECT_EQ(encoded(kFieldString, 5, "smith", kKeyNoCase), "SMITH");
  EXPECT_EQ(encoded(kFieldString, 5, "smith"), "smith");
  // The new pairs replace the case table rather than extend it: z is not listed, so it stays lower
  // case below. TearDown restores the default tables.
  set_case_pairs("ABC\x8E", "abc\x84");
  EXPECT_EQ(encoded(kFieldString, 4, "a\x84zb", kKeyNoCase), "A\x8Ez"
                                                                "B");
}

TEST_F(KeyFileTest, OptionalNullValuesAreRecognised) {
  KeyControlBlock k;
  // The fields lie end to end in a 17-byte record, at offsets 0, 4, 7 and 9; an entry needs 4 + 17
  // = 21 bytes.
  std::vector<FieldTableEntry> fields{field(kFieldLong, 0, 4), field(kFieldString, 4, 3),
                                      field(kFieldDecimal, 7, 2), field(kFieldReal, 9, 8)};
  int16_t comps[] = {1, 2, 3, 4};
  ASSERT_EQ(resolve_key_components(fields, comps, k), 0);
  uint8_t rec[17] = {0, 0, 0, 0, ' ', ' ', ' ', 0x80, 0x00};  // DECIMAL -0 is null too
  std::memset(rec + 9, 0, 8);
  uint8_t e[21];
  // False means that every component is null; one non-null component is enough to make it true, as
  // the next two cases show.
  EXPECT_FALSE(make_key_entry(k, rec, 1, e));
  rec[5] = 'x';
  EXPECT_TRUE(make_key_entry(k, rec, 1, e));
  // The text goes back to blanks so that the DECIMAL, now 80 01 or -1, is the only component that
  // is not null.
  rec[5] = ' ';
  rec[8] = 0x01;
  EXPECT_TRUE(make_key_entry(k, rec, 1, e));
}

TEST_F(KeyFileTest, ResolveRefusesBadComponentsAndLongKeys) {
  KeyControlBlock k;
  std::vector<FieldTableEntry> fields{field(kFieldString, 0, 200), field(kFieldString, 200, 50)};
  // Component numbers count from 1, so with two fields 3 is the first number out of range.
  int16_t bad[] = {3};
  EXPECT_EQ(resolve_key_components(fields, bad, k), 75);
  // Each field is accepted by number, but together they make a key of 200 + 50 = 250 bytes, which
  // is refused as too long. A negative number picks the same field as its positive one, with the
  // same length.
  int16_t both[] = {1, -2};
  EXPECT_EQ(resolve_key_components(fields, both, k), 88);
  int16_t neg[] = {-2};
  EXPECT_EQ(resolve_key_components(fields, neg, k), 0);
  EXPECT_EQ(k.key_length, 50);
}

// Random inserts and deletes, with many duplicate keys, against a plain sort of the entries; the
// checker walks every page along the way. Two shapes: a long key (4 entries a page, deep tree)
// and a LONG key (62 a page).
TEST_F(KeyFileTest, RandomInsertsAndDeletesKeepKeyOrderAndInvariants) {
  // With 13 bytes of page header, (512 - 13) / 124 gives 4 entries a page for the long key and 499
  // / 8 gives 62 for the short one.
  struct Shape {
    uint16_t size;
    int operations;
    int values;
  } shapes[] = {{120, 3000, 300}, {4, 6000, 2000}};
  std::mt19937 rng(12345);
  int shape_no = 0;
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.size);
    KeyControlBlock& k = make_key({field(kFieldString, 0, s.size)}, kKeyDuplicates,
                                  "T.K0" + std::to_string(++shape_no));
    std::vector<std::vector<uint8_t>> model;
    uint32_t next_record = 1;
    auto less = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
      return compare_key_entries(k, a.data(), b.data()) < 0;
    };
    for (int op = 0; op < s.operations; ++op) {
      // Inserts outweigh removals, so the tree grows by about a fifth of the operations while
      // pages still split and empty. An empty model forces an insert, which also keeps the modulo
      // for the victim away from zero.
      bool insert = model.empty() || rng() % 100 < 60;
      if (insert) {
        std::string key(s.size, ' ');
        unsigned v = rng() % s.values;
        // The value is spread over octal digits, lowest first: 299 is octal 453 and gives the
        // characters 3, 5, 4, 0. Neighbouring values therefore land far apart in key order.
        for (int d = 0; d < 4; ++d) key[d] = char(0x30 + (v >> (d * 3) & 7));
        key.back() = char(rng() % 3);  // bytes beyond the first four vary a little
        auto e = entry(next_record++, key);
        ASSERT_EQ(key_insert(k, e.data()), 0) << op;
        model.push_back(e);
      } else {
        size_t victim = rng() % model.size();
        // Removal takes the whole entry, since among equal keys only the record number tells which
        // one has to go.
        ASSERT_EQ(key_remove(k, model[victim].data()), 0) << op;
        model.erase(model.begin() + long(victim));
      }
      if (op % 500 == 499) {
        expect_sound(k);
        // A fatal assertion inside expect_sound returns only from that helper, so the test has to
        // stop itself here.
        ASSERT_FALSE(HasFailure()) << "after operation " << op;
      }
    }
    // The model stays unsorted until now because victims are picked from it at random; equal keys
    // fall into record number order through compare_key_entries.
    std::sort(model.begin(), model.end(), less);
    EXPECT_EQ(walk(k), model);
    EXPECT_EQ(k.header.entries, model.size());
    if (s.size == 120) {
      EXPECT_GE(k.header.depth, 4);
    }
    expect_sound(k);
    // Emptying the key leaves a sound empty tree of depth 1 and puts every page on the free list.
    std::shuffle(model.begin(), model.end(), rng);
    // The shuffled order empties pages all over the tree, not just at one end.
    for (auto& e : model) ASSERT_EQ(key_remove(k, e.data()), 0);
    EXPECT_EQ(k.header.entries, 0u);
    EXPECT_EQ(k.header.depth, 1);
    KeyCheckReport report;
    ASSERT_EQ(check_key_file(k, &report), 0);
    EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems[0]);
    // One page stays in use as the empty root, so the free list must account for all the others up
    // to the highest page.
    EXPECT_EQ(report.free_pages, k.header.highest_page - 1);
  }
}

// The same inserts and removals give the same file byte for byte whether each change is written
// at once (pages cached or read from the file each time) or changed in place in the cache while
// deferred and written later.
TEST_F(KeyFileTest, DeferredAndSharedChangesWriteTheSameFileAsWriteThrough) {
  for (uint16_t size : {uint16_t(120), uint16_t(4)}) {
    SCOPED_TRACE(size);
    const std::string tag = std::to_string(size);
    KeyControlBlock& through = make_key({field(kFieldString, 0, size)}, kKeyDuplicates, "A" + tag + ".K01");
    KeyControlBlock& deferred = make_key({field(kFieldString, 0, size)}, kKeyDuplicates, "B" + tag + ".K01");
    KeyControlBlock& shared = make_key({field(kFieldString, 0, size)}, kKeyDuplicates, "C" + tag + ".K01", 0x42);
    // These two checks make sure that the open modes really select the paths to be compared;
    // otherwise three equal files would prove little.
    ASSERT_TRUE(deferred.cache_pages);
    ASSERT_TRUE(shared.shared);
    deferred.deferred = true;
    std::mt19937 rng(777 + size);
    std::vector<std::vector<uint8_t>> live;
    uint32_t next_record = 1;
    for (int op = 0; op < 4000; ++op) {
      if (live.empty() || rng() % 100 < 65) {
        std::string key(size, ' ');
        unsigned v = rng() % 1500;
        for (int d = 0; d < 4; ++d) key[d] = char(0x30 + (v >> (d * 3) & 7));
        live.push_back(entry(next_record++, key));
        // All three keys get the same entry in the same order, because splits and page numbers
        // depend on the history of changes, not only on the final contents.
        for (KeyControlBlock* k : {&through, &deferred, &shared}) {
          // The refresh also runs on the deferred key while it holds unwritten changes, and must
          // not discard them.
          ASSERT_EQ(key_refresh(*k), 0);
          ASSERT_EQ(key_insert(*k, live.back().data()), 0) << op;
        }
      } else {
        size_t victim = rng() % live.size();
        for (KeyControlBlock* k : {&through, &deferred, &shared}) {
          ASSERT_EQ(key_refresh(*k), 0);
          ASSERT_EQ(key_remove(*k, live[victim].data()), 0) << op;
        }
        live.erase(live.begin() + long(victim));
      }
      if (op % 1000 == 999) {
        // The deferred file lags behind its cache until this call, so it has to come before the
        // bytes are compared. The last round, at operation 3999, compares the final state.
        ASSERT_EQ(key_write_deferred(deferred), 0);
        ASSERT_EQ(bytes("B" + tag + ".K01"), bytes("A" + tag + ".K01")) << "after operation " << op;
        ASSERT_EQ(bytes("C" + tag + ".K01"), bytes("A" + tag + ".K01")) << "after operation " << op;
        expect_sound(deferred);
      }
    }
    EXPECT_EQ(walk(deferred), walk(through));
    EXPECT_EQ(deferred.header.depth, through.header.depth);
  }
}

TEST_F(KeyFileTest, AnEmptiedPageGoesOnTheFreeListAndTheNextSplitReusesIt) {
  KeyControlBlock& k = make_key({field(kFieldString, 0, 120)}, 0);  // 4 entries a page
  auto key_of = [](int v) {
    std::string s(120, ' ');
    // snprintf ends the four digits with a zero byte at index 4, which the next line turns back
    // into a blank. Zero padding makes text order equal number order.
    std::snprintf(s.data(), 5, "%04d", v);
    s[4] = ' ';
    return s;
  };
  for (int v = 0; v < 16; ++v) ASSERT_EQ(key_insert(k, entry(uint32_t(v + 1), key_of(v * 10)).data()), 0);
  expect_sound(k);
  uint32_t highest = k.header.highest_page;
  // Empty the leaf that holds the first entries.
  uint32_t first_leaf;
  uint16_t index;
  ASSERT_EQ(key_end_position(k, false, &first_leaf, &index), 0);
  std::vector<uint8_t> page(kPageSize);
  // The page is copied out before anything is removed, as each removal changes the stored page and
  // would shift the entries still to be read.
  ASSERT_EQ(key_read_page(k, first_leaf, page.data()), 0);
  int n = page_count(page.data());
  std::vector<std::vector<uint8_t>> victims;
  for (int j = 0; j < n; ++j)
    victims.emplace_back(page.begin() + 13 + j * 124, page.begin() + 13 + (j + 1) * 124);
  for (auto& v : victims) ASSERT_EQ(key_remove(k, v.data()), 0);
  // The list was empty before, so the emptied leaf becomes its head.
  EXPECT_EQ(k.header.free_list, first_leaf);
  std::string file = bytes("T.K01");
  EXPECT_EQ(uint8_t(file[first_leaf * 512]), 0);  // free page: count 0
  expect_sound(k);
  // Fill until a split happens: the freed page is taken before the file grows.
  for (int v = 0; k.header.free_list != 0 && v < 50; ++v)
    ASSERT_EQ(key_insert(k, entry(uint32_t(100 + v), key_of(500 + v)).data()), 0);
  // The new keys start at 0500, above the old maximum of 0150, so they fill the right end until a
  // split needs a page. The loop stops at that insert, before further splits can grow the file.
  EXPECT_EQ(k.header.free_list, 0u);
  EXPECT_EQ(k.header.highest_page, highest);
  expect_sound(k);
}

TEST_F(KeyFileTest, SearchWithRecordNumbersInARunOfDuplicates) {
  KeyControlBlock& k = make_key({field(kFieldString, 0, 120)}, kKeyDuplicates);
  std::string same(120, 'D');
  uint32_t records[] = {9, 3, 27, 12, 5, 40, 8, 31, 2, 17};  // spans several leaves
  for (uint32_t r : records) ASSERT_EQ(key_insert(k, entry(r, same).data()), 0);
  // Returns the outcome and the record number of the entry found. Past the end there is no entry
  // to read, so 0 stands in for the record.
  auto at = [&](uint32_t record, bool exact) {
    KeySearch found;
    uint32_t page;
    uint16_t index;
    EXPECT_EQ(key_search(k, reinterpret_cast<const uint8_t*>(same.data()), record, exact, &found, &page, &index), 0);
    std::vector<uint8_t> e(124);
    if (found == KeySearch::kPastEnd) return std::pair<KeySearch, uint32_t>(found, 0);
    EXPECT_EQ(key_entry_at_position(k, page, index, e.data()), 0);
    return std::pair<KeySearch, uint32_t>(found, get_u32(e.data()));
  };
  // Record 0 asks for the start of the run and counts as found. A record that is absent, such as
  // 13, gives the next higher one as kBefore, or, with exact set, falls back to the first entry of
  // the run.
  EXPECT_EQ(at(0, false), std::make_pair(KeySearch::kFound, 2u));
  EXPECT_EQ(at(12, false), std::make_pair(KeySearch::kFound, 12u));
  EXPECT_EQ(at(13, false), std::make_pair(KeySearch::kBefore, 17u));
  EXPECT_EQ(at(13, true), std::make_pair(KeySearch::kFound, 2u));
  EXPECT_EQ(at(41, false).first, KeySearch::kPastEnd);
  uint32_t position = 0;
  // Rank and nth entry are inverses and count from 1: record 27 is eighth, and entry 8 gives 27
  // back. With ten entries, 0 and 11 are just outside the range.
  ASSERT_EQ(key_entry_rank(k, entry(27, same).data(), &position), 0);
  EXPECT_EQ(position, 8u);  // 2 3 5 8 9 12 17 27
  std::vector<uint8_t> e(124);
  ASSERT_EQ(key_nth_entry(k, 8, e.data()), 0);
  EXPECT_EQ(get_u32(e.data()), 27u);
  EXPECT_EQ(key_nth_entry(k, 11, e.data()), 35);
  EXPECT_EQ(key_nth_entry(k, 0, e.data()), 35);
}

TEST_F(KeyFileTest, CollatingSequenceOrdersKeysByRank) {
  // A sequence that puts 'B' before 'A'.
  std::string seq;
  for (int c = 32; c <= 254; ++c)
    if (c != 127) seq.push_back(char(c));
  std::swap(seq[size_t('A' - 32)], seq[size_t('B' - 32)]);
  // The sequence must be in force before the first insert, since it decides where each entry is
  // placed.
  ASSERT_TRUE(set_collating_sequence(seq));
  KeyControlBlock& k = make_key({field(kFieldString, 0, 3)}, 0);
  ASSERT_EQ(key_insert(k, entry(1, "AAA").data()), 0);
  ASSERT_EQ(key_insert(k, entry(2, "BBB").data()), 0);
  ASSERT_EQ(key_insert(k, entry(3, "CCC").data()), 0);
  auto all = walk(k);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(get_u32(all[0].data()), 2u);
  EXPECT_EQ(get_u32(all[1].data()), 1u);
  EXPECT_EQ(get_u32(all[2].data()), 3u);
}

TEST_F(KeyFileTest, OpenChecksTheFileAgainstTheDeclaration) {
  std::vector<FieldTableEntry> fields{field(kFieldLong, 0, 4)};
  KeyControlBlock& made = make_key(fields, kKeyOptional);
  // Closing first means the bytes saved below as the good file are complete and no handle is open
  // while the cases rewrite it.
  key_file_close(made);
  struct Case {
    const char* what;
    uint16_t flags;
    std::function<void()> damage;
    int code;
  } cases[] = {
      {"sound", kKeyOptional, [] {}, 0},
      {"duplicates declared", kKeyOptional | kKeyDuplicates, [] {}, 38},
      {"optional dropped", 0, [] {}, 38},
      {"nocase added", kKeyOptional | kKeyNoCase, [] {}, 38},
      {"missing file", kKeyOptional, [&] { std::filesystem::remove(dir_ + "/T.K01"); }, 46},
      {"short header", kKeyOptional, [&] { write_bytes("T.K01", std::string(20, '\0')); }, 46},
      {"no root page", kKeyOptional, [&] { write_bytes("T.K01", bytes("T.K01").substr(0, 600)); }, 46},
  };
  std::string good = bytes("T.K01");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes("T.K01", good);
    c.damage();
    // The file is not created here, as that would replace the damaged one. A declaration that
    // disagrees with the file gives 38; a file that is missing or too short gives 46. At 600 bytes
    // the header block is whole but page 1 is cut.
    KeyControlBlock& k = make_key(fields, c.flags, "T.K01", 0x22, false);
    EXPECT_EQ(key_file_open(k), c.code);
    // TearDown closes this block again, so key_file_close has to accept one that is already closed
    // or was never opened successfully.
    key_file_close(k);
  }
}

// A cut file, a loop in a leaf chain and a bad entry count give 46 and never hang.
TEST_F(KeyFileTest, DamagedPagesGive46) {
  std::vector<FieldTableEntry> fields{field(kFieldString, 0, 120)};
  KeyControlBlock& k = make_key(fields, kKeyDuplicates);
  std::string key(120, 'K');
  for (uint32_t r = 1; r <= 40; ++r) {
    // Twenty first letters for forty records give every key twice, and at four entries a page the
    // leaves form a chain of at least ten.
    key[0] = char('A' + r % 20);
    ASSERT_EQ(key_insert(k, entry(r, key).data()), 0);
  }
  key_file_close(k);
  std::string good = bytes("T.K01");
  uint32_t last_leaf = get_u32(reinterpret_cast<const uint8_t*>(good.data()) + 12);
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
  } cases[] = {
      {"cut file", [](std::string b) { return b.substr(0, b.size() - 700); }},
      {"loop in the leaf chain",
       [&](std::string b) {
         // The last leaf points right back to the leftmost leaf.
         uint32_t p = last_leaf;
         for (;;) {
           // Offset 5 holds the left link and 0 ends the chain, so p stops at the leftmost leaf.
           uint32_t left = get_u32(reinterpret_cast<const uint8_t*>(b.data()) + p * 512 + 5);
           if (left == 0) break;
           p = left;
         }
         put_u32(reinterpret_cast<uint8_t*>(b.data()) + last_leaf * 512 + 1, p);
         return b;
       }},
      {"entry count too big", [&](std::string b) {
         b[last_leaf * 512] = char(200);
         return b;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes("T.K01", c.damage(good));
    KeyControlBlock& d = make_key(fields, kKeyDuplicates, "T.K01", 0x42, false);  // shared: no cache
    // Opening succeeds in spite of the damage, so it is left to the reads below to notice it.
    ASSERT_EQ(key_file_open(d), 0);
    // This key sorts after all stored ones, so the search goes down the right edge to the last
    // leaf, where the damage is.
    std::string beyond(120, 'z');
    KeySearch found;
    uint32_t page;
    uint16_t index;
    int r = key_search(d, reinterpret_cast<const uint8_t*>(beyond.data()), 0, false, &found, &page, &index);
    int walked = 0;
    if (r == 0) {
      r = key_end_position(d, false, &page, &index);
      // The limit turns an unnoticed loop into a failed check, as r would still be 0, instead of a
      // test that never ends.
      while (r == 0 && walked < 100000) {
        r = key_neighbour_position(d, 1, &page, &index);
        ++walked;
      }
    }
    EXPECT_EQ(r, 46);
    KeyCheckReport report;
    // Unlike the reads above, the checker returns 0 for a damaged tree and lists what it finds in
    // the report.
    ASSERT_EQ(check_key_file(d, &report), 0);
    EXPECT_FALSE(report.ok());
    key_file_close(d);
  }
}

}  // namespace
}  // namespace tolveca::testing
