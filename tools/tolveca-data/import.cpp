// import: adds the rows of a CSV file to a data file through ADD.
//
// By default the rows go in bulk: the file is opened deny-write and loaded in bulk windows (BULK,
// engine/statements.h) of kRowsPerWindow rows (--batch N), each closed by FLUSH, which commits its rows at once.
// A kill, a full disk or a power cut leaves the file, after the repair that the next open asks for,
// with the rows of every window that FLUSH closed: a whole prefix of the rows. The tool says which:
// a line after each closed window while it runs, and at the end the count and the first line that is
// not in the file. --durable-rows adds and commits row by row instead, beside other programs.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/statements.h"
#include "values/values.h"
#include "tools/tolveca-data/data_tool.h"
#include "tools/tolveca-data/database.h"

namespace tolveca::data_tool {

namespace {

// Reads a whole CSV file into memory and adds its rows to a data file one at a time. next_row cuts
// the text into rows, sharing a position and a line counter with cmd_import; the first row names
// the fields and so fixes the column order for the rest. Each later row is parsed into the record
// buffer and passed to ADD. A faulty row is reported with its line and counted while the import
// goes on, but a fault in the header ends it before the data file is opened.
int usage(const std::string& text) {
  std::fprintf(stderr, "tolveca-data import: %s\n(tolveca-data import --help tells how to use it)\n",
               text.c_str());
  return kExitUsage;
}

struct CsvRow {
  size_t line = 0;                  // line the row starts on, from 1
  std::vector<std::string> fields;
  std::string malformed;            // why the row cannot be read; empty when it can
};

// Reads the next row of `data` from `pos` (RFC 4180: fields separated by `sep`, quotes doubled
// inside quoted fields, line breaks allowed inside quotes, rows ended by LF or CR LF). False at the
// end.
bool next_row(const std::string& data, size_t& pos, size_t& line, CsvRow* row, char sep) {
  if (pos >= data.size()) return false;
  *row = CsvRow{};
  row->line = line;
  std::string field;
  for (;;) {
    if (pos < data.size() && data[pos] == '"') {
      ++pos;
      bool closed = false;
      while (pos < data.size()) {
        char c = data[pos++];
        if (c == '"') {
          if (pos < data.size() && data[pos] == '"') {
            field += '"';
            ++pos;
            continue;
          }
          closed = true;
          break;
        }
        if (c == '\n') ++line;
        field += c;
      }
      if (!closed) {
        row->malformed = "a quoted field is not closed";
        return true;
      }
      if (pos < data.size() && data[pos] != sep && data[pos] != '\n' && data[pos] != '\r') {
        row->malformed = "text after the closing quote of a field";
        while (pos < data.size() && data[pos] != '\n') ++pos;
        if (pos < data.size()) ++pos, ++line;
        return true;
      }
    } else {
      while (pos < data.size() && data[pos] != sep && data[pos] != '\n' &&
             !(data[pos] == '\r' && pos + 1 < data.size() && data[pos + 1] == '\n'))
        field += data[pos++];
    }
    row->fields.push_back(std::move(field));
    field.clear();
    if (pos >= data.size()) return true;
    if (data[pos] == sep) {
      ++pos;
      continue;
    }
    if (data[pos] == '\r') ++pos;
    if (pos < data.size() && data[pos] == '\n') ++pos;
    ++line;
    return true;
  }
}

bool blank_row(const CsvRow& row) {
  // A row holding just a pair of quotes looks the same as an empty line here and counts as blank
  // too.
  return row.malformed.empty() && row.fields.size() == 1 && row.fields[0].empty();
}

// " (fields separated by ';'? give --delimiter)" when a header name holds another usual separator.
std::string delimiter_hint(const std::string& name, const TextStyle& style) {
  for (char other : {';', '\t', ','}) {
    if (other == style.delimiter || name.find(other) == std::string::npos) continue;
    return std::string(" (fields separated by ") + (other == '\t' ? "tabs" : std::string("'") + other + "'") +
           "? give --delimiter)";
  }
  return {};
}

void reject(size_t line, const std::string& why) {
  std::fprintf(stderr, "line %zu: %s\n", line, why.c_str());
}

constexpr size_t kRowsPerWindow = 65536;

const char* plural(size_t n) { return n == 1 ? "" : "s"; }

// The rows of a bulk load: those the file holds for sure (closed windows) and those of the window
// under way.
struct Load {
  FileDescriptor& file;
  bool bulk;
  size_t rows_per_window;
  size_t committed = 0;        // rows in closed windows (row by row: every row added)
  size_t pending = 0;          // rows of the open window
  size_t window_line = 0;      // first line of the open window, 0 before its first row
  bool failed = false;         // closing the open window failed: its rows are not in the file

