// check: verifies a data file and its key files as stored, without changing them.
//
// The data file is read directly (read-only, deny-none) under its header lock, so that no program
// sharing the file changes it while it is looked at; writers take the same lock for every change
// of records and keys. Key files are opened with the key layer's own open and checked page by page
// with the key checker, then entry by entry against the records. The expected header and
// descriptors come from a file that CREATE makes in a scratch directory.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/data_file.h"
#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "engine/key_check.h"
#include "engine/key_file.h"
#include "engine/key_layer.h"
#include "engine/memo_file.h"
#include "engine/statements.h"
#include "app/dictionary/dictionary.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "tools/tolveca-data/data_tool.h"
#include "tools/tolveca-data/database.h"

namespace tolveca::data_tool {

namespace {

using namespace platform;

// Problem lines kept per key before the rest are only counted.
constexpr size_t kProblemsPerKey = 20;

// Maps the tool's type codes to the type bytes of the engine's field table. A code that is not
// listed here gives 0.
uint8_t engine_field_type(TypeCode code) {
  switch (code) {
    case TypeCode::Long: return kFieldLong;
    case TypeCode::Real: return kFieldReal;
    case TypeCode::String: return kFieldString;
    case TypeCode::Byte: return kFieldByte;
    case TypeCode::Short: return kFieldShort;
    case TypeCode::Group: return kFieldGroup;
    case TypeCode::Decimal: return kFieldDecimal;
    default: return 0;
  }
}

// The engine's field table for the key layer, from the tool's view of the declaration.
std::vector<FieldTableEntry> field_table(const std::vector<Field>& fields) {
  // The entries keep the order of the declaration, and offsets count from the start of the record
  // buffer, not of the stored record.
  std::vector<FieldTableEntry> out;
  for (const Field& f : fields) {
    FieldTableEntry e;
    e.type = engine_field_type(f.type.code);
    e.offset = static_cast<uint16_t>(f.offset);
    e.size = static_cast<uint16_t>(f.size);
    e.places = f.type.places;
    e.name = f.name;
    if (f.type.code == TypeCode::Group) e.flags |= kFieldIsGroup;
    out.push_back(e);
  }
  return out;
}

// Gives the last part of the path, for messages; despite its name it adds no quotes.
std::string quoted_path(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Holds the state of one check. check_file fills path, fields, handle, header and length;
// read_records then sets present and records, and check_records sets deleted, which the chain,
// memo and key checks index. Anything put in problems turns the exit code to kExitProblems, while
// notes are only printed.
struct Checker {
  explicit Checker(FileDescriptor& f) : file(f) {}
  FileDescriptor& file;
  std::string path;
  std::vector<Field> fields;
  std::vector<std::string> problems;
  std::vector<std::string> notes;

  DataHeader header{};
  int64_t length = 0;
  // Not closed here: the ScopedDosHandle in check_file owns it.
  DosHandle handle = kNoHandle;
  uint32_t present = 0;           // records wholly in the file (at most header.records)
  std::vector<uint8_t> records;   // the stored records 1..present, record size each
  std::vector<uint8_t> deleted;   // per record number (index n - 1): deleted
  uint32_t live = 0;

  void problem(std::string text) { problems.push_back(std::move(text)); }

  // Record numbers start at 1, so n must lie in 1..present. With a record size of 50, record 3
  // begins at byte 100 of records. A stored record is a status byte, a four-byte link, and the
  // fields from kPrefixSize on.
  const uint8_t* record(uint32_t n) const {
    return records.data() + size_t(n - 1) * header.record_size;
  }

  // Header and descriptors as CREATE writes them for this declaration; false when no scratch file
  // can be made (the comparison is then left out with a note).
  bool expected_head(std::vector<uint8_t>* out) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return false;
    std::string tmpl = (base / "tolveca-check-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so from here on tmpl is the real directory.
    if (mkdtemp(tmpl.data()) == nullptr) return false;
    // CREATE makes its file in the current directory, so the process moves into the scratch
    // directory for the call. The old directory is noted first; if it cannot be learned, no move
    // is made.
    std::filesystem::path old = std::filesystem::current_path(ec);
    bool ok = false;
    if (!ec && chdir(tmpl.c_str()) == 0) {
      std::string scratch;
      if (CREATE(file) == 0 && data_file_path(file, &scratch) == 0) {
        DosHandle h = kNoHandle;
        int64_t size = 0;
        if (dos_open(scratch, kAccessRead | kDenyNone, &h) == DosError::kOk) {
          if (dos_file_size(h, &size) == DosError::kOk) {
            out->resize(size_t(size));
            size_t moved = 0;
            // A short read counts as a failure, because missing bytes would later look like
            // differences in the checked file.
            ok = dos_read(h, out->data(), out->size(), &moved) == DosError::kOk && moved == out->size();
          }
          dos_close(h);
        }
      }
      // A scratch file that fails is told by the note in check_declaration alone, so no error of
      // CREATE is left standing in the engine.
      clear_error();
      // The working directory belongs to the whole process. If it cannot be put back, the result
      // is given up even when the bytes were read.
      if (chdir(old.c_str()) != 0) ok = false;
    }
    // Removed only after leaving it. A failure goes into ec and does not change the result.
    std::filesystem::remove_all(tmpl, ec);
    // check_declaration copies a whole header out of these bytes, so fewer than kHeaderSize are no
    // use to it.
    return ok && out->size() >= kHeaderSize;
  }

  // Compares only what the declaration fixes: layout, counts of fields and keys, flags, prefixes
  // and descriptors. The counts of records belong to check_records and check_deleted_chain.
  void check_declaration() {
    std::vector<uint8_t> expect;
    if (!expected_head(&expect)) {
      // A note and not a problem, since the checked file is not to blame and the exit code should
      // not change.
      notes.push_back("the descriptors were not compared: no scratch file could be created");
      return;
    }
    DataHeader want;
    std::memcpy(&want, expect.data(), kHeaderSize);
    const DataHeader& h = header;
    // Takes long so that header fields of different widths fit one helper. A record size of 120
    // against 124 gives "the record size is 120, the declaration gives 124".
    auto differs = [&](const char* what, long have, long need) {
      if (have != need)
        problem(std::string(what) + " is " + std::to_string(have) + ", the declaration gives " +
                std::to_string(need));
    };
    differs("the record size", h.record_size, want.record_size);
    differs("the key count", h.key_count, want.key_count);
    differs("the field count", h.field_count, want.field_count);
    differs("the picture count", h.picture_count, want.picture_count);
    differs("the array count", h.array_count, want.array_count);
    differs("the memo size", h.memo_size, want.memo_size);
    differs("the offset of record 1", h.first_record, want.first_record);
    // Only the flags that follow from the declaration are compared. kHeaderChanging and
    // kHeaderLocked come and go while programs run, so they stay out of the mask; the message
    // still prints both flag words whole.
    uint16_t flag_mask = kHeaderOwner | kHeaderEncrypt | kHeaderMemo | kHeaderReclaim;
    if ((h.file_flags & flag_mask) != (want.file_flags & flag_mask))
      problem("the file flags are " + std::to_string(h.file_flags) + ", the declaration gives " +
              std::to_string(want.file_flags));
    if (std::memcmp(h.file_prefix, want.file_prefix, 3) != 0 ||
        std::memcmp(h.field_prefix, want.field_prefix, 3) != 0)
      problem("the prefixes in the header differ from the declaration");
    // Field and key descriptors, as far as the stored file has them.
    size_t end = std::min<size_t>(want.first_record, expect.size());
    // Covers the bytes between the header and the declared start of record 1. The test on end
    // keeps the subtraction from wrapping below zero, and end never exceeds expect.size(), so the
    // indexing of expect further down stays in range.
    std::vector<uint8_t> have(end > kHeaderSize ? end - kHeaderSize : 0);
    size_t moved = 0;
    if (!have.empty()) {
      // A failed seek or read sets moved to 0 and so ends in the same "cut short" message as a
      // file that is too small.
      if (dos_seek(handle, kHeaderSize, 0, nullptr) != DosError::kOk ||
          dos_read(handle, have.data(), have.size(), &moved) != DosError::kOk)
        moved = 0;
      if (moved < have.size()) {
        problem("the field and key descriptors are cut short");
      } else {
        // Stops at the first difference, since one inserted byte would make nearly all later ones
        // differ too. The position is counted from the start of the file.
        for (size_t i = 0; i < have.size(); ++i) {
          if (have[i] != expect[kHeaderSize + i]) {
            problem("the field and key descriptors differ from the declaration (from byte " +
                    std::to_string(kHeaderSize + i) + ")");
            break;
          }
        }
      }
    }
  }

  // Reads the records; false when they cannot be examined at all.
  bool read_records() {
    // The later checks apply the declaration's offsets to the stored bytes, so the two layouts
    // must agree first. The test also rules out a record size of 0, by which the code below would
    // divide.
    if (header.record_size != file.record_length + kPrefixSize || header.first_record < kHeaderSize) {
      problem("the records are not examined: the header's layout does not fit the declaration");
      return false;
    }
    // A file that ends before record 1 gives a room of 0 instead of a negative number turned into
    // a huge one.
    uint64_t room = length > header.first_record ? uint64_t(length) - header.first_record : 0;
    // Counts whole records only. If the header promises 10 records of 50 bytes and 420 bytes are
    // there, 420 / 50 gives 8 and the last 20 bytes are ignored. The minimum is taken in 64 bits
    // and is at most header.records, so the cast loses nothing.
    present = uint32_t(std::min<uint64_t>(header.records, room / header.record_size));
    if (present < header.records)
      problem("the file is cut: the header promises " + std::to_string(header.records) +
              " records, only " + std::to_string(present) + " are whole");
    records.resize(size_t(present) * header.record_size);
    size_t moved = 0;
    // A file without records skips the seek and the read and passes.
    if (!records.empty() &&
        (dos_seek(handle, header.first_record, 0, nullptr) != DosError::kOk ||
         dos_read(handle, records.data(), records.size(), &moved) != DosError::kOk ||
         moved != records.size())) {
      problem("the records cannot be read");
      return false;
    }
    return true;
  }

  // Must run before the chain, memo and key checks, which rely on the deleted marks set here. It
  // counts what the records say and then holds the header's counts and bounds against that.
  void check_records() {
    deleted.assign(present, 0);
    uint32_t deleted_count = 0, lowest = 0, highest = 0;
    std::vector<const Field*> decimals;
    for (const Field& f : fields)
      if (f.type.code == TypeCode::Decimal) decimals.push_back(&f);
    for (uint32_t n = 1; n <= present; ++n) {
      const uint8_t* r = record(n);
      uint8_t status = r[0];
      // Unknown bits are reported, but the record is still judged by the bits that are known.
      if (status & ~(kRecordAdded | kRecordPut | kRecordDeleted | kRecordHeld))
        problem("record " + std::to_string(n) + " has the status byte " + std::to_string(status) +
                ", which holds unknown bits");
      if (status & kRecordDeleted) {
        deleted[n - 1] = 1;
        ++deleted_count;
        // A deleted record's fields are not looked at, and it takes no part in the lowest and
        // highest record in use.
        continue;
      }
      ++live;
      // 0 can stand for "none yet" because record numbers start at 1. With records 1 and 4 of 4
      // deleted, lowest becomes 2, highest 3 and deleted_count 2.
      if (lowest == 0) lowest = n;
      highest = n;
      // Only a note, so a held record does not make the check fail.
      if (status & kRecordHeld) notes.push_back("record " + std::to_string(n) + " is marked held");
      for (const Field* f : decimals)
        if (!decimal_digits_valid(r + kPrefixSize + f->offset, f->size))
          problem("record " + std::to_string(n) + ": " + f->name + " holds a digit that is not decimal");
    }
    if (present < header.records) return;  // counts and bounds cannot be judged on a cut file
    if (deleted_count != header.deleted)
      problem("the header counts " + std::to_string(header.deleted) + " deleted records, " +
              std::to_string(deleted_count) + " are marked deleted");
    // With no record in use highest stays 0, and the header must then say 0 as well.
    if (header.highest != highest)
      problem("the highest record in use is " + std::to_string(header.highest) + " in the header, " +
              std::to_string(highest) + " in the records");
    if (live > 0 && header.lowest != lowest)
      problem("the lowest record in use is " + std::to_string(header.lowest) + " in the header, " +
              std::to_string(lowest) + " in the records");
    // Without a live record there is no lowest one to compare with, so a header value up to the
    // number of records is accepted.
    if (live == 0 && header.lowest > header.records)
      problem("the lowest record in use is " + std::to_string(header.lowest) + ", beyond the " +
              std::to_string(header.records) + " records");
  }

  // Follows the links from header.deleted_head until a 0. on_chain marks the records passed, so
  // the walk visits a record at most once and ends even when the links form a loop.
  void check_deleted_chain() {
    std::vector<uint8_t> on_chain(present, 0);
    uint32_t length_of_chain = 0;
    for (uint32_t n = header.deleted_head; n != 0;) {
      std::string at = length_of_chain == 0 ? "the deleted chain starts at "
                                            : "the deleted chain links to ";
      // The range tests come before the vectors are indexed, as both hold only present elements. A
      // number past header.records is an error of the chain; one between present and
      // header.records only points into the part that was cut off.
      if (n > header.records) {
        problem(at + "record " + std::to_string(n) + ", beyond the " + std::to_string(header.records) +
                " records");
        break;
      }
      if (n > present) break;  // in the cut part; reported already
      if (on_chain[n - 1]) {
        problem("the deleted chain comes back to record " + std::to_string(n) + " (a loop)");
        break;
      }
      if (!deleted[n - 1]) {
        problem(at + "record " + std::to_string(n) + ", which is not deleted");
        break;
      }
      on_chain[n - 1] = 1;
      ++length_of_chain;
      // In a deleted record the four bytes after the status byte name the next deleted record. A
      // head of 7 whose link is 3, with 0 in record 3, makes a chain of length 2.
      n = get_u32(record(n) + 1);
    }
    if (present < header.records) return;
    if (length_of_chain != header.deleted)
      problem("the deleted chain holds " + std::to_string(length_of_chain) + " records, the header counts " +
              std::to_string(header.deleted));
    // Records behind a broken link count as missing too. If 2 and 5 are deleted and the chain goes
    // from 5 to a live record, the length is 1 and record 2 is reported here.
    size_t missing = 0;
    std::string first;
    for (uint32_t n = 1; n <= present; ++n) {
      if (deleted[n - 1] && !on_chain[n - 1]) {
        if (missing++ == 0) first = std::to_string(n);
      }
    }
    if (missing > 0)
      problem(std::to_string(missing) + " deleted record" + (missing == 1 ? " is" : "s are") +
              " not on the deleted chain (the first is record " + first + ")");
  }

  // The memo chains of the records in use and the memo file's free list.
  void check_memo() {
    // In a record in use, the four bytes that link deleted records hold the start of its memo
    // chain instead. links is indexed by record number, so element 0 is unused, and deleted
    // records keep 0 lest their chain link be taken for a memo.
    if (file.memo_count == 0) return;
    std::vector<uint32_t> links(size_t(present) + 1, 0);
    for (uint32_t n = 1; n <= present; ++n)
      if (!deleted[n - 1]) links[n] = get_u32(record(n) + 1);
    const std::string memo_path = dos_with_extension(path, "MEM");
    std::vector<std::string> found;
    int r = memo_check(memo_path, file.memos()[0]->size, links, &found);
    // A result other than 0 means that the memo file could not be examined; faults inside it come
    // back in found.
    if (r != 0) {
      problem("the memo file " + quoted_path(memo_path) + " cannot be examined: error " + std::to_string(r) + ": " +
              std::string(error_message(r)));
      return;
    }
    for (std::string& p : found) problem(std::move(p));
  }

  // Needs only the header and the log beside the file, so check_file calls it even when the
  // records could not be examined.
  void check_lock_and_transaction() {
    if (header.file_flags & kHeaderLocked)
      problem("the header shows the file LOCKed by a program");
    if (header.reserved2 != 0)
      problem("the header marks a transaction in progress (" + std::to_string(header.reserved2) + " at offset 71)");
    // A data file that takes part in a transaction has a log beside it; its owner keeps it open
    // deny-all, so a log that opens is one whose owner has gone without COMMIT or ROLLBACK.
    std::string log = dos_with_extension(path, "LOG");
    if (dos_find_first(log) != DosError::kOk) return;
    DosHandle h = kNoHandle;
    if (dos_open(log, kAccessRead | kDenyAll, &h) != DosError::kOk) {
      notes.push_back("a transaction is in progress: " + quoted_path(log) + " is in use");
      return;
    }
    char head[79] = {};
    size_t moved = 0;
    dos_read(h, head, sizeof head, &moved);
    dos_close(h);
    // The log begins with the name of its transaction file. The name ends at the first zero byte,
    // and at the latest after the bytes really read, so an empty log gives an empty name.
    std::string transaction(head, strnlen(head, std::min(moved, sizeof head)));
    // The deletion of the transaction file is the commit point: with it gone, the log belongs to
    // a finished transaction and is discarded unplayed.
    std::string transaction_host;
    DosPath tp;
    // The stored name is a DOS path and must be turned into a host path before it can be looked
    // up. A name that is empty or cannot be turned leaves transaction_host empty, which counts as
    // finished.
    if (!transaction.empty() && dos_host_path(transaction, "", &tp) == DosError::kOk) transaction_host = tp.host;
    bool finished = transaction_host.empty() || dos_find_first(transaction_host) != DosError::kOk;
    if (finished)
      problem("the log " + quoted_path(log) + " of a finished transaction was left behind" +
              (transaction.empty() ? std::string() : " (its transaction file " + transaction + " is gone)"));
    else
      problem("a transaction was left behind: its log " + quoted_path(log) + " and transaction file " +
              transaction + " are still there; a program sharing the file with a recovery wait rolls it back");
  }

  // Works in stages: open the key file, check its pages, then compare its entries with the
  // records. A stage that fails ends the check of this key, because the next one builds on it.
  // number is the key's place in the declaration, counted from 1.
  void check_key(int number, KeyDescriptor& key, const std::vector<FieldTableEntry>& table) {
    const std::string name(key.name_text());
    if (key.flags & (kKeyIndex | kKeyDynamic)) {
      notes.push_back(name + " is an index, built on request; not checked");
      return;
    }
    // Built by hand because the data file is not open in the engine during this check. The
    // components have to be resolved and the path set before key_file_open uses the block.
    KeyControlBlock kcb;
    kcb.descriptor = &key;
    kcb.number = static_cast<uint8_t>(number);
    kcb.name = name;
    kcb.declared_type = key_type_for_flags(key.flags);
    kcb.open_mode = kAccessRead | kDenyNone;
    kcb.path = key_file_path(path, file, number);
    if (resolve_key_components(table, key.component_list(), kcb) != 0) {
      problem(name + ": the declaration's components cannot be resolved");
      return;
    }
    key_layout(kcb);
    const std::string key_file = quoted_path(kcb.path);
    int r = key_file_open(kcb);
    if (r != 0) {
      // Absence is found by looking for the file, so the message can tell a missing key file from
      // one that does not match or cannot be read.
      bool missing = dos_find_first(kcb.path) != DosError::kOk;
      std::string why = missing ? "is missing"
                      : r == kInvalidKeyFile ? "does not match the key's declaration"
                                : "cannot be read";
      problem(name + ": key file " + key_file + " " + why + " (error " + std::to_string(r) + ": " +
              std::string(error_message(r)) + ")");
      return;
    }
    // Declared after the open has succeeded, so the returns below close the key file and the ones
    // above have nothing to close.
    struct Close {
      KeyControlBlock& k;
      ~Close() { key_file_close(k); }
    } close{kcb};

    KeyCheckReport report;
    r = check_key_file(kcb, &report);
    if (r != 0) {
      problem(name + ": key file " + key_file + " cannot be read (error " + std::to_string(r) + ")");
      return;
    }
    // Keeps one badly damaged key from flooding the report. 25 problems give 20 lines and then
    // "... and 5 more".
    size_t shown = 0, more = 0;
    auto key_problem = [&](const std::string& text) {
      if (shown < kProblemsPerKey) {
        problem(name + ": " + text);
        ++shown;
      } else {
        ++more;
      }
    };
    for (const std::string& p : report.problems) key_problem(p);
    // A walk through a damaged tree could miss or repeat entries, and the comparison would then
    // blame the records for it.
    if (!report.ok()) {
      if (more > 0) problem(name + ": ... and " + std::to_string(more) + " more");
      notes.push_back(name + ": its entries were not compared with the records, the tree is damaged");
      return;
    }
    // Entries of records in the missing part would all look wrong. This return also guarantees
    // that deleted has an element for record numbers up to header.records, which the entry loop
    // below relies on.
    if (present < header.records) {
      notes.push_back(name + ": its entries were not compared with the records, the file is cut");
      return;
    }

    // The entries in key order, as the leaves hold them.
    const size_t entry_size = size_t(kcb.key_length) + 4;
    // An entry is the record number in four bytes followed by the key value, so a key of 6 bytes
    // has entries of 10.
    std::vector<std::vector<uint8_t>> entries;
    uint32_t page = 0;
    uint16_t index = 0;
    r = key_end_position(kcb, false, &page, &index);
    while (r == 0) {
      std::vector<uint8_t> e(entry_size);
      r = key_entry_at_position(kcb, page, index, e.data());
      if (r != 0) break;
      entries.push_back(std::move(e));
      r = key_neighbour_position(kcb, +1, &page, &index);
    }
    // kRecordNotAvailable is the normal end of the walk. After another code the list is
    // incomplete, and records with a sound entry would be reported as having none.
    if (r != kRecordNotAvailable) {
      problem(name + ": the walk through the entries stopped with error " + std::to_string(r));
      return;
    }

    // The entry each record must have (none for an optional key whose fields are all null).
    std::map<uint32_t, std::vector<uint8_t>> expected;
    for (uint32_t n = 1; n <= present; ++n) {
      if (deleted[n - 1]) continue;
      std::vector<uint8_t> e(entry_size);
      // A false result leaves the record out of expected only for an optional key. For other keys
      // the entry is required whatever the field values are.
      bool has = make_key_entry(kcb, record(n) + kPrefixSize, n, e.data());
      if (has || !(key.flags & kKeyOptional)) expected.emplace(n, std::move(e));
    }
    // Collects the live records that an entry names, both to catch a second entry and to find the
    // records without one afterwards.
    std::set<uint32_t> seen;
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::vector<uint8_t>& e = entries[i];
      uint32_t n = get_u32(e.data());
      std::string rec = "record " + std::to_string(n);
      // The order of the tests matters: the range is checked before deleted is indexed, and only
      // an existing, live record enters seen. A second entry for a record is reported as such and
      // not compared again.
      if (n == 0 || n > header.records) key_problem("an entry names " + rec + ", which does not exist");
      else if (deleted[n - 1]) key_problem("an entry names " + rec + ", which is deleted");
      else if (!seen.insert(n).second) key_problem(rec + " has more than one entry");
      else if (auto it = expected.find(n); it == expected.end())
        key_problem(rec + " has an entry, but its key fields are all zero or blank");
      else if (it->second != e) key_problem("the entry of " + rec + " does not match the record");
      // The entries are in key order, so equal values stand side by side and comparing neighbours
      // is enough. The first four bytes are skipped because the record numbers differ even where
      // the values agree.
      if (i > 0 && !(key.flags & kKeyDuplicates) &&
          compare_key_bytes(kcb, entries[i - 1].data() + 4, e.data() + 4) == 0)
        key_problem("records " + std::to_string(get_u32(entries[i - 1].data())) + " and " +
                    std::to_string(n) + " share a value of the unique key");
    }
    // Records that an optional key leaves out are not in expected, so they are not reported here.
    for (const auto& [n, e] : expected)
      if (!seen.count(n)) key_problem("record " + std::to_string(n) + " has no entry");
    if (more > 0) problem(name + ": ... and " + std::to_string(more) + " more");
  }
};

// Returns the exit code so that a caller can print and leave in one statement.
int usage(const std::string& text) {
  std::fprintf(stderr, "tolveca-data check: %s\n(tolveca-data check --help tells how to use it)\n",
               text.c_str());
  return kExitUsage;
}

// ---- Across files ------------------------------------------------------------------------------
//
// A record that names a record of another file (a line item its invoice and its stock item, an
// invoice its customer, a member of a saved set its set) must find it there. 0 names nothing: an
// invoice left without a customer keeps customer number 0.

struct Reference {
  // The pair from and field names a number that must occur in target of to. what and whose only
  // word the message, as in "line item of invoice 17".
  FileDescriptor* from;
  const char* field;    // the number in `from`
  FileDescriptor* to;
  const char* target;   // the number it must match in `to`
  const char* what;     // "line item", "invoice", ...
  const char* whose;    // the thing named: "invoice", "customer", ...
};

// Both fields of a row must be LONG, since read_numbers copies four bytes from the record without
// looking at the type.
const Reference kReferences[] = {
    {&ITM_FILE, "ITM:INVOICE_NO", &INV_FILE, "INV:INVOICE_NO", "line item", "invoice"},
    {&ITM_FILE, "ITM:ITEM_NO", &IVY_FILE, "IVY:ITEM_NO", "line item", "stock item"},
    {&INV_FILE, "INV:CUSTOMER_NO", &CUS_FILE, "CUS:CUSTOMER_NO", "invoice", "customer"},
    {&FLAG_ITEMS_FILE, "FGI:FGH_SYS_ID", &FLAG_HEADER_FILE, "FGH:SYS_ID", "member", "saved set"},
};

// The LONG `field` of every live record of `file`, with its record number; false when the file
// cannot be read (the reason in `why`), true with nothing for a file that does not exist.
bool read_numbers(FileDescriptor& file, const char* field_name, std::vector<std::pair<uint32_t, int32_t>>* out,
                  std::string* why) {
  // Reads through the engine's OPEN and a RecordWalk, unlike Checker, which reads the stored bytes
  // itself. The walk leaves the current record in file.record_buffer, where the field's offset
  // applies without the stored prefix.
  out->clear();
  std::vector<Field> fields;
  record_fields(file, &fields);
  const Field* f = find_field(fields, field_name);
  std::string path;
  if (f == nullptr || data_file_path(file, &path) != 0) {
    *why = "its declaration has no " + std::string(field_name);
    return false;
  }
  if (dos_find_first(path) != DosError::kOk) return true;
  if (OPEN(file, 0x40) != 0) {
    *why = "it cannot be opened (error " + std::to_string(ERRORCODE()) + ": " + std::string(ERROR()) + ")";
    // Cleared only after why has taken its text from ERRORCODE and ERROR.
    clear_error();
    return false;
  }
  RecordWalk walk(file);
  int r = walk.start();
  const auto* record = static_cast<const uint8_t*>(file.record_buffer);
  // A failed start skips the loop, and its code is judged below together with the code that ends
  // the walk.
  while (r == 0 && (r = walk.next()) == 0) {
    int32_t v;
    // Copied with memcpy because the field may lie at an address that is not aligned for a 32-bit
    // number.
    std::memcpy(&v, record + f->offset, 4);
    out->emplace_back(static_cast<uint32_t>(POINTER(file)), v);
  }
  // Running out of records is the expected end. With another code out holds only part of the
  // numbers, so the caller must not use it.
  if (r != kRecordNotAvailable) {
    *why = "its records cannot be read (error " + std::to_string(r) + ")";
    CLOSE(file);
    return false;
  }
  CLOSE(file);
  return true;
}

// Prints each record whose reference finds nothing; the number of such records.
size_t check_references() {
  // A missing referring file yields no numbers and so no problem. A missing target file yields an
  // empty set, and then every reference other than 0 is reported.
  size_t problems = 0;
  for (const Reference& ref : kReferences) {
    const std::string from(ref.from->name_text()), to(ref.to->name_text());
    std::vector<std::pair<uint32_t, int32_t>> referring, targets;
    std::string why;
    // If the first file cannot be read the second is not tried. The pair is skipped with a note
    // and adds nothing to the count.
    if (!read_numbers(*ref.from, ref.field, &referring, &why) || !read_numbers(*ref.to, ref.target, &targets, &why)) {
      std::printf("note: %s against %s not checked: %s\n", ref.field, ref.target, why.c_str());
      continue;
    }
    std::set<int32_t> present;
    for (const auto& [n, v] : targets) present.insert(v);
    for (const auto& [n, v] : referring) {
      // With targets 3 and 5, references to 5 and 0 pass and one to 8 is printed and counted.
      if (v == 0 || present.count(v)) continue;
      std::printf("%s: record %u: %s of %s %d (%s), which is not in %s\n", from.c_str(), n, ref.what, ref.whose, v,
                  ref.field, to.c_str());
      ++problems;
    }
  }
  return problems;
}

int check_all() {
  // kExitEngine outranks kExitProblems, which outranks kExitOk. Results of problems, engine,
  // problems in that order give kExitEngine.
  int worst = kExitOk;
  size_t checked = 0;
  for (FileDescriptor* file : all_files()) {
    std::string path;
    if (on_database()) {
      // This open only finds out whether the table exists. An error other than kFileNotFound does
      // not skip the table: check_table still runs on it.
      int opened = OPEN(*file, 0x40);
      if (opened == 0) CLOSE(*file);
      if (opened == kFileNotFound) {
        clear_error();
        std::printf("%s: not present\n", std::string(file->name_text()).c_str());
        continue;
      }
      int code = check_table(*file);
      ++checked;
      if (code == kExitEngine || (code == kExitProblems && worst == kExitOk)) worst = code;
      continue;
    }
    if (data_file_path(*file, &path) != 0 || dos_find_first(path) != DosError::kOk) {
      std::printf("%s: not present\n", std::string(file->name_text()).c_str());
      continue;
    }
    ++checked;
    int code = check_file(*file);
    if (code == kExitEngine || (code == kExitProblems && worst == kExitOk)) worst = code;
  }
  size_t problems = check_references();
  std::printf("across the files: %s\n",
              problems == 0 ? "ok" : (std::to_string(problems) + " record" + (problems == 1 ? "" : "s") +
                                      " naming what is not there").c_str());
  // References that find nothing raise the result from ok but do not hide an engine error found
  // earlier.
  if (problems > 0 && worst == kExitOk) worst = kExitProblems;
  return worst;
}

}  // namespace

int cmd_check(const Args& args) {
  // Tested first, because the next line refuses arguments that start with a dash.
  if (args.size() == 1 && args[0] == "--all") return check_all();
  if (args.size() != 1 || (!args[0].empty() && args[0][0] == '-')) return usage("give one FILE, or --all");
  FileDescriptor* file = resolve_file(args[0]);
  if (file == nullptr) return usage("no file '" + args[0] + "'; the files are " + file_names());
  return on_database() ? check_table(*file) : check_file(*file);
}

// Also run by cmd_restore on the files it has put back. What keeps the file from being examined at
// all is returned through report_engine_error or as kExitEngine; what is found inside it is
// collected in the Checker and printed at the end.
int check_file(FileDescriptor& file_ref) {
  FileDescriptor* file = &file_ref;
  set_report_context(file->name_text());
  const std::string name(file->name_text());
  Checker c(*file);
  if (!record_fields(*file, &c.fields)) return report_engine_error(name, kInvalidRecordDeclaration);
  int r = data_file_path(*file, &c.path);
  if (r != 0) return report_engine_error(name, r);

  // What the application would see on OPEN (read-only, deny-none so as to disturb nobody).
  int open_code = OPEN(*file, 0x40);
  // The text is copied at once, since the scratch CREATE and later engine calls can replace it
  // before it is printed.
  std::string open_text(ERROR());
  if (open_code == 0) CLOSE(*file);

  // The file is opened a second time, past the engine, so that one which OPEN refuses can still be
  // examined and its faults named.
  DosError e = dos_open(c.path, kAccessRead | kDenyNone, &c.handle);
  if (e != DosError::kOk) return report_engine_error(name, dos_error_code(e));
  ScopedDosHandle closes_handle(c.handle);
  size_t moved = 0;
  e = dos_read(c.handle, &c.header, sizeof c.header, &moved);
  if (e == DosError::kOk) e = dos_file_size(c.handle, &c.length);
  if (e != DosError::kOk) return report_engine_error(name, dos_error_code(e));
  // The length is tested first, so the signature is compared only when a whole header was read.
  if (moved != sizeof c.header || std::memcmp(c.header.signature, "Q5", 2) != 0) {
    report_engine_error(name, kInvalidDataFile);
    std::fprintf(stderr, "  %s\n", moved != sizeof c.header ? "the header is cut short"
                                                            : "no data file signature");
    return kExitEngine;
  }
  if (c.header.file_flags & (kHeaderOwner | kHeaderEncrypt)) c.notes.push_back("the file is scrambled");

  // Runs before the lock is taken, so other programs are not kept waiting while CREATE builds the
  // scratch file.
  c.check_declaration();
  // From here on nobody sharing the file changes it: writers wait for the header lock.
  bool locked = dos_lock(c.handle, 0, 1, true) == DosError::kOk;
  // The check goes on without the lock; the note warns that differences may come from a change
  // made during the reading.
  if (!locked) c.notes.push_back("the header lock could not be taken; the file may change meanwhile");
  if (locked) {
    // The header may have changed between the first read and the lock.
    dos_seek(c.handle, 0, 0, nullptr);
    dos_read(c.handle, &c.header, sizeof c.header, &moved);
    // read_records works out from length how many records are whole, so it must belong to the same
    // moment as the header.
    dos_file_size(c.handle, &c.length);
  }
  // When this fails, records and deleted are not usable, so the four checks inside are skipped.
  // check_records comes first because the others use its marks.
  if (c.read_records()) {
    c.check_records();
    c.check_deleted_chain();
    c.check_memo();
    std::vector<FieldTableEntry> table = field_table(c.fields);
    // Keys are numbered from 1 in the order of the declaration, and check_key uses the number to
    // find the key file's path.
    int number = 0;
    for (KeyDescriptor* key : file->keys()) c.check_key(++number, *key, table);
  }
  c.check_lock_and_transaction();
  if (locked) dos_unlock(c.handle, 0, 1);
  // Reported after the detailed findings, which often show why the engine refuses the file.
  if (open_code != 0)
    c.problem("the engine does not open it: error " + std::to_string(open_code) + ": " + open_text);

  for (const std::string& p : c.problems) std::printf("%s: %s\n", name.c_str(), p.c_str());
  for (const std::string& n : c.notes) std::printf("%s: note: %s\n", name.c_str(), n.c_str());
  // The counts are those of the header, so for a file that is cut this line shows the number
  // promised, not the number found.
  std::printf("%s: %u record%s, %u deleted, %d key%s: %s\n", name.c_str(), c.header.records,
              c.header.records == 1 ? "" : "s", c.header.deleted, int(file->key_count),
              file->key_count == 1 ? "" : "s",
              c.problems.empty() ? "ok"
                                 : (std::to_string(c.problems.size()) + " problem" +
                                    (c.problems.size() == 1 ? "" : "s")).c_str());
  return c.problems.empty() ? kExitOk : kExitProblems;
}

}  // namespace tolveca::data_tool
