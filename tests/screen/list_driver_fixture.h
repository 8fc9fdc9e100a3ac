// Fixture of the list driver tests: a small keyed file of our own in a fresh directory, a window
// with a ten-row list (two fixed lines, eight record lines) and two buttons, and a procedure loop
// that answers the driver's requests the way the browses do.
//
// The file LST holds { NO LONG, NAME STRING(10) } with the unique key LST:NOKEY on NO. Records are
// written in a scrambled order, so that key order differs from record order, and each line of the
// display queue starts with the record's number, so that a page can be read back as numbers and
// checked against a plain sort of the keys.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/dictionary/declaration.h"
#include "engine/errors.h"
#include "engine/queue.h"
#include "engine/statements.h"
#include "screen/list_driver.h"
#include "tests/screen/accept_fixture.h"

namespace tolveca::test {

#pragma pack(push, 1)
struct LstRecord {
  int32_t NO;
  char NAME[10];
};
#pragma pack(pop)

inline constexpr std::array<FieldDecl, 2> kLstFields{{
    {"LST:NO", TypeCode::Long},
    {"LST:NAME", TypeCode::String, 10},
}};
inline constexpr auto kLstDeclaration = group_declaration<kLstFields>();
inline constexpr int16_t kLstNoComponent[] = {1};

// The display queue's entries: one STRING(30) line.
inline constexpr uint8_t kLineDeclaration[] = {uint8_t(TypeCode::String), 30, 0, 0};

// One list procedure's data: its file, key, record buffer and display queue.
struct ListData {
  LstRecord record{};
  KeyDescriptor key{"LST:NOKEY", 9, nullptr, 0, 1, kLstNoComponent};
  KeyDescriptor* keys[1] = {&key};
  FileDescriptor file{};
  char line[30];
  QueueDescriptor display{};

  explicit ListData(const char* name) {
    file.name = name;
    file.name_length = int16_t(std::strlen(name));
    file.attributes = kFileMayBeCreated | kFileReclaim;
    file.key_count = 1;
    file.record_length = sizeof(LstRecord);
    file.record_declaration = std::span<const uint8_t>(kLstDeclaration.data(), kLstDeclaration.size());
    file.key_table = keys;
    file.record_buffer = &record;
    std::memset(line, ' ', sizeof line);
    display.entry_buffer = line;
    display.entry_declaration = std::span<const uint8_t>(kLineDeclaration, sizeof kLineDeclaration);
    display.entry_size = sizeof line;
  }
  ~ListData() {
    CLOSE(file);
    FREE(display);
  }
  ListData(const ListData&) = delete;
  ListData& operator=(const ListData&) = delete;

