// The data tool on a database (database.h).
#include "tools/tolveca-data/database.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "app/database.h"
#include "engine/errors.h"
#include "engine/statements.h"
#include "tools/tolveca-data/data_tool.h"
#ifdef TOLVECA_PGSQL
#include "pgsql/pg_session.h"
#include "pgsql/table_layout.h"
#endif

namespace tolveca::data_tool {

namespace {

// Set as the last step of use_database, once the driver and the tool's own session are both
// connected, and cleared first in leave_database. RecordWalk::start and leave_database go by it,
// so it must not read true while either connection is down.
bool g_on_database = false;

// The table of a declared file: its name in lower case.
std::string table_of(const FileDescriptor& file) {
  std::string t(file.name_text());
  // Changes A to Z and nothing else, whatever the locale: "FLAG_HEADER" gives "flag_header". The
  // result serves as the table's identifier in SQL, as its table_name in the catalogue and as part
  // of statement names.
  for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return t;
}

}  // namespace

#ifdef TOLVECA_PGSQL

namespace {

constexpr const char* kImageTable = "tolveca_record_files";

// The tool's own connection, beside the driver's.
pgsql::PgSession& session() {
  // One session for the whole process, made on the first call. use_database must connect it before
  // the functions below can run SQL on it.
  static pgsql::PgSession s;
  return s;
}

// Touches *why only on failure, so a caller can return at once when this gives true.
bool failed(const pgsql::PgResult& r, std::string* why) {
  if (r.ok) return false;
  *why = "the database server: " + r.error;
  return true;
}

// A failed prepare comes back as a failed result, so callers have one test for both steps.
// PostgreSQL takes no table name as a parameter; where the SQL text holds one, the statement name
// holds it too, so that one name stands for one text.
pgsql::PgResult run(const std::string& name, const std::string& sql, const std::vector<pgsql::PgValue>& parameters) {
  std::string error;
  if (!session().prepare(name, sql, &error)) return pgsql::PgResult{false, "", error, {}};
  return session().run_prepared(name, parameters);
}

// "{3,7,9}" (a bigint[] as text) and back.
std::vector<uint32_t> numbers_of(const std::string& text) {
  std::vector<uint32_t> out;
  for (const char* p = text.c_str(); *p != '\0';) {
    // Whatever is not a digit is skipped: "{12,5}" gives 12, steps over the comma, then gives 5,
    // and "{}" gives an empty vector. strtoul leaves `end` behind the last digit, which is where
    // the scan goes on.
    if (*p >= '0' && *p <= '9') {
      char* end = nullptr;
      out.push_back(static_cast<uint32_t>(std::strtoul(p, &end, 10)));
      p = end;
    } else {
      ++p;
    }
  }
  return out;
}
std::string array_text(const std::vector<uint32_t>& numbers) {
  std::string out = "{";
  // An empty vector gives "{}", which PostgreSQL reads as an empty array.
  for (size_t i = 0; i < numbers.size(); ++i) out += (i ? "," : "") + std::to_string(numbers[i]);
  return out + "}";
}

std::string hex_of(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\\x";
  out.reserve(2 + 2 * bytes.size());
  // The unsigned type keeps b >> 4 within 0 to 15; a signed byte above 127 would index in front of
  // kHex. The bytes 0A FF become \x0aff.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}
bool bytes_of(const std::string& hex, std::string* out) {
  // Empty text fails for want of the prefix, but "\x" alone passes and gives no bytes, so an image
  // without deleted records survives the round trip.
  if (hex.size() < 2 || hex[0] != '\\' || hex[1] != 'x' || hex.size() % 2 != 0) return false;
  // Setting bit 0x20 folds upper case into lower, so 'F' and 'f' both give 15; the pair "4a" gives
  // 4 * 16 + 10 = 74.
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  out->clear();
  out->reserve((hex.size() - 2) / 2);
  for (size_t i = 2; i < hex.size(); i += 2) out->push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return true;
}

// The table's state: what any ADD, PUT or DELETE since changes.
bool table_state(const FileDescriptor& file, std::string* state, std::string* why) {
  Catalogue c;
  if (!read_catalogue(file, &c, why)) return false;
  const std::string t = table_of(file);
  // sum() gives NULL over no rows, hence the coalesce. The figures go into one text that is later
  // compared whole, so a change to its wording or order makes the images already stored count as
  // out of date.
  pgsql::PgResult r = run("state_" + t,
                          "SELECT count(*), coalesce(sum(\"row_version\"), 0) FROM " + pgsql::quote_identifier(t), {});
  if (failed(r, why)) return false;
  *state = "records " + std::to_string(c.records) + " chain " + array_text(c.chain) + " rows " +
           r.rows[0][0].value_or("0") + " versions " + r.rows[0][1].value_or("0");
  return true;
}

}  // namespace

int use_database(const std::string& connection) {
  std::string message;
  if (int code = open_database(connection, SettingSource::kCommandLine, &message); code != 0) {
    std::fprintf(stderr, "tolveca-data: %s\n", message.c_str());
    return code == kDatabaseSettingExitCode ? kExitUsage : kExitEngine;
  }
  std::string error;
  if (!session().connect(connection, &error)) {
    // The driver is already open here while g_on_database is still false, so leave_database would
    // not close it.
    close_database();
    std::fprintf(stderr, "tolveca-data: cannot reach the database server (%s): %s\n",
                 database_server_text(connection).c_str(), error.c_str());
    return kExitEngine;
  }
  g_on_database = true;
  return kExitOk;
}

void leave_database() {
  // Makes the call harmless when use_database was not called or failed, and when it is called
  // twice.
  if (!g_on_database) return;
  g_on_database = false;
  session().disconnect();
  close_database();
}

// *catalogue stays as it was when this returns false. A table without a catalogue entry is a
// failure, not an empty table.
bool read_catalogue(const FileDescriptor& file, Catalogue* catalogue, std::string* why) {
  pgsql::PgResult r = run("catalogue_read",
                          "SELECT \"records\", \"deleted_chain\"::text FROM \"tolveca_tables\" WHERE \"table_name\" = $1",
                          {table_of(file)});
  if (failed(r, why)) return false;
  if (r.rows.empty()) {
    *why = "the database has no table " + table_of(file);
    return false;
  }
  catalogue->records = static_cast<uint32_t>(std::strtoul(r.rows[0][0].value_or("0").c_str(), nullptr, 10));
  // The catalogue keeps the last deleted last: the head of the chain.
  std::vector<uint32_t> stored = numbers_of(r.rows[0][1].value_or("{}"));
  // With {4,7} stored, 7 was deleted last, so the chain becomes 7, 4.
  catalogue->chain.assign(stored.rbegin(), stored.rend());
  return true;
}

// Turns the chain round again, so that read_catalogue gives back what was passed in. The UPDATE
// adds no entry: the table must already have its row in tolveca_tables.
bool write_catalogue(const FileDescriptor& file, const Catalogue& catalogue, std::string* why) {
  std::vector<uint32_t> stored(catalogue.chain.rbegin(), catalogue.chain.rend());
  pgsql::PgResult r = run("catalogue_write",
                          "UPDATE \"tolveca_tables\" SET \"records\" = $2::bigint, \"deleted_chain\" = $3::bigint[]"
                          " WHERE \"table_name\" = $1",
                          {table_of(file), std::to_string(catalogue.records), array_text(stored)});
  return !failed(r, why);
}

bool changed_rows(const FileDescriptor& file, std::vector<uint32_t>* numbers, std::string* why) {
  const std::string t = table_of(file);
  // Picks the rows whose row_version is no multiple of 2 to the power kRowVersionChangeBits. Were
  // that constant 3, the divisor would be 8: version 16 is passed over and 17 is picked. Without
  // an ORDER BY the numbers come in no promised order.
  pgsql::PgResult r = run("changed_" + t,
                          "SELECT \"record_number\" FROM " + pgsql::quote_identifier(t) + " WHERE \"row_version\" % " +
                              std::to_string(1 << pgsql::kRowVersionChangeBits) + " <> 0",
                          {});
  if (failed(r, why)) return false;
  numbers->clear();
  for (const auto& row : r.rows) numbers->push_back(static_cast<uint32_t>(std::strtoul(row[0]->c_str(), nullptr, 10)));
  return true;
}

bool store_record_file_image(const FileDescriptor& file, const RecordFileImage& image, std::string* why) {
  // The state is taken here, so the caller must have finished writing the rows and the catalogue;
  // a later change to either makes the image unusable.
  std::string state;
  if (!table_state(file, &state, why)) return false;
  pgsql::PgResult made = session().run(std::string("CREATE TABLE IF NOT EXISTS \"") + kImageTable +
                                       "\" (\"table_name\" text PRIMARY KEY, \"header\" bytea NOT NULL,"
                                       " \"statuses\" bytea NOT NULL, \"deleted_records\" bytea NOT NULL,"
                                       " \"state\" text NOT NULL)");
  if (failed(made, why)) return false;
  // The table name is the primary key, so a table has one image and a later copy replaces it. The
  // values follow the column order of the CREATE TABLE above.
  pgsql::PgResult r = run("image_store",
                          std::string("INSERT INTO \"") + kImageTable +
                              "\" VALUES ($1, $2::bytea, $3::bytea, $4::bytea, $5) ON CONFLICT (\"table_name\") DO UPDATE"
                              " SET \"header\" = EXCLUDED.\"header\", \"statuses\" = EXCLUDED.\"statuses\","
                              " \"deleted_records\" = EXCLUDED.\"deleted_records\", \"state\" = EXCLUDED.\"state\"",
                          {table_of(file), hex_of(image.header), hex_of(image.statuses), hex_of(image.deleted_records),
                           state});
  return !failed(r, why);
}

bool stored_record_file_image(const FileDescriptor& file, RecordFileImage* image, std::string* why) {
  // Clears old text, since callers tell "no usable image" from a failure by whether *why is empty.
  why->clear();
  pgsql::PgResult r = run("image_find",
                          std::string("SELECT \"header\", \"statuses\", \"deleted_records\", \"state\" FROM \"") +
                              kImageTable + "\" WHERE \"table_name\" = $1 AND to_regclass('\"" + kImageTable +
                              "\"') IS NOT NULL",
                          {table_of(file)});
  // A database that was never copied into has no such table: no image.
  if (!r.ok || r.rows.empty()) {
    if (!r.ok && r.sqlstate != "42P01") *why = "the database server: " + r.error;
    return false;
  }
  std::string state;
  if (!table_state(file, &state, why)) return false;
  const auto& row = r.rows[0];
  // An image taken with "rows 3" is refused once a fourth row exists, with *why left empty: the
  // file is then to be built from the rows alone.
  if (row[3].value_or("") != state) return false;
  return bytes_of(row[0].value_or(""), &image->header) && bytes_of(row[1].value_or(""), &image->statuses) &&
         bytes_of(row[2].value_or(""), &image->deleted_records);
}

#else

// g_on_database is never set in this build, so on_database() stays false and RecordWalk keeps to
// SET and NEXT.
int use_database(const std::string&) {
  std::fprintf(stderr, "tolveca-data: --database and copy need the database driver, which this build does not have "
                       "(it was built without libpq)\n");
  return kExitUsage;
}
void leave_database() {}

namespace {
bool no_driver(std::string* why) {
  *why = "this build has no database driver";
  return false;
}
}  // namespace

// RecordWalk::start and check_table are compiled in both builds and call read_catalogue, so these
// functions must exist here too.
bool read_catalogue(const FileDescriptor&, Catalogue*, std::string* why) { return no_driver(why); }
bool write_catalogue(const FileDescriptor&, const Catalogue&, std::string* why) { return no_driver(why); }
bool changed_rows(const FileDescriptor&, std::vector<uint32_t>*, std::string* why) { return no_driver(why); }
bool store_record_file_image(const FileDescriptor&, const RecordFileImage&, std::string* why) { return no_driver(why); }
bool stored_record_file_image(const FileDescriptor&, RecordFileImage*, std::string* why) { return no_driver(why); }

#endif

bool on_database() { return g_on_database; }

// ---- The record-order walk ----------------------------------------------------------------------

int RecordWalk::start() {
  // Reset first, so that a second start() tries the driver's own sequence again.
  by_pointer_ = false;
  int r = SET(file_);
  if (r != kUnsupportedFileDriverFunction || !on_database()) return r;
  // The database driver without record-order sequences: the record numbers one by one.
  Catalogue c;
  std::string why;
  if (!read_catalogue(file_, &c, &why)) {
    std::fprintf(stderr, "%s: %s\n", std::string(file_.name_text()).c_str(), why.c_str());
    // The reason is already printed; posting a code gives callers that report the current engine
    // error something to report.
    post_error(kAccessDenied);
    return kAccessDenied;
  }
  // SET left its "unsupported" error posted, which would otherwise outlast this successful start.
  clear_error();
  by_pointer_ = true;
  at_ = 0;
  highest_ = c.records;
  return 0;
}

int RecordWalk::next() {
  if (!by_pointer_) return NEXT(file_);
  // Numbers without a row are stepped over: with highest_ 5 and records 2 and 4 deleted, the calls
  // give 1, 3, 5 and then kRecordNotAvailable. at_ then stays at highest_, so further calls give
  // the same end.
  while (at_ < highest_) {
    int r = GET(file_, static_cast<int32_t>(++at_));
    if (r != kRecordNotFound) return r;
  }
  post_error(kRecordNotAvailable);
  return kRecordNotAvailable;
}

// ---- check on the database ----------------------------------------------------------------------

namespace {

// Whether an optional key has no entry for `record`: every part zero, or blank for a text.
bool key_is_empty(const KeyDescriptor& key, const std::vector<Field>& fields, const uint8_t* record) {
  for (int16_t c : key.component_list()) {
    // Components are field numbers from 1, and the sign is dropped: 3 and -3 both mean fields[2].
    // A component of 0 wraps to a huge index and is caught by the next test.
    const size_t i = static_cast<size_t>(c < 0 ? -c : c) - 1;
    if (i >= fields.size()) return false;
    const Field& f = fields[i];
    for (size_t b = 0; b < f.size; ++b) {
      const uint8_t v = record[f.offset + b];
      // A blank counts as empty in text fields alone; in a number the byte 0x20 is part of a
      // value.
      if (v != 0 && !(is_text(f) && v == ' ')) return false;
    }
  }
  return true;
}

}  // namespace

int check_table(FileDescriptor& file) {
  const std::string name(file.name_text());
  if (OPEN(file, 0x40) != 0) return report_engine_error(name);
  ScopedOpenFile closes(file);
  std::vector<std::string> problems;
  Catalogue c;
  std::string why;
  if (!read_catalogue(file, &c, &why)) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
    return kExitEngine;
  }
  std::set<uint32_t> chained;
  for (uint32_t n : c.chain) {
    // Numbers that fail here are not put in `chained`, which so holds distinct numbers within
    // range. With 10 given out and the chain 3, 12, 3, the 12 is reported as beyond and the second
    // 3 as a repeat.
    if (n == 0 || n > c.records) problems.push_back("the deleted chain names record " + std::to_string(n) +
                                                    ", beyond the " + std::to_string(c.records) + " given out");
    else if (!chained.insert(n).second)
      problems.push_back("the deleted chain names record " + std::to_string(n) + " twice");
  }
  // Every row is read as the program reads it, and found again by each of its keys: a key column
  // that does not match the row's fields (a row changed by another program without its key
  // columns) is not found.
  const size_t length = file.record_length;
  std::vector<uint8_t> record(length);
  std::vector<Field> fields;
  if (!record_fields(file, &fields)) return report_engine_error(name, kInvalidRecordDeclaration);
  int32_t live = 0;
  for (uint32_t n = 1; n <= c.records; ++n) {
    int r = GET(file, static_cast<int32_t>(n));
    // A deleted record leaves its number without a row, so a gap is no problem by itself.
    if (r == kRecordNotFound) continue;
    if (r != 0) {
      problems.push_back("record " + std::to_string(n) + " cannot be read: error " + std::to_string(r) + ": " +
                         std::string(ERROR()));
      continue;
    }
    // Rows that could not be read are not counted, so they can also show up as a difference from
    // RECORDS below.
    ++live;
    if (chained.count(n)) problems.push_back("record " + std::to_string(n) + " is on the deleted chain");
    // The keyed GET below loads a row into the same buffer; this copy keeps the fields under test.
    std::memcpy(record.data(), file.record_buffer, length);
    for (KeyDescriptor* key : file.keys()) {
      if (key->flags & kKeyIndex) continue;  // built on request, not kept with the rows
      // An optional key has no entry for a row whose key fields are all zero or blank: not found.
      const bool entry = !(key->flags & kKeyOptional) || !key_is_empty(*key, fields, record.data());
      // Looks up by the key fields now in the buffer, those of row n itself.
      int k = GET(*key);
      const bool unique = (key->flags & kKeyDuplicates) == 0;
      // A unique key must lead back to this very row. With duplicates allowed, GET may stop at
      // another row of equal key, so finding one is enough.
      const bool found = k == 0 && (!unique || POINTER(file) == static_cast<int32_t>(n));
      // A row without an entry must give exactly kRecordNotFound; finding a row, or another error,
      // is a problem.
      if (entry ? !found : k != kRecordNotFound)
        problems.push_back("record " + std::to_string(n) + ": its column " + std::string(key->name_text()) +
                           " does not match its fields");
      // Puts row n's fields back, or the next key would be looked up with the values of whatever
      // row this GET loaded.
      std::memcpy(file.record_buffer, record.data(), length);
    }
  }
  if (RECORDS(file) != live)
    problems.push_back("RECORDS gives " + std::to_string(RECORDS(file)) + ", the rows read are " + std::to_string(live));
  for (const std::string& p : problems) std::printf("%s: %s\n", name.c_str(), p.c_str());
  std::printf("%s: %d record%s, %zu deleted, %d key%s: %s (database)\n", name.c_str(), live, live == 1 ? "" : "s",
              c.chain.size(), int(file.key_count), file.key_count == 1 ? "" : "s",
              problems.empty() ? "ok"
                               : (std::to_string(problems.size()) + " problem" + (problems.size() == 1 ? "" : "s")).c_str());
  // Problems in the data give 3; the early returns above give 2, for a check that could not run.
  return problems.empty() ? kExitOk : kExitProblems;
}

}  // namespace tolveca::data_tool
