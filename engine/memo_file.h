// Memo files (".MEM"): the one memo a file may declare, kept outside the fixed-length record.
//
// Layout (little-endian):
//   0   2  signature "M3"
//   2   4  first block of the free block list, 0 when empty
//   6   …  blocks of 256 bytes; block n (from 1) starts at 6 + (n - 1) * 256: the next block of the
//          same memo (4, 0 for the last), then 252 bytes of text (the last block padded with
//          blanks; scrambled with the file's key in an ENCRYPT file, each block on its own)
//
// A record's memo is the chain that starts at the block in its link field (prefix bytes 1 to 4);
// link 0 is an empty memo. Freed chains are pushed whole onto the free list; writing a memo reuses
// the record's old chain first, then the free list, then appends blocks.
//
// The data layer calls these with the file open and, for a shared file, the header lock held.
// Results are error codes as the dispatcher posts them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/descriptors.h"
#include "engine/file_control_block.h"
#include "platform/dos_file.h"

namespace tolveca {

inline constexpr size_t kMemoHeaderSize = 6;
inline constexpr size_t kMemoBlockSize = 256;
inline constexpr size_t kMemoBlockText = 252;

struct MemoControlBlock {
  uint8_t header[kMemoHeaderSize]{};  // image of the memo file header
  platform::DosHandle handle = platform::kNoHandle;
  uint32_t first_block = 0;  // first block of the current record's memo as read
  uint32_t check = 0;        // check value of the buffer as read
  std::string path;          // host path of the memo file
};

// The memo descriptor of a file with a memo, null without one.
MemoDescriptor* memo_of(const FileDescriptor& file);

// OPEN: allocates the buffer (blanks) and control block, opens the memo file with the data file's
// mode and reads its header: 73 when it is missing, 57 when its header is short or wrong, DOS errors
// (5 for 19 and above). On failure nothing stays allocated.
[[nodiscard]] int memo_open(FileControlBlock& fcb, FileDescriptor& file);
// CLOSE: closes the memo file and frees buffer and control block.
void memo_close(FileControlBlock& fcb, FileDescriptor& file);
// CREATE: the memo file with the header "M3", an empty free list, cut to 6 bytes.
[[nodiscard]] int memo_create(const std::string& data_path);
// EMPTY: the header rewritten the same way and the file cut to 6 bytes.
[[nodiscard]] int memo_empty(FileControlBlock& fcb, FileDescriptor& file);

// Reads the memo whose chain starts at `link` into the buffer and marks it read. 57 for a chain
// that leaves the file or a block that cannot be read whole; DOS errors.
[[nodiscard]] int memo_read(FileControlBlock& fcb, FileDescriptor& file, uint32_t link);
// Writes the buffer for a record whose chain starts at `old_link` (0: none); *new_link gets the
// record's new link. With `only_if_changed`, a chain whose buffer is unchanged since it was read is
// left alone.
[[nodiscard]] int memo_write(FileControlBlock& fcb, FileDescriptor& file, uint32_t old_link, bool only_if_changed,
               uint32_t* new_link);
// Pushes the chain that starts at `link` onto the free list and writes the header. A chain that
// cannot be walked stops the program.
[[nodiscard]] int memo_free(FileControlBlock& fcb, FileDescriptor& file, uint32_t link);

// BUILD's repair of the memo file. links[n] is the memo link of record n (0 for none and for a
// deleted record). A chain that leaves the file, loops, is longer than the memo size needs, or runs
// into a block that an earlier record's chain holds cannot be recovered: its record's number goes
// into *emptied and links[n] becomes 0 (the caller writes that into the record). Every block that
// no sound chain holds is put on the free list, in ascending order, which mends a damaged free list.
[[nodiscard]] int memo_repair(FileControlBlock& fcb, FileDescriptor& file, std::vector<uint32_t>* links,
                              std::vector<uint32_t>* emptied);
// The records whose memos the last BUILD found damaged and made empty, in ascending order.
const std::vector<uint32_t>& memo_repair_emptied();
// check's look at a memo file (opened read-only, deny-none) for the links of the records in use,
// as memo_repair takes them: a text per damaged chain, per fault of the free list and for blocks
// that are in no memo and not free. 0, 73 without the file, 57 for a bad header, DOS errors.
[[nodiscard]] int memo_check(const std::string& memo_path, size_t memo_size, const std::vector<uint32_t>& links,
                             std::vector<std::string>* problems);

// PACK: copies the memo of chain `link` from the open memo file into the memo file `out` (created
// with memo_create), appending its blocks; *new_link gets the chain's first block there.
[[nodiscard]] int memo_copy_chain(FileControlBlock& fcb, FileDescriptor& file, uint32_t link, platform::DosHandle out,
                    uint32_t* new_link);

}  // namespace tolveca
