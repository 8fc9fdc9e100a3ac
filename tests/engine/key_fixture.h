// Fixture of the key file tests: a fresh directory per test and key control blocks over a small
// field table, without a data file.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/key_check.h"
#include "engine/key_file.h"
#include "values/texts.h"

namespace tolveca::testing {

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolveca-keys-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    reset_text_tables();
  }
  void TearDown() override {
    for (auto& k : blocks_) key_file_close(*k);
    blocks_.clear();
    reset_text_tables();
    set_key_sort_run_entries(0);
    std::filesystem::current_path(old_dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static FieldTableEntry field(uint8_t type, uint16_t offset, uint16_t size, std::string name = "") {
    FieldTableEntry f;
    f.type = type;
    f.offset = offset;
    f.size = size;
    f.name = std::move(name);
    return f;
  }

  // A control block for a key over `fields` (every field one component, in order), with its
  // key file `name` in the test directory, created and empty.
  KeyControlBlock& make_key(const std::vector<FieldTableEntry>& fields, uint16_t flags,
                            const std::string& name = "T.K01", int mode = 0x22, bool create = true) {
    blocks_.push_back(std::make_unique<KeyControlBlock>());
    KeyControlBlock& k = *blocks_.back();
    std::vector<int16_t> comps;
    for (size_t i = 0; i < fields.size(); ++i) comps.push_back(int16_t(i + 1));
    EXPECT_EQ(resolve_key_components(fields, comps, k), 0);
    k.declared_type = key_type_for_flags(flags);
    k.open_mode = mode;
    k.path = dir_ + "/" + name;
    k.name = "T:KEY";
    key_layout(k);
    if (create) {
      EXPECT_EQ(key_file_create(k), 0);
    }
    return k;
  }

  // An entry of a key whose bytes are given directly.
  static std::vector<uint8_t> entry(uint32_t record, const std::string& key_bytes) {
    std::vector<uint8_t> e(4 + key_bytes.size());
    put_u32(e.data(), record);
    std::memcpy(e.data() + 4, key_bytes.data(), key_bytes.size());
    return e;
  }

  // Every entry in key order, walking the leaves with the sequence primitives.
  static std::vector<std::vector<uint8_t>> walk(KeyControlBlock& k) {
    std::vector<std::vector<uint8_t>> out;
    uint32_t page;
    uint16_t index;
    int r = key_end_position(k, false, &page, &index);
    std::vector<uint8_t> e(k.header.entry_size);
    while (r == 0) {
      EXPECT_EQ(key_entry_at_position(k, page, index, e.data()), 0);
      out.push_back(e);
      r = key_neighbour_position(k, 1, &page, &index);
    }
    EXPECT_EQ(r, 33);
    return out;
  }

  static void expect_sound(const KeyControlBlock& k) {
    KeyCheckReport report;
    ASSERT_EQ(check_key_file(k, &report), 0);
    for (const std::string& p : report.problems) ADD_FAILURE() << p;
  }

  std::string bytes(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_bytes(const std::string& name, const std::string& data) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::trunc) << data;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  std::filesystem::path old_dir_;
  std::vector<std::unique_ptr<KeyControlBlock>> blocks_;
};

}  // namespace tolveca::testing
