// The engine's state of an open file (FileControlBlock) and the stored data file header.
//
// A FileControlBlock is allocated zero-filled at OPEN or CREATE, hung on the file descriptor's
// control_block and freed at CLOSE; while it does not hang there (an OPEN or CREATE under way, a
// CLOSE) one owner in data_file.cpp closes its files and frees it on every way out. The data layer
// (data_file.cpp and the files of data_file_internal.h), the key layer (key_layer.cpp, over the tree
// of key_tree.cpp) and the dispatcher (file_driver.cpp) all read it; the data layer owns the header
// image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/descriptors.h"
#include "engine/file_read_path.h"
#include "platform/dos_file.h"

namespace tolveca {

// Data file header, 85 bytes, little-endian, as stored (before scrambling).
struct __attribute__((packed)) DataHeader {
  char signature[2];          // "Q5"
  uint16_t file_flags;        // kHeader* bits
  uint8_t key_count;          // stored keys
  uint32_t records;           // highest record number ever allocated, deleted ones included
  uint32_t deleted;           // deleted records
  uint16_t field_count;       // field descriptors
  uint16_t picture_count;
  uint16_t array_count;
  uint16_t record_size;       // record length + 5
  uint32_t first_record;      // offset of record 1
  uint32_t highest;           // highest record number in use
  uint32_t lowest;            // lowest record number in use
  uint32_t deleted_head;      // first record of the deleted chain, 0 when empty
  char record_name[12];       // 12 blanks
  char memo_name[12];         // memo name without its prefix, blank-padded
  char file_prefix[3];        // NUL-padded
  char field_prefix[3];       // NUL-padded; zero when moved to file_prefix
  uint16_t memo_size;
  uint16_t reserved1;         // shared files: the change count (data_sharing.cpp), else 0
  uint32_t reserved2;         // nonzero: treated as LOCKed by another program (a transaction)
  uint32_t write_time;        // TIME value of the last header write
  uint32_t write_date;        // DATE value (day number) of the last header write
  uint16_t check;             // header check value of an OWNER file, 0 otherwise
};
static_assert(sizeof(DataHeader) == 85);

inline constexpr size_t kHeaderSize = 85;
inline constexpr size_t kFieldDescriptorSize = 27;
inline constexpr size_t kKeyDescriptorSize = 19;
inline constexpr size_t kKeyComponentSize = 6;
inline constexpr size_t kPrefixSize = 5;
inline constexpr size_t kPageSize = 512;

// Header file flags.
inline constexpr uint16_t kHeaderLocked = 0x0001;
inline constexpr uint16_t kHeaderOwner = 0x0002;
inline constexpr uint16_t kHeaderEncrypt = 0x0004;
inline constexpr uint16_t kHeaderMemo = 0x0008;
inline constexpr uint16_t kHeaderReclaim = 0x0020;
// Set while an operation changes records, keys and counts in several writes (data_change.cpp, "The
// change window"); found set by OPEN, it means the program doing it was stopped part way, and the
// file must be repaired by BUILD. Code that does not know the bit ignores it.
inline constexpr uint16_t kHeaderChanging = 0x0040;
inline constexpr uint16_t kHeaderCreated = 0x0080;

// Record status bits (byte 0 of the prefix).
inline constexpr uint8_t kRecordAdded = 0x01;
inline constexpr uint8_t kRecordPut = 0x04;
inline constexpr uint8_t kRecordDeleted = 0x10;
inline constexpr uint8_t kRecordHeld = 0x40;

// Field types of the data file's field and key descriptors (the engine's own codes).
inline constexpr uint8_t kFieldLong = 1;
inline constexpr uint8_t kFieldReal = 2;
inline constexpr uint8_t kFieldString = 3;
inline constexpr uint8_t kFieldPicture = 4;  // STRING with a picture
inline constexpr uint8_t kFieldByte = 5;
inline constexpr uint8_t kFieldShort = 6;
inline constexpr uint8_t kFieldGroup = 7;
inline constexpr uint8_t kFieldDecimal = 8;

// FileControlBlock::state bits.
// kStateCurrent (0x0001, a current record exists) is in engine/file_read_path.h.
inline constexpr uint16_t kStateFromHighest = 0x0002;  // next sequential read starts at the highest record
inline constexpr uint16_t kStateFromLowest = 0x0004;   // ... at the lowest record
inline constexpr uint16_t kStateSkipForward = 0x0008;
inline constexpr uint16_t kStateSkipBackward = 0x0010;
inline constexpr uint16_t kStateCommit = 0x0020;       // commit after every write
inline constexpr uint16_t kStateHoldArmed = 0x0040;    // a hold is armed for the next read
inline constexpr uint16_t kStateLocked = 0x0080;       // LOCKed by this program
inline constexpr uint16_t kStateHeld = 0x0100;         // current record held by this program
inline constexpr uint16_t kStateShared = 0x0200;       // opened deny-none
inline constexpr uint16_t kStateReadOnly = 0x0400;
inline constexpr uint16_t kStateBeginning = 0x1000;    // beginning of the sequence reached
inline constexpr uint16_t kStateEnd = 0x2000;          // end of the sequence reached
inline constexpr uint16_t kStateLogout = 0x4000;       // takes part in a LOGOUT transaction

// What a read answering from the caches without the header lock gives where it would have to read
// the file (data_sharing.cpp, "Reads from the caches"); never posted: the read runs again under the
// header lock.
inline constexpr int kNeedsHeaderLock = -2;
// Set while such a read runs (one thread runs the engine): the block cache and the key pages then
// give needs_header_lock() instead of reading, which notes the miss for the bracket's end.
inline bool g_answer_from_caches = false;
inline bool g_caches_missed = false;
inline int needs_header_lock() {
  g_caches_missed = true;
  return kNeedsHeaderLock;
}

// FileControlBlock::more bits.
inline constexpr uint16_t kMoreNoMemo = 0x0001;
inline constexpr uint16_t kMoreMemoRead = 0x0002;

// One entry of the field table, built at OPEN by walking the record declaration depth first: every
// member of the declaration in order, GROUP members included (their members follow them). The
// field number of a key component is the index of its entry + 1.
inline constexpr uint8_t kFieldIsGroup = 0x01;
inline constexpr uint8_t kFieldIsArray = 0x02;   // dimensioned, or inside a dimensioned group
struct FieldTableEntry {
  uint8_t type = 0;            // kField* code (kFieldGroup for a GROUP)
  uint16_t offset = 0;         // in the record
  uint16_t size = 0;           // bytes (a dimensioned field: all its elements)
  uint8_t places = 0;          // DECIMAL places
  uint8_t flags = 0;           // kFieldIs* bits
  std::string name;            // as declared, e.g. "IVY:ITEM_NO"
  std::string picture;         // STRING with a picture: the picture text
  const uint8_t* declaration = nullptr;  // the member's own type descriptor
  // Dimensioned fields: the element counts and distances, outermost first.
  uint16_t own_dimensions = 0;
  std::vector<std::pair<uint16_t, uint16_t>> dimensions;
};

// The front (FileReadPath: state, last_opcode, record_number) is what POINTER(file) reads inline.
struct FileDriverTable;

struct FileControlBlock : FileReadPath {
  // The driver the file was opened through (engine/file_operations.h); null: the record files.
  const FileDriverTable* driver = nullptr;
  DataHeader header{};            // image of the data file header (descrambled)
  uint16_t more = 0;              // kMore* bits
  uint8_t prefix[kPrefixSize]{};  // the current record's prefix
  platform::DosHandle handle = platform::kNoHandle;
  uint16_t scramble_key = 0;      // derived from the owner password
  uint16_t field_count = 0;       // entries of fields
  std::vector<FieldTableEntry> fields;
  std::string path;               // full host path of the data file (its name cut to 8.3)
  std::string reported_path;      // the path as built, name not cut: what NAME(file) reports
  int open_mode = 0;              // DOS access and sharing mode of the data file
  MemoControlBlock* memo = nullptr;  // the memo file of a file with a memo (memo_file.h)

