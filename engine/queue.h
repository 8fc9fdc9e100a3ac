// In-memory queues: lists of entries that copy to and from an entry buffer.
//
// Every operation takes the queue's descriptor (engine/descriptors.h) and first clears a pending error
// (engine/errors.h); failures are posted there and returned. Entries are numbered from 1 in list order.
// ADD stores the first stored-length bytes of the buffer: the entry size, less the trailing blanks of
// the last field when that field is a STRING. GET copies the stored bytes back and fills the rest of
// the buffer with blanks. A failed operation leaves the buffer unchanged.
//
// Codes: 30 Entry Not Found (GET by a position that is 0 or above the count, GET by key fields
// without an equal entry, PUT or DELETE without a current entry), 75 Invalid Field Type Descriptor (a
// key-field list that names no usable field or a field the entry does not have), 8 Insufficient
// Memory (an allocation that fails, or an ADD that would make entry 65536).
//
// Key-field lists such as "-_Long, _Date": names separated by commas or white space, each optionally
// preceded by "+" (ascending, the default) or "-" (descending), matched against the member names of
// the entry declaration without regard to the case of a-z; only the first 16 names take part.
//
// Entries live in chunks of fixed-size slots, found through a directory that keeps each chunk's
// first position, so that insertion or deletion moves the entries of one chunk only; after three
// reads in a row a position index takes a position to its slot in one load. An entry takes its
// stored bytes (a long last STRING's held part in an allocation of its own), so that memory per
// entry stays within what one allocation of the stored length would cost (engine/queue_store.cpp
// describes the layout).
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <cstring>
#include <vector>

#include "engine/descriptors.h"
#include "engine/errors.h"
#include "values/byte_copy.h"
#include "values/type_code.h"

