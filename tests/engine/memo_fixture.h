// Files with a memo for the memo and transaction tests: NOTES (the IVY record layout with two keys
// and a 600-character text memo) and BLOBS (the same with a 300-byte binary memo, no keys used).
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "app/dictionary/records.h"
#include "engine/key_check.h"
#include "engine/key_file.h"
#include "engine/memo_file.h"
#include "engine/transaction.h"
#include "tests/engine/data_file_fixture.h"

namespace tolveca::testing {

inline constexpr std::array<int16_t, 1> kNotesNoComponents{1};    // ITEM_NO
inline constexpr std::array<int16_t, 1> kNotesDescComponents{2};  // DESCRIPTION

inline KeyDescriptor NOTES_NOKEY{"NOT:NOKEY", 9, nullptr, kKeyOptional, 1, kNotesNoComponents.data()};
inline KeyDescriptor NOTES_DESCKEY{"NOT:DESCKEY", 11, nullptr, kKeyDuplicates | kKeyNoCase, 1,
                                   kNotesDescComponents.data()};
inline KeyDescriptor* const NOTES_KEYS[] = {&NOTES_NOKEY, &NOTES_DESCKEY};
// A full 600-character memo needs three stored blocks, since each block holds 252 bytes of text
// and 600 - 2 * 252 leaves 96 for the third.
inline MemoDescriptor NOTES_MEMO{"NOT:TEXT", 8, nullptr, nullptr, 0, 600};
inline MemoDescriptor* const NOTES_MEMOS[] = {&NOTES_MEMO};
inline IvyRecord NOTES{};
// The descriptor is a global shared by every test in the program, so an open file would outlast
// its test if TearDown did not close it.
inline FileDescriptor NOTES_FILE{"NOTES", 5, nullptr, 0, nullptr, 0,
                                 kFileMayBeCreated | kFileReclaim, 2, 1, sizeof(IvyRecord),
                                 std::span<const uint8_t>(decl::IVY), NOTES_KEYS, NOTES_MEMOS, &NOTES,
                                 nullptr};

inline MemoDescriptor BLOBS_MEMO{"BLB:DATA", 8, nullptr, nullptr, kMemoBinary, 300};
inline MemoDescriptor* const BLOBS_MEMOS[] = {&BLOBS_MEMO};
inline IvyRecord BLOBS{};
inline FileDescriptor BLOBS_FILE{"BLOBS", 5, nullptr, 0, nullptr, 0, kFileMayBeCreated | kFileReclaim,
                                 0, 1, sizeof(IvyRecord), std::span<const uint8_t>(decl::IVY),
                                 nullptr, BLOBS_MEMOS, &BLOBS, nullptr};

class MemoTest : public EngineFileTest {
 protected:
  // Both files are closed before the base class tears down. The results are ignored because a test
  // may have closed a file itself or never opened it.
  void TearDown() override {
    CLOSE(NOTES_FILE);
    CLOSE(BLOBS_FILE);
    EngineFileTest::TearDown();
  }

  // Blanks go in first so nothing of the previous memo survives behind a shorter text; text beyond
  // the memo size is cut. The file must be open, as the buffer is null otherwise.
  static void set_memo(MemoDescriptor& memo, const std::string& text) {
    std::memset(memo.buffer, ' ', memo.size);
    std::memcpy(memo.buffer, text.data(), std::min<size_t>(text.size(), memo.size));
  }
  static std::string memo_text(const MemoDescriptor& memo) {
    return std::string(static_cast<const char*>(memo.buffer), memo.size);
  }
  // Also cuts a text longer than size, because resize works both ways.
  static std::string padded(const std::string& text, size_t size) {
    std::string s = text;
    s.resize(size, ' ');
    return s;
  }
  // ADD of a NOTES record with a memo text.
  static int add_note(int32_t item_no, std::string_view description, const std::string& memo) {
    // Starting from a fresh record keeps values of the last GET or ADD out of the new one.
    NOTES = IvyRecord{};
    NOTES.ITEM_NO = item_no;
    NOTES.DESCRIPTION = description;
    set_memo(NOTES_MEMO, memo);
    return ADD(NOTES_FILE);
  }
  // Records count from 1 and the link starts one byte into the record, so record 2 gives
  // first_record + record_size + 1. The file must be open, since the layout comes from its control
  // block.
  static uint32_t link_of(const std::string& dat, uint32_t record) {
    const FileControlBlock& fcb = *NOTES_FILE.control_block;
    return u32(dat, fcb.header.first_record + (record - 1) * fcb.header.record_size + 1);
  }
  // Block n of a memo file's bytes: next field and text.
  static uint32_t block_next(const std::string& mem, uint32_t n) { return u32(mem, 6 + (n - 1) * 256); }
  // Skips the 6-byte header, the earlier 256-byte blocks and this block's 4-byte next field: the
  // text of block 2 starts at 6 + 256 + 4 = 266.
  static std::string block_text(const std::string& mem, uint32_t n) {
    return mem.substr(6 + (n - 1) * 256 + 4, 252);
  }
  // A partial last block is not counted. The bytes must include the 6-byte header, as the
  // subtraction is unsigned.
  static size_t blocks_in(const std::string& mem) { return (mem.size() - 6) / 256; }

  // NOTES with four memos, then closed: record 1 in blocks 1-2, 2 in 3, 3 in 4-6, 4 in 7-8.
  void make_four_notes() {
    ASSERT_EQ(CREATE(NOTES_FILE), 0);
    ASSERT_EQ(OPEN(NOTES_FILE), 0);
    ASSERT_EQ(add_note(1, "one", std::string(300, '1')), 0);
    ASSERT_EQ(add_note(2, "two", "two"), 0);
    ASSERT_EQ(add_note(3, "three", std::string(600, '3')), 0);
    ASSERT_EQ(add_note(4, "four", std::string(260, '4')), 0);
    ASSERT_EQ(CLOSE(NOTES_FILE), 0);
  }
  // Damages the chains of make_four_notes: record 2's leaves the file, record 4's loops, record 1's
  // runs on into record 3's, and the free list starts inside record 3's.
  void damage_four_notes() {
    std::string mem = bytes("NOTES.MEM");
    auto set_u32 = [&](size_t at, uint32_t v) { std::memcpy(&mem[at], &v, 4); };
    set_u32(6 + 2 * 256, 9999);
    set_u32(6 + 7 * 256, 7);
    set_u32(6 + 1 * 256, 4);
    set_u32(2, 5);
    write_bytes("NOTES.MEM", mem);
  }
};

}  // namespace tolveca::testing