  // Closes the open window: 0, or the engine's error (its rows are then not in the file).
  int close_window() {
    if (!bulk || pending == 0) return 0;
    if (failed) return kKeyFileMustBeRebuilt;
    if (FLUSH(file) != 0) {
      failed = true;
      return ERRORCODE();
    }
    committed += pending;
    pending = 0;
    window_line = 0;
    return BULK(file) != 0 ? ERRORCODE() : 0;
  }
};

}  // namespace

int cmd_import(const Args& args) {
  std::vector<std::string> positional;
  bool create = false, durable_rows = false;
  size_t rows_per_window = kRowsPerWindow;
  TextStyle style;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string error;
    int taken = take_style_option(args, i, {"delimiter", "decimal-comma"}, &style, &error);
    if (taken < 0) return usage(error);
    if (taken > 0) continue;
    if (a == "--create") create = true;
    else if (a == "--durable-rows") durable_rows = true;
    else if (a == "--batch") {
      char* end = nullptr;
      unsigned long long n = i + 1 < args.size() ? std::strtoull(args[i + 1].c_str(), &end, 10) : 0;
      if (n == 0 || *end != '\0' || n > 100000000) return usage("--batch needs a number of rows from 1 to 100000000");
      rows_per_window = size_t(n);
      ++i;
    }
    else if (!a.empty() && a[0] == '-' && a != "-") return usage("unknown option '" + a + "'");
    else positional.push_back(a);
  }
  if (positional.size() != 2) return usage("give FILE and CSV");
  // On a database every row is one ADD, stored when it returns: the row-by-row import.
  if (on_database()) durable_rows = true;
  FileDescriptor* file = resolve_file(positional[0]);
  if (file == nullptr) return usage("no file '" + positional[0] + "'; the files are " + file_names());
  std::vector<Field> fields;
  if (!record_fields(*file, &fields)) return report_engine_error(file->name_text(), 47);

  std::ifstream in(positional[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: error 2: %s\n", positional[1].c_str(), std::string(error_message(2)).c_str());
    return kExitEngine;
  }
  std::string data((std::istreambuf_iterator<char>(in)), {});
  if (data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);

  size_t pos = 0, line = 1;
  CsvRow header;
  if (!next_row(data, pos, line, &header, style.delimiter) || blank_row(header)) {
    reject(1, "no header line of field names");
    return kExitProblems;
  }
  if (!header.malformed.empty()) {
    reject(header.line, header.malformed);
    return kExitProblems;
  }
  std::vector<const Field*> columns;
  for (const std::string& name : header.fields) {
    const Field* f = find_field(fields, name);
    std::string why;
    if (f == nullptr)
      why = "no field '" + name + "' in " + std::string(file->name_text()) + delimiter_hint(name, style);
    else if (!f->elementary) why = "field '" + name + "' is a group";
    for (const Field* c : columns)
      if (c == f) why = "field '" + name + "' named twice";
    if (!why.empty()) {
      reject(header.line, why);
      return kExitProblems;
    }
    columns.push_back(f);
  }

  // Row by row the file stays open to other readers and writers; a bulk load keeps other writers out.
  const int16_t mode = durable_rows ? 0x42 : 0x22;
  int r = OPEN(*file, mode);
  if (r == kFileNotFound && create) {
    if (CREATE(*file) != 0) return report_engine_error(file->name_text());
    r = OPEN(*file, mode);
  }
  if (r != 0) return report_engine_error(file->name_text());
  ScopedOpenFile closes_file(*file);
  const std::string name(file->name_text());
  Load load{*file, !durable_rows, rows_per_window};
  if (load.bulk && BULK(*file) != 0) return report_engine_error(name);

  // A failure ends the import: the rows of closed windows are in the file, and so are those of the
  // open one when its window can still be closed; the line says where the rows that are not begin.
  size_t rejected = 0;
  auto stop = [&](size_t failed_line) {
    int code = report_engine_error(name);
    size_t first_missing = failed_line;
    if (load.pending > 0 && (load.failed || load.close_window() != 0)) {
      if (!load.failed) report_engine_error(name);
      first_missing = load.window_line;
    }
    std::printf("%s: %zu record%s added, %zu row%s rejected; stopped at line %zu\n", name.c_str(),
                load.committed, plural(load.committed), rejected, plural(rejected), first_missing);
    return code;
  };

  auto* record = static_cast<uint8_t*>(file->record_buffer);
  CsvRow row;
  while (next_row(data, pos, line, &row, style.delimiter)) {
    if (blank_row(row)) continue;
    if (!row.malformed.empty()) {
      reject(row.line, row.malformed);
      ++rejected;
      continue;
    }
    if (row.fields.size() != columns.size()) {
      reject(row.line, std::to_string(row.fields.size()) + " fields, the header names " +
                           std::to_string(columns.size()));
      ++rejected;
      continue;
    }
    clear(record, file->record_declaration, 0);
    std::string problem;
    for (size_t i = 0; i < columns.size() && problem.empty(); ++i) {
      std::string why;
      if (!parse_value(row.fields[i], *columns[i], record, &why, style))
        problem = columns[i]->name + ": '" + row.fields[i] + "' " + why;
    }
    if (problem.empty() && ADD(*file) != 0) {
      // A duplicate refuses this row alone; any other error (a device error, a file that must be
      // repaired) ends the import: what follows could not be written either.
      if (ERRORCODE() != kCreatesDuplicateKey) {
        reject(row.line, "not added");
        return stop(row.line);
      }
      problem = "error " + std::to_string(ERRORCODE()) + ": " + std::string(ERROR());
    }
    if (!problem.empty()) {
      reject(row.line, problem);
      ++rejected;
      continue;
    }
    if (!load.bulk) {
      ++load.committed;
      continue;
    }
    if (load.pending++ == 0) load.window_line = row.line;
    if (load.pending == load.rows_per_window) {
      const size_t first = load.window_line;
      if (load.close_window() != 0) return stop(load.failed ? first : line);  // line: the next row's
      std::printf("%s: %zu record%s added so far, up to line %zu\n", name.c_str(), load.committed,
                  plural(load.committed), row.line);
      std::fflush(stdout);
    }
  }
  if (load.pending > 0) {
    const size_t first = load.window_line;
    if (load.close_window() != 0) return stop(load.failed ? first : line);
  }
  std::printf("%s: %zu record%s added, %zu row%s rejected\n", name.c_str(), load.committed,
              plural(load.committed), rejected, plural(rejected));
  return rejected == 0 ? kExitOk : kExitProblems;
}

}  // namespace tolveca::data_tool
