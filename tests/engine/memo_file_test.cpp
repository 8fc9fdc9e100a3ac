// Memo files: the stored blocks, reading and writing through the dispatcher, the free block list,
// PACK's rewrite and the codes of a missing, short or damaged memo file.
#include <string>

#include "tests/engine/memo_fixture.h"

namespace tolveca::testing {
namespace {

TEST_F(MemoTest, CreateWritesTheHeaderAndAnEmptyMemoFile) {
  ASSERT_EQ(CREATE(NOTES_FILE), 0) << ERROR();
  EXPECT_EQ(bytes("NOTES.MEM"), std::string("M3\0\0\0\0", 6));
  DataHeader h = header("NOTES.DAT");
  EXPECT_TRUE(h.file_flags & kHeaderMemo);
  EXPECT_EQ(h.memo_size, 600);
  EXPECT_EQ(std::string(h.memo_name, 12), "TEXT        ");
  ASSERT_EQ(OPEN(NOTES_FILE), 0) << ERROR();
  EXPECT_EQ(memo_text(NOTES_MEMO), std::string(600, ' '));  // the buffer starts blank
}

// Block counts and stored bytes for memos around the 252-byte block text.
TEST_F(MemoTest, MemoLengthsAndTheirBlockChains) {
  ASSERT_EQ(CREATE(NOTES_FILE), 0);
  ASSERT_EQ(OPEN(NOTES_FILE), 0);
  struct Case {
    const char* what;
    std::string text;
    size_t blocks;
  } cases[] = {
      {"empty", "", 0},
      {"all blanks", std::string(40, ' '), 0},
      {"one character", "x", 1},
      {"exactly one block", std::string(252, 'a'), 1},
      {"one more than a block", std::string(252, 'b') + "c", 2},
      {"trailing blanks cut", std::string(252, 'd') + "   ", 1},
      {"the whole memo size", std::string(600, 'e'), 3},
  };
  int32_t no = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = blocks_in(bytes("NOTES.MEM"));
    ASSERT_EQ(add_note(++no, c.what, c.text), 0) << ERROR();
    std::string mem = bytes("NOTES.MEM"), dat = bytes("NOTES.DAT");
    EXPECT_EQ(blocks_in(mem), before + c.blocks);
    uint32_t link = link_of(dat, POINTER(NOTES_FILE));
    if (c.blocks == 0) {
      EXPECT_EQ(link, 0u);
    } else {
      // The chain runs through the appended blocks in order; the last is padded with blanks.
      EXPECT_EQ(link, before + 1);
      std::string stored;
      for (uint32_t b = link, n = 0; b != 0; b = block_next(mem, b), ++n) {
        ASSERT_LT(n, c.blocks);
        stored += block_text(mem, b);
      }
      EXPECT_EQ(stored.size(), c.blocks * 252);
      EXPECT_EQ(stored, padded(c.text, c.blocks * 252).substr(0, c.blocks * 252));
    }
    // Reading it back through GET gives the memo padded to its size.
    set_memo(NOTES_MEMO, "garbage");
    ASSERT_EQ(GET(NOTES_FILE, no), 0) << ERROR();
    EXPECT_EQ(memo_text(NOTES_MEMO), padded(c.text, 600));
  }
}

TEST_F(MemoTest, FreedBlocksAreReusedAndUnchangedMemosAreNotRewritten) {
  ASSERT_EQ(CREATE(NOTES_FILE), 0);
  ASSERT_EQ(OPEN(NOTES_FILE), 0);
  ASSERT_EQ(add_note(1, "one", std::string(600, '1')), 0);  // blocks 1-3
  ASSERT_EQ(add_note(2, "two", "second"), 0);               // block 4
  std::string mem = bytes("NOTES.MEM");

  // PUT that changes only the record leaves the memo file alone.
  ASSERT_EQ(GET(NOTES_FILE, 1), 0);
  NOTES.MARK_UP = 7;
  ASSERT_EQ(PUT(NOTES_FILE), 0) << ERROR();
  EXPECT_EQ(bytes("NOTES.MEM"), mem);

  // A memo shrunk to one block keeps its first block and frees the tail (blocks 2 and 3).
  set_memo(NOTES_MEMO, "short now");
  ASSERT_EQ(PUT(NOTES_FILE), 0);
  mem = bytes("NOTES.MEM");
  EXPECT_EQ(link_of(bytes("NOTES.DAT"), 1), 1u);
  EXPECT_EQ(block_next(mem, 1), 0u);
  EXPECT_EQ(u32(mem, 2), 2u);          // free list: 2 -> 3
  EXPECT_EQ(block_next(mem, 2), 3u);
  EXPECT_EQ(block_next(mem, 3), 0u);

  // A memo that becomes all blanks gets link 0 and its block goes to the head of the free list.
  ASSERT_EQ(GET(NOTES_FILE, 2), 0);
  set_memo(NOTES_MEMO, "");
  ASSERT_EQ(PUT(NOTES_FILE), 0);
  mem = bytes("NOTES.MEM");
  EXPECT_EQ(link_of(bytes("NOTES.DAT"), 2), 0u);
  EXPECT_EQ(u32(mem, 2), 4u);
  EXPECT_EQ(block_next(mem, 4), 2u);

  // The next memo written takes free blocks (4, then 2) instead of growing the file.
  size_t size = mem.size();
  ASSERT_EQ(add_note(3, "three", std::string(300, '3')), 0);
  mem = bytes("NOTES.MEM");
  EXPECT_EQ(mem.size(), size);
  EXPECT_EQ(link_of(bytes("NOTES.DAT"), 3), 4u);
  EXPECT_EQ(block_next(mem, 4), 2u);
  EXPECT_EQ(u32(mem, 2), 3u);

  // DELETE frees the record's chain; RECLAIM's ADD of a record without memo leaves it free.
  ASSERT_EQ(GET(NOTES_FILE, 3), 0);
  ASSERT_EQ(DELETE(NOTES_FILE), 0) << ERROR();
  mem = bytes("NOTES.MEM");
  EXPECT_EQ(u32(mem, 2), 4u);
  EXPECT_EQ(block_next(mem, 2), 3u);  // the chain's last block now leads to the old free list
  ASSERT_EQ(GET(NOTES_FILE, 1), 0);
  EXPECT_EQ(memo_text(NOTES_MEMO), padded("short now", 600));
}

TEST_F(MemoTest, NomemoLeavesTheBufferAndPutLeavesTheMemo) {
  ASSERT_EQ(CREATE(NOTES_FILE), 0);
  ASSERT_EQ(OPEN(NOTES_FILE), 0);
  ASSERT_EQ(add_note(1, "one", "first memo"), 0);
  ASSERT_EQ(add_note(2, "two", "second memo"), 0);
  NOMEMO(NOTES_FILE);
  ASSERT_EQ(GET(NOTES_FILE, 1), 0);
  EXPECT_EQ(memo_text(NOTES_MEMO), padded("second memo", 600));
  // The memo was not read, so PUT does not write the buffer into record 1's memo.
  std::string mem = bytes("NOTES.MEM");
  ASSERT_EQ(PUT(NOTES_FILE), 0);
  EXPECT_EQ(bytes("NOTES.MEM"), mem);
  // NOMEMO holds for one read only.
  ASSERT_EQ(GET(NOTES_FILE, 1), 0);
  EXPECT_EQ(memo_text(NOTES_MEMO), padded("first memo", 600));
}

TEST_F(MemoTest, BinaryMemosKeepNulBytesTextMemosShowThemAsBlanks) {
  ASSERT_EQ(CREATE(BLOBS_FILE), 0);
  ASSERT_EQ(OPEN(BLOBS_FILE), 0);
  std::string blob("\x01\0\0\x02 \0x", 7);
  BLOBS = IvyRecord{};
  std::memset(BLOBS_MEMO.buffer, 0, BLOBS_MEMO.size);
  std::memcpy(BLOBS_MEMO.buffer, blob.data(), blob.size());
  ASSERT_EQ(ADD(BLOBS_FILE), 0) << ERROR();
  std::memset(BLOBS_MEMO.buffer, 'z', BLOBS_MEMO.size);
  ASSERT_EQ(GET(BLOBS_FILE, 1), 0);
  EXPECT_EQ(memo_text(BLOBS_MEMO), padded(blob, 300));  // trailing NULs were cut, then blank-padded

  ASSERT_EQ(CREATE(NOTES_FILE), 0);
  ASSERT_EQ(OPEN(NOTES_FILE), 0);
  ASSERT_EQ(add_note(1, "nul", std::string("a\0b", 3)), 0);
  ASSERT_EQ(GET(NOTES_FILE, 1), 0);
  EXPECT_EQ(memo_text(NOTES_MEMO), padded("a b", 600));
}

TEST_F(MemoTest, PackRewritesTheMemoFileAndEmptyCutsIt) {
  ASSERT_EQ(CREATE(NOTES_FILE), 0);
  ASSERT_EQ(OPEN(NOTES_FILE), 0);
  ASSERT_EQ(add_note(1, "one", std::string(400, '1')), 0);
  ASSERT_EQ(add_note(2, "two", "two"), 0);
  ASSERT_EQ(add_note(3, "three", std::string(260, '3')), 0);
  ASSERT_EQ(GET(NOTES_FILE, 1), 0);
  ASSERT_EQ(DELETE(NOTES_FILE), 0);
  ASSERT_EQ(PACK(NOTES_FILE), 0) << ERROR();
  EXPECT_FALSE(exists("NOTES.M00"));
  std::string mem = bytes("NOTES.MEM");
  EXPECT_EQ(blocks_in(mem), 3u);  // "two" and the two blocks of "333..."
  EXPECT_EQ(u32(mem, 2), 0u);
  ASSERT_EQ(RECORDS(NOTES_FILE), 2);
  ASSERT_EQ(GET(NOTES_FILE, 1), 0);
  EXPECT_EQ(NOTES.ITEM_NO, 2);
  EXPECT_EQ(memo_text(NOTES_MEMO), padded("two", 600));
  ASSERT_EQ(GET(NOTES_FILE, 2), 0);
  EXPECT_EQ(memo_text(NOTES_MEMO), padded(std::string(260, '3'), 600));

  ASSERT_EQ(EMPTY(NOTES_FILE), 0) << ERROR();
  EXPECT_EQ(bytes("NOTES.MEM"), std::string("M3\0\0\0\0", 6));
  ASSERT_EQ(add_note(9, "again", "x"), 0);
  EXPECT_EQ(link_of(bytes("NOTES.DAT"), 1), 1u);
}

// A missing, short or damaged memo file gives the memo codes, never a crash.
TEST_F(MemoTest, MissingShortAndDamagedMemoFiles) {
  ASSERT_EQ(CREATE(NOTES_FILE), 0);
  ASSERT_EQ(OPEN(NOTES_FILE), 0);
  ASSERT_EQ(add_note(1, "one", std::string(500, 'm')), 0);  // blocks 1-2
  ASSERT_EQ(CLOSE(NOTES_FILE), 0);
  const std::string good = bytes("NOTES.MEM");
  struct Case {
    const char* what;
    std::string mem;  // empty: no memo file
    int open_code;
    int get_code;
  } cases[] = {
      {"missing", "", 73, 0},
      {"header cut short", good.substr(0, 3), 57, 0},
      {"wrong signature", "X9" + good.substr(2), 57, 0},
      {"chain cut short in its second block", good.substr(0, 6 + 256 + 100), 0, 57},
      {"chain leaving the file", good.substr(0, 6 + 256), 0, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_ + "/NOTES.MEM");
    if (!c.mem.empty()) write_bytes("NOTES.MEM", c.mem);
    int r = OPEN(NOTES_FILE);
    EXPECT_EQ(r, c.open_code);
    EXPECT_EQ(ERRORCODE(), c.open_code);
    if (r != 0) {
      EXPECT_EQ(NOTES_FILE.control_block, nullptr);
      EXPECT_EQ(NOTES_MEMO.buffer, nullptr);
      continue;
    }
    EXPECT_EQ(GET(NOTES_FILE, 1), c.get_code);
    EXPECT_EQ(ERROR(), "Invalid Memo File");
    EXPECT_EQ(POINTER(NOTES_FILE), 0);
    ASSERT_EQ(CLOSE(NOTES_FILE), 0);
  }
}

// BUILD mends the memo file: a chain that leaves the file, loops or runs into another memo's blocks
// cannot be recovered and its record's memo becomes empty (and is named); the sound chains keep
// their text, and every other block goes onto a free list made anew.
TEST_F(MemoTest, BuildEmptiesTheMemosItCannotRecoverAndKeepsTheRest) {
  make_four_notes();
  damage_four_notes();

  ASSERT_EQ(BUILD(NOTES_FILE), 0) << ERROR();
  EXPECT_EQ(memo_repair_emptied(), (std::vector<uint32_t>{1, 2, 4}));
  ASSERT_EQ(OPEN(NOTES_FILE), 0) << ERROR();
  const std::vector<std::string> expected{"", "", std::string(600, '3'), ""};
  for (uint32_t n = 1; n <= 4; ++n) {
    ASSERT_EQ(GET(NOTES_FILE, n), 0) << n << ": " << ERROR();
    EXPECT_EQ(memo_text(NOTES_MEMO), padded(expected[n - 1], 600)) << n;
  }
  EXPECT_EQ(u32(bytes("NOTES.MEM"), 2), 1u);  // blocks 1-3, 7 and 8 are free, from 1
  ASSERT_EQ(add_note(5, "five", std::string(600, '5')), 0) << ERROR();
  EXPECT_EQ(link_of(bytes("NOTES.DAT"), 5), 1u);
  ASSERT_EQ(GET(NOTES_FILE, 5), 0);
  EXPECT_EQ(memo_text(NOTES_MEMO), std::string(600, '5'));
  ASSERT_EQ(GET(NOTES_FILE, 3), 0);
  EXPECT_EQ(memo_text(NOTES_MEMO), std::string(600, '3'));
  ASSERT_EQ(CLOSE(NOTES_FILE), 0);

  // On a sound memo file BUILD finds nothing to mend and writes nothing into it.
  const std::string sound = bytes("NOTES.MEM");
  ASSERT_EQ(BUILD(NOTES_FILE), 0) << ERROR();
  EXPECT_TRUE(memo_repair_emptied().empty());
  EXPECT_EQ(bytes("NOTES.MEM"), sound);
}

}  // namespace
}  // namespace tolveca::testing
