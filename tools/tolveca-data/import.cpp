// import: adds the rows of a CSV file to a data file through ADD.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/statements.h"
#include "values/values.h"
#include "tools/tolveca-data/data_tool.h"

namespace tolveca::data_tool {

namespace {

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

}  // namespace

int cmd_import(const Args& args) {
  std::vector<std::string> positional;
  bool create = false;
  TextStyle style;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string error;
    int taken = take_style_option(args, i, {"delimiter", "decimal-comma"}, &style, &error);
    if (taken < 0) return usage(error);
    if (taken > 0) continue;
    if (a == "--create") create = true;
    else if (!a.empty() && a[0] == '-' && a != "-") return usage("unknown option '" + a + "'");
    else positional.push_back(a);
  }
  if (positional.size() != 2) return usage("give FILE and CSV");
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

  int r = OPEN(*file, 0x42);
  if (r == kFileNotFound && create) {
    if (CREATE(*file) != 0) return report_engine_error(file->name_text());
    r = OPEN(*file, 0x42);
  }
  if (r != 0) return report_engine_error(file->name_text());
  ScopedOpenFile closes_file(*file);

  auto* record = static_cast<uint8_t*>(file->record_buffer);
  size_t added = 0, rejected = 0;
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
        std::printf("%s: %zu record%s added, %zu row%s rejected; stopped at line %zu\n",
                    std::string(file->name_text()).c_str(), added, added == 1 ? "" : "s", rejected,
                    rejected == 1 ? "" : "s", row.line);
        return report_engine_error(file->name_text());
      }
      problem = "error " + std::to_string(ERRORCODE()) + ": " + std::string(ERROR());
    }
    if (!problem.empty()) {
      reject(row.line, problem);
      ++rejected;
      continue;
    }
    ++added;
  }
  std::printf("%s: %zu record%s added, %zu row%s rejected\n", std::string(file->name_text()).c_str(),
              added, added == 1 ? "" : "s", rejected, rejected == 1 ? "" : "s");
  return rejected == 0 ? kExitOk : kExitProblems;
}

}  // namespace tolveca::data_tool