  void set(int32_t no) {
    record.NO = no;
    char name[16];
    std::snprintf(name, sizeof name, "n%d", no);
    std::memset(record.NAME, ' ', sizeof record.NAME);
    std::memcpy(record.NAME, name, std::min(std::strlen(name), sizeof record.NAME));
  }
  void add_line(std::string_view text) {
    std::memset(line, ' ', sizeof line);
    std::memcpy(line, text.data(), std::min(text.size(), sizeof line));
    ADD(display);
  }
};

// Record numbers of a file of n records: 10, 20, ..., 10n, stored in a scrambled order.
inline std::vector<int32_t> scrambled_numbers(int n) {
  std::vector<int32_t> v;
  v.reserve(size_t(n));
  for (int i = 0; i < n; ++i) v.push_back(int32_t((int64_t(i) * 7919 % n + 1) * 10));
  return v;
}

class ListDriverTest : public AcceptTest {
 protected:
  void SetUp() override {
    AcceptTest::SetUp();
    char tmpl[] = "/tmp/tolveca-list-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    clear_error();
    list_driver_initialise();
  }
  void TearDown() override {
    list_driver_initialise();
    data_.clear();
    AcceptTest::TearDown();
    std::filesystem::current_path(old_dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A list procedure's data over the file `name`, holding `numbers` (written by APPEND, the key
  // built afterwards, so that large files are quick to make).
  ListData& make_file(const char* name, const std::vector<int32_t>& numbers) {
    data_.push_back(std::make_unique<ListData>(name));
    ListData& d = *data_.back();
    EXPECT_EQ(CREATE(d.file), 0) << ERROR();
    EXPECT_EQ(OPEN(d.file), 0) << ERROR();
    STREAM(d.file);  // no commit after every write: the test's files need not survive a crash
    for (int32_t no : numbers) {
      d.set(no);
      EXPECT_EQ(APPEND(d.file), 0) << ERROR();
      record_of_[no] = uint32_t(POINTER(d.file));
    }
    EXPECT_EQ(BUILD(d.file), 0) << ERROR();
    return d;
  }

  // The browse window: the list (field 1) at window row 2, 10 rows of 30 columns, two fixed lines;
  // then the buttons Insert (field 2) and Exit (field 3).
  ScreenObject* open_window(ListData& d, uint8_t top = 1) {
    ScreenBuilder s;
    s.screen(14, 40).position(top, 1).field_mode().colour(7);
    s.at(2, 2).list(10, 30, kFieldAutoLeave).colour(21).colour(22).fixed_entries(2).list_queue(d.display, 0, 30);
    s.at(13, 2).button("&Insert");
    s.at(13, 12).button("&Exit");
    return open(s);
  }

  // Starts a list on field 1 of the current window, with the browses' two fixed lines.
  void start(ListData& d, ListOptions options = {}, uint8_t reverse = 0) {
    d.add_line("Number  Name");
    d.add_line("");
    list_start(1, 0, options);
    list_set_direction(reverse);
    SELECT(1);
  }

  // The procedure's answers. Returns the first request that needs the test (EVENT, TOGGLE, EMPTY,
  // 7); every other request is answered here and counted in `requests_`.
  uint8_t run(ListData& d, uint8_t reverse = 0) {
    for (int guard = 0; guard < 10000000; ++guard) {
      uint8_t r = list_step(d.file, d.display, d.key);
      ++requests_[r];
      switch (r) {
        case list_request::kFillLine: format(d); break;
        case list_request::kFilter:
          if (filter_ && !filter_(d.record.NO)) GET(d.file, 0);
          break;
        case list_request::kGoFirst:
        case list_request::kGoLast: {
          bool low = (r == list_request::kGoFirst) == (reverse == 0);
          d.record.NO = low ? INT32_MIN : INT32_MAX;
          if (low) SET(d.key, d.key);
          else SET(d.key, d.key, INT32_MAX);
          break;
        }
        default: return r;
      }
    }
    ADD_FAILURE() << "the driver never waited";
    return 0;
  }

  // The procedure's line for the record in the buffer: its number, then its name.
  static void format(ListData& d) {
    char text[31];
    std::snprintf(text, sizeof text, "%8d %.10s", d.record.NO, d.record.NAME);
    std::memset(d.line, ' ', sizeof d.line);
    std::memcpy(d.line, text, std::strlen(text));
  }

  // The record lines of the page, as the numbers at their start.
  static std::vector<int32_t> page(ListData& d) {
    std::vector<int32_t> out;
    std::string keep(d.line, sizeof d.line);
    for (uint32_t i = 3; i <= d.display.count; ++i) {
      EXPECT_EQ(GET(d.display, uint16_t(i)), 0);
      out.push_back(int32_t(std::atoi(std::string(d.line, sizeof d.line).c_str())));
    }
    std::memcpy(d.line, keep.data(), keep.size());
    return out;
  }
  // The key value (LONG, stored most significant byte first with the sign bit inverted) and the
  // record number that each stored position of the first `lines` record lines holds.
  static std::vector<std::pair<int32_t, uint32_t>> stored(int lines) {
    std::vector<std::pair<int32_t, uint32_t>> out;
    for (int i = 1; i <= lines; ++i) {
      std::string p = list_line_position(i);
      uint32_t record = 0, value = 0;
      if (p.size() >= 8) {
        std::memcpy(&record, p.data(), 4);
        for (int b = 4; b < 8; ++b) value = value << 8 | uint8_t(p[size_t(b)]);
      }
      out.emplace_back(int32_t(value ^ 0x80000000u), record);
    }
    return out;
  }
  // Checks that the page shows sorted[from .. from + count) and that every stored position names
  // the key value and the record of its line.
  void expect_page(ListData& d, const std::vector<int32_t>& sorted, size_t from, size_t count = 8) {
    ASSERT_LE(from + count, sorted.size());
    std::vector<int32_t> want(sorted.begin() + long(from), sorted.begin() + long(from + count));
    std::vector<int32_t> got = page(d);
    EXPECT_EQ(got, want);
    auto positions = stored(int(got.size()));
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(positions[i].first, got[i]) << "line " << i + 1;
      EXPECT_EQ(positions[i].second, record_of_[got[i]]) << "line " << i + 1;
    }
    EXPECT_EQ(list_line_position(int(got.size()) + 1), "");
  }

  int highlighted() { return CHOICE(1) - 2; }

  std::string dir_;
  std::filesystem::path old_dir_;
  std::vector<std::unique_ptr<ListData>> data_;
  std::function<bool(int32_t)> filter_;
  std::map<uint8_t, int> requests_;
  std::map<int32_t, uint32_t> record_of_;  // key value -> record number
};

}  // namespace tolveca::test
