// dump: the records of a file in record or key order, as CSV or JSON.
#include <cstdio>
#include <string>

#include "engine/errors.h"
#include "engine/statements.h"
#include "platform/cp437.h"
#include "tools/tolveca-data/data_tool.h"
#include "tools/tolveca-data/database.h"

namespace tolveca::data_tool {

namespace {

// Returns the exit code, so that each bad argument can end the command in one statement.
int usage(const std::string& text) {
  std::fprintf(stderr, "tolveca-data dump: %s\n(tolveca-data dump --help tells how to use it)\n",
               text.c_str());
  return kExitUsage;
}

}  // namespace

// The whole command line is checked before the file is opened, so a usage error leaves standard
// output empty. After that the records are written one at a time in a single pass, without being
// gathered in memory.
int cmd_dump(const Args& args) {
  std::vector<std::string> positional;
  std::string format = "csv";
  std::string key_name;
  TextStyle style;
  bool csv_option = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string error;
    // Has to come before the test for a leading '-', which would refuse the style options as
    // unknown.
    int taken = take_style_option(args, i, {"dates", "delimiter", "decimal-comma"}, &style, &error);
    if (taken < 0) return usage(error);
    if (taken > 0) {
      // --dates works for JSON as well, so it does not count as a CSV option. `a` still refers to
      // the option word, even when i has moved on to its value.
      csv_option = csv_option || a.rfind("--dates", 0) != 0;
      continue;
    }
    if (a == "--format" || a == "--key") {
      if (i + 1 >= args.size()) return usage(a + " needs a value");
      (a == "--format" ? format : key_name) = args[++i];
    } else if (a.rfind("--format=", 0) == 0) {
      format = a.substr(9);
    } else if (a.rfind("--key=", 0) == 0) {
      // An empty value, "--key=", leaves key_name empty and so means record order.
      key_name = a.substr(6);
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option '" + a + "'");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 1) return usage("give one FILE");
  if (format != "csv" && format != "json") return usage("--format is csv or json");
  // Tested after the loop because --format may come after the options it conflicts with.
  if (format == "json" && csv_option) return usage("--delimiter and --decimal-comma are for CSV");
  FileDescriptor* file = resolve_file(positional[0]);
  if (file == nullptr) return usage("no file '" + positional[0] + "'; the files are " + file_names());
  KeyDescriptor* key = nullptr;
  if (!key_name.empty()) {
    key = resolve_key(*file, key_name);
    if (key == nullptr) {
      std::string keys;
      for (KeyDescriptor* k : file->keys()) keys += (keys.empty() ? "" : ", ") + std::string(k->name_text());
      return usage("no key '" + key_name + "' in " + std::string(file->name_text()) + "; its keys are " + keys);
    }
  }
  std::vector<Field> all;
  if (!record_fields(*file, &all)) return report_engine_error(file->name_text(), 47);
  std::vector<const Field*> fields;
  // Groups are listed beside their members; writing both would show the same bytes twice.
  for (const Field& f : all)
    if (f.elementary) fields.push_back(&f);
  const MemoDescriptor* memo = file->memo_count > 0 ? file->memos()[0] : nullptr;

  // Read-only and deny-none: the dump never stands in another program's way.
  if (OPEN(*file, 0x40) != 0) return report_engine_error(file->name_text());
  ScopedOpenFile closes_file(*file);
  RecordWalk walk(*file);
  // The order chosen here must match the one in the loop: SET(key) goes with NEXT(file),
  // walk.start() with walk.next(). The walk also covers a driver that has no record-order
  // sequence.
  int r = key != nullptr ? SET(*key) : walk.start();
  if (r != 0) return report_engine_error(file->name_text());

  const bool csv = format == "csv";
  // Taken once, as each read refills the same buffer; a record must be formatted before the next
  // read.
  const auto* record = static_cast<const uint8_t*>(file->record_buffer);
  std::string line;
  if (csv) {
    const std::string sep(1, style.delimiter);
    for (const Field* f : fields) line += (line.empty() ? "" : sep) + csv_field(f->name, style.delimiter);
    if (memo != nullptr) line += (line.empty() ? "" : sep) + csv_field(memo->name_text(), style.delimiter);
    std::printf("%s\n", line.c_str());
  } else {
    std::printf("[");
  }
  for (size_t count = 0;; ++count) {
    r = key != nullptr ? NEXT(*file) : walk.next();
    if (r == kRecordNotAvailable) break;
    // Records before the failure are already on standard output, so the exit code is what tells a
    // partial dump from a whole one.
    if (r != 0) return report_engine_error(file->name_text());
    line.clear();
    if (csv) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += style.delimiter;
        // Quoting comes after formatting, so with --decimal-comma and the default delimiter a
        // value such as 12,50 is quoted and stays one column.
        line += csv_field(format_value(record, *fields[i], style), style.delimiter);
      }
      if (memo != nullptr)
        line += (fields.empty() ? "" : std::string(1, style.delimiter)) +
                csv_field(memo_text(*memo), style.delimiter);
      std::printf("%s\n", line.c_str());
    } else {
      // The comma goes in front of each record but the first, since the loop learns that a record
      // was the last only when the next read fails.
      line = count == 0 ? "\n  {" : ",\n  {";
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ", ";
        std::string v = format_value(record, *fields[i], style);
        line += json_string(fields[i]->name) + ": " + json_value(*fields[i], v, style);
      }
      if (memo != nullptr)
        line += (fields.empty() ? "" : ", ") + json_string(memo->name_text()) + ": " +
                json_string(memo_text(*memo));
      line += "}";
      std::fputs(line.c_str(), stdout);
    }
  }
  // `line` still holds the last record, because it is cleared only after a successful read. It is
  // empty when there was none, which gives "[]" on one line.
  if (!csv) std::printf("%s]\n", line.empty() ? "" : "\n");
  return kExitOk;
}

}  // namespace tolveca::data_tool