  // Sequence state.
  uint16_t set_opcode = 0;        // opcode of the last SET form, 0 when none
  int32_t hold_wait = -1;         // wait units, -1 without limit
  int16_t order_key = -1;         // key number giving the order: 0 record order, -1 no SET yet
  int16_t start_key = -1;         // key number giving the start: 0 none, -1 no SET yet
  uint32_t sequence_position = 0; // record number a record-order sequence stands at
  uint32_t key_position = 0;      // key position of the last entry read
  bool sequence_started = false;  // a NEXT/PREVIOUS has run since the SET

  // A write failed inside a change window: the files may be out of step, the header on disk keeps
  // kHeaderChanging, and every further change is refused with 46 until BUILD has repaired them.
  bool broken = false;
  // The change window stays open over a run of ADD, PUT and DELETE (see data_change.cpp): the mark
  // is on disk and each change writes the header once, with the mark kept, until CLOSE, FLUSH or
  // an operation that needs the window closed.
  bool window_open = false;
  // A bulk window (BULK, data_change.cpp): ADDs append beyond the counted records and the header on
  // disk keeps the counts from before the window, with the mark committed, until the window closes.
  bool bulk = false;
  // The commit journal beside the data file (data_journal.cpp): its handle once a change made it,
  // the bytes of the sets written since the last checkpoint, the next set's number.
  platform::DosHandle journal = platform::kNoHandle;
  uint64_t journal_end = 0;
  uint32_t journal_sequence = 1;
  // The sets themselves (what the journal holds), and whether a write in place of one of them
  // failed: the checkpoint then writes them all again before it empties the journal.
  std::vector<uint8_t> journal_sets;
  bool journal_unapplied = false;

  // Shared files: the record whose hold lock this open has (0 none), and the current record's data
  // as read or last written, against which PUT and DELETE tell a change by another program (89).
  uint32_t hold_lock = 0;
  std::vector<uint8_t> read_image;

  // Header lock nesting (shared files): the lock is taken at depth 0 -> 1, released at 1 -> 0.
  // A bracket that only reads takes it shared (header_lock_shared) and writes nothing.
  int header_lock_depth = 0;
  bool header_lock_shared = false;
  // A shared open that may write keeps its block and key page caches from one bracket to the
  // next while the header is as it last saw it (data_sharing.cpp, "Caches of a shared file"):
  // seen_header and the steady-clock time (ns) just before it was read or written.
  bool shared_cache = false;
  bool header_seen = false;
  DataHeader seen_header{};
  int64_t seen_at = 0;
  // A bracket that answers from the caches without the header lock (header_unheld); one that met
  // something not cached sets take_header_lock, and the next bracket takes the lock.
  bool header_unheld = false;
  bool take_header_lock = false;
  // LOCK with a wait: tick count at which the waiting ends with 32 (0 when no LOCK wait runs).
  bool lock_wait_running = false;
  uint32_t lock_wait_deadline = 0;

  uint8_t page[kPageSize]{};      // work page
};

}  // namespace tolveca