namespace tolveca {

inline constexpr uint32_t kQueueMaxEntries = 65535;  // an ADD that would make one more posts 8
inline constexpr int kQueueMaxKeyFields = 16;

// One member of the entry declaration, in declaration order, depth first: a GROUP member gives an
// entry for the group and then for its own members; a dimensioned member is one entry whose size is
// the element's size times the dimension (its type is the element's).
struct QueueField {
  TypeCode type = TypeCode::Long;
  uint16_t offset = 0;
  uint16_t size = 0;
  bool dimensioned = false;
  std::string_view name;                   // the member's name as declared
  std::span<const uint8_t> declaration;    // the member's own type descriptor
};

// FREE: removes all entries and the control block; the queue is as compiled again. Never fails.
void FREE(QueueDescriptor& queue);
// RECORDS: the number of entries (clears a pending error).
uint32_t RECORDS(QueueDescriptor& queue);
// ADD: appends a copy of the buffer.
int ADD(QueueDescriptor& queue);
// ADD at a position: the new entry takes that position; 0 or a position above the count appends.
int ADD(QueueDescriptor& queue, uint16_t position);
// ADD in the order of the key fields, after every entry equal to the buffer on them.
int ADD(QueueDescriptor& queue, std::string_view key_fields);
// GET by position (inline below: the usual read of a list costs no call).
inline int GET(QueueDescriptor& queue, uint16_t position);
// GET of the first entry equal to the buffer on the key fields (the queue in their order).
int GET(QueueDescriptor& queue, std::string_view key_fields);
// PUT: rewrites the current entry from the buffer, at the same position.
int PUT(QueueDescriptor& queue);
// Rewrites entry `position` (from 1) from the buffer, which then becomes the current entry: GET of
// that position followed by PUT, without the copy into the buffer. 30 outside 1 to the count.
inline int queue_put_at(QueueDescriptor& queue, uint32_t position);
// DELETE: removes the current entry; afterwards there is none.
int DELETE(QueueDescriptor& queue);
// DELETE by position: removes that entry without copying it to the buffer, which stays as it was
// (a GET of the position then DELETE, less the copy); 30 when there is none; afterwards there is no
// current entry.
int DELETE(QueueDescriptor& queue, uint16_t position);

// The current entry's position (from 1), 0 when there is none.
uint32_t queue_current_position(const QueueDescriptor& queue);
// The field table built at the queue's first use (empty while the queue has no control block).
std::span<const QueueField> queue_fields(const QueueDescriptor& queue);
// Bytes stored for entry `position` (from 1); 0 for a position that does not exist.
uint32_t queue_stored_length(const QueueDescriptor& queue, uint32_t position);

// The queues that hold a control block, in the order of their first use, for the run time's status
// windows (entry size and number of entries are in each descriptor).
std::vector<const QueueDescriptor*> active_queues();

#ifdef TOLVECA_TEST_SEAMS
// Test seam (test builds only): the next `count` allocations of the queue operations succeed and
// the one after fails (as when memory runs out); a negative count turns failures off.
void queue_fail_allocation_after(long count);
#endif

// ---- GET by position, inline ---------------------------------------------------------------------

// The position index over packed chunks has one element per 1 << kQueueIndexShift positions (or per
// chunk where chunks are shorter); every queue whose reads take the usual path has chunks at least
// that long, so that GET finds the element by a constant shift.
inline constexpr uint32_t kQueueIndexShift = 8;

// The front of every queue's control block (engine/queue_internal.h holds the rest): what GET by position
// and the rewrite by position read on their usual path, in one cache line.
struct QueueReadPath {
  // The count while GET by position takes the usual path (the position index in place over packed
  // chunks, windows of 1 << kQueueIndexShift positions, entries of 4 to 32 bytes held in their
  // slots); ~0 (no count) otherwise.
  uint32_t direct_count = ~0u;
  uint32_t current_at = 0;  // the current entry's position (from 1); 0 when there is none
  // The position index over packed chunks: per window of 1 << index_shift positions, where the
  // bytes of position p lie less p slots (every window lies in one chunk).
  uintptr_t* origin = nullptr;
  uintptr_t slot_size = 0;
  uint32_t index_shift = 0;
  uint32_t copy_tail = 0;  // the entry size less 8, which tells the cases of the copy apart
  uint32_t entry_size = 0;
  uint8_t held_at = 0;   // where the entry's bytes start in a whole or inline slot
  int32_t tail_offset = -1;  // trailing blanks from here to the entry's end are not stored (last STRING)
  // The count while a rewrite by position may take the usual path as well (the index in place over
  // packed chunks, the entry held in its slot, no key order to keep); ~0 otherwise.
  uint32_t direct_put_count = ~0u;
};

namespace queue_detail {
// An inline slot's stored length after a rewrite by position on the usual path: not counted yet.
// An inline slot holds the whole buffer, so the length is counted from the slot itself when asked
// for (and a length that really is this value counts to the same).
inline constexpr uint16_t kLengthNotCounted = 0xFFFF;

// GET by position, every case.
int get_at(QueueDescriptor& queue, uint16_t position);
// queue_put_at, every case.
int put_at(QueueDescriptor& queue, uint32_t position);

// The stored length of the entry in `buffer`: `size`, less the trailing blanks from `tail` on (a
// last STRING; none when tail is negative).
inline uint32_t stored_length(const void* buffer, uint32_t size, int32_t tail) {
  const uint8_t* b = static_cast<const uint8_t*>(buffer);
  uint32_t len = size;
  if (tail < 0) return len;
  const uint32_t stop = uint32_t(tail);
  // Whole words of blanks first: long blank-padded entries (256-character key positions) are
  // mostly padding.
  constexpr uint64_t kEightBlanks = 0x2020202020202020ull;
  for (uint64_t w[4]; len >= stop + 32; len -= 32) {
    std::memcpy(w, b + len - 32, 32);
    if ((w[0] ^ kEightBlanks) | (w[1] ^ kEightBlanks) | (w[2] ^ kEightBlanks) | (w[3] ^ kEightBlanks)) break;
  }
  for (uint64_t w; len >= stop + 8; len -= 8) {
    std::memcpy(&w, b + len - 8, 8);
    // The word's last bytes are its high ones: its trailing blanks are the leading zero bytes of
    // the difference from eight blanks.
    if (uint64_t x = w ^ kEightBlanks; x != 0) return len - uint32_t(__builtin_clzll(x) >> 3);
  }
  while (len > stop && b[len - 1] == ' ') --len;
  return len;
}

// Where the bytes of the entry at `pos` (from 0) lie, through the position index over packed chunks.
inline uint8_t* indexed_entry(const QueueReadPath* r, uintptr_t pos) {
  return reinterpret_cast<uint8_t*>(r->origin[pos >> r->index_shift] + pos * r->slot_size);
}
// The same on GET's usual path, where the windows are known to be 1 << kQueueIndexShift long.
inline uint8_t* direct_entry(const QueueReadPath* r, uintptr_t pos) {
  return reinterpret_cast<uint8_t*>(r->origin[pos >> kQueueIndexShift] + pos * r->slot_size);
}

}  // namespace queue_detail

inline int GET(QueueDescriptor& queue, uint16_t position) {
  // The usual read: a clear error state, the index in place, an entry held in its slot. A pending
  // error, or a count that disagrees with the block (the long way stops the program), is one test:
  // any bit of the error word or of the difference of the counts.
  if (queue.control_block != nullptr) {
    auto* r = reinterpret_cast<QueueReadPath*>(queue.control_block);
    const uintptr_t pos = uint32_t(position) - 1u;  // position 0 wraps above every count
    if (((queue.count ^ r->direct_count) | error_word(error_state())) == 0 && pos < r->direct_count) [[likely]] {
      copy_4_to_32_tail(queue.entry_buffer, queue_detail::direct_entry(r, pos), r->copy_tail);
      r->current_at = position;
      return 0;
    }
  }
  return queue_detail::get_at(queue, position);
}

// ---- rewrite by position, inline ----------------------------------------------------------------

inline int queue_put_at(QueueDescriptor& queue, uint32_t position) {
  // The usual rewrite of a list's line: a clear error state, the index in place, the entry held in
  // its slot and no order to keep; the slot is written in place (an inline slot: its stored length
  // marked as not yet counted, then the whole buffer; the length is counted from the slot when it is
  // first asked for).
  if (queue.control_block != nullptr) {
    auto* r = reinterpret_cast<QueueReadPath*>(queue.control_block);
    const uint32_t count = queue.count;
    const uint32_t pos = position - 1u;
    if (count == r->direct_put_count && pos < count && !error_posted(error_state())) {
      uint8_t* bytes = queue_detail::indexed_entry(r, pos);
      if (r->held_at != 0) {
        const uint16_t n = queue_detail::kLengthNotCounted;
        std::memcpy(bytes - r->held_at, &n, 2);
      }
      copy_short(bytes, queue.entry_buffer, r->entry_size);
      r->current_at = position;
      return 0;
    }
  }
  return queue_detail::put_at(queue, position);
}

}  // namespace tolveca
