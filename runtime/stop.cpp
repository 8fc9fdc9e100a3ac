/*
 * Draws the status windows and runs their loops. STOP and system_attention both go through
 * status_window, which copies the program's screen state into g_program before opening anything;
 * its System button leads to system_information_window and from there to the file, memory, screen
 * and text windows. Each window fills local buffers, ties them to controls through a
 * ScreenBuilder, opens a Dialog and loops until its closing button is chosen or the console is
 * gone. The controls show those locals, so a local must outlive its Dialog, and a changed value
 * appears after DISPLAY.
 */
#include "runtime/stop.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "engine/queue.h"
#include "engine/statements.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "runtime/halt.h"
#include "runtime/runtime_window.h"
#include "runtime/switches.h"
#include "screen/accept.h"
#include "values/descriptor.h"
#include "screen/window.h"

namespace tolveca {
namespace rw = runtime_window;
namespace {

// Empty until set_status_files is called, and file_status_window then lists no files. It is called
// afresh each time that window opens, so the list follows files opened or closed in between.
std::function<std::vector<FileDescriptor*>()> g_files;
// No program of the system starts another with RUN: the RUN return code shown is always 0.
constexpr int32_t kRunReturnCode = 0;

// What the program's screen was when the status windows were asked for.
struct ProgramScreen {
  // Read before the status window opens; afterwards the same calls would describe the status
  // windows themselves.
  int field = 0, fields = 0, selected = 0, keycode = 0, windows = 0;
  // Size and position of the program's current window, all 0 when it has none open.
  int rows = 0, cols = 0, top = 0, left = 0;
  // The whole screen row by row: with 80 columns, row 2, column 5 (both from 0) is element 2 * 80
  // + 5 = 165. Flashback in screen_status_window walks the cells in the same order.
  std::vector<platform::Cell> cells;
};
// Written by note_program_screen and read by screen_status_window. When that window is opened
// without status_window before it, the numbers are 0 and there are no cells.
ProgramScreen g_program;

// Must run before any status window is drawn, or the copy would hold that window instead of the
// program's screen. The copy is built in a local and then moved, so an earlier snapshot is
// replaced as a whole.
void note_program_screen() {
  platform::Console& c = platform::console();
  ProgramScreen p;
  p.field = FIELD();
  p.fields = FIELDS();
  p.selected = SELECTED();
  p.keycode = KEYCODE();
  p.windows = open_window_count();
  if (Window* w = current_window()) {
    p.rows = w->height;
    p.cols = w->width;
    p.top = w->top;
    p.left = w->left;
  }
  for (int r = 0; r < c.rows(); ++r)
    for (int col = 0; col < c.cols(); ++col) p.cells.push_back(c.cell(r, col));
  g_program = std::move(p);
}

bool is_space(unsigned char ch) { return ch == ' ' || (ch >= 9 && ch <= 13); }

// Fills a fixed-length screen field: exactly n bytes are written and no terminating zero, so such
// a buffer must be read with its size, not as a C string.
void set_text(char* dest, size_t n, std::string_view s) {
  std::string p = rw::padded(s, n);
  std::memcpy(dest, p.data(), n);
}

// Drops blanks and zero bytes from the end only, so leading blanks count in comparisons. A field
// of nothing but blanks becomes an empty string.
std::string trim(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == 0)) --n;
  return std::string(s.substr(0, n));
}

// The status window of STOP and of the attention key; Halt ends the program with `halt_code`.
// Puts the error state back as it was, on every way out of a status window.
struct KeepErrorState {
  // Copied when the object is made, so it must be made before the first call that could change the
  // error state. status_window also reads the copy to restore the state early.
  ErrorState saved = error_state();
  ~KeepErrorState() { error_state() = saved; }
};

// Controls are known by their number in the order they are built; plain text is not counted. Here
// the list is 1, Continue 2, Halt 3 and System 4, so a control added in between shifts the numbers
// tested below.
void status_window(std::string_view heading, std::string_view text, int halt_code) {
  // Declared first so that it is destroyed last, after the Dialog, and so also undoes what closing
  // the window does to the error state.
  KeepErrorState keep;
  note_program_screen();
  rw::TextLines lines(kStopLineWidth);
  for (const std::string& l : stop_message_lines(text)) lines.add(l);
  ScreenBuilder b;
  rw::begin(b, 11, 64, "System Status Window", 22);
  // Centres the heading in the 64 columns: the STOP heading has 34 characters, so it starts at
  // column (64 - 34) / 2 + 1 = 16. A heading longer than 64 would wrap the unsigned subtraction.
  rw::text(b, 2, uint8_t((64 - heading.size()) / 2 + 1), heading);
  rw::field_colours(b.at(4, 11).list(4, 45).list_queue(*lines.queue(), 0, 45));
  rw::text(b, 8, 3, std::string(60, char(205)));
  rw::button(b, 9, 18, " &Continue |", key::kEsc);
  rw::button(b, 9, 31, " &Halt |");
  rw::button(b, 9, 40, " &System |");
  rw::Dialog d(b);
  // With the VNTSTOP switch off only the System button is disabled; Continue and Halt still work.
  bool system_enabled = !switch_is_off(lookup_switch("VNTSTOP"));
  if (!system_enabled) DISABLE(4, 4);
  SELECT(2);
  for (;;) {
    int chosen = rw::run_until_button();
    if (chosen == 4) {
      // The information window reports the current error state, so the program's own state is put
      // back first; otherwise it could show an error set while this window was running.
      error_state() = keep.saved;
      system_information_window();
      SELECT(4);
      continue;
    }
    if (chosen == 2) return;
    break;  // Halt, or the operator has gone
  }
  // The window is closed and the error state restored before end_program, so the ending of the
  // program runs with the state it had at the STOP and not with one left by the window.
  CLOSE(d.handle());
  error_state() = keep.saved;
  end_program(halt_code);
}

// Fixed notation with the given number of decimals: 12.5 with 2 places gives "12.50". The buffer
// cuts longer results to 63 characters.
std::string number_text(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

// The text of one field as stored in a record or queue buffer; `item` must point at the field's
// first byte and `type` must describe it, since the bytes are read by that description alone.
std::string value_text(TypeInfo type, const void* item) {
  switch (type.code) {
    case TypeCode::String:
    case TypeCode::CString:
    case TypeCode::PString: {
      const char* p = static_cast<const char*>(item);
      // The first byte holds the length, and the text follows it. The length is capped at the
      // declared size so that a buffer never filled in cannot ask for more, and trailing blanks
      // are kept here.
      if (type.code == TypeCode::PString) return std::string(p + 1, std::min<size_t>(uint8_t(p[0]), type.size));
      std::string s(p, type.size);
      // The copy of type.size bytes has its own terminator, so strlen stops inside it even when
      // the field holds no zero byte.
      if (type.code == TypeCode::CString) s = s.substr(0, std::strlen(s.c_str()));
      return trim(s);
    }
    // These have no single value to show, so the line ends after the type name.
    case TypeCode::Memo:
    case TypeCode::Group:
    case TypeCode::Dimension: return {};
    case TypeCode::Float:
    case TypeCode::Real:
    case TypeCode::BFloat4:
    case TypeCode::BFloat8: {
      char buf[64];
      // Floating types carry no number of decimals to follow, so %g gives up to six significant
      // digits: 1234567 appears as 1.23457e+06.
      std::snprintf(buf, sizeof buf, "%g", read_number(item, type));
      return buf;
    }
    // The remaining types, dates and times among them, are shown as plain numbers with the
    // decimals of their declaration.
    default: return number_text(read_number(item, type), type.places);
  }
}

}  // namespace

// A text of up to 44 characters without line breaks becomes one centred line; any other is split
// at white space and filled left-aligned, with line breaks counting as blanks. Empty text gives
// one blank line, while text of line breaks alone gives no lines.
std::vector<std::string> stop_message_lines(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  text = text.substr(0, n);
  std::vector<std::string> lines;
  if (text.size() < kStopLineWidth && text.find_first_of("\r\n") == std::string_view::npos) {
    // Left margin of the centred line: 10 characters get (46 - 10) / 2 = 18 blanks in front, and
    // padding fills the rest.
    std::string line(46 - text.size() <= 0 ? 0 : (46 - text.size()) / 2, ' ');
    line += text;
    lines.push_back(rw::padded(line, kStopLineWidth));
    return lines;
  }
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(uint8_t(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !is_space(uint8_t(text[i]))) ++i;
    std::string_view word = text.substr(start, i - start);
    if (word.empty()) break;
    // Text already gathered goes out first so that the pieces keep their order. What remains after
    // the cutting is under 45 characters and is then placed like an ordinary word: 100 characters
    // give two full lines and a word of 10.
    while (word.size() >= kStopLineWidth) {  // longer than a line: cut into pieces of 45
      if (!line.empty()) lines.push_back(rw::padded(line, kStopLineWidth));
      lines.push_back(std::string(word.substr(0, kStopLineWidth)));
      line.clear();
      word.remove_prefix(kStopLineWidth);
    }
    if (word.empty()) continue;
    // `line` already ends in a blank and the word brings its own, and both count towards the 45.
    // With 40 characters gathered a word of 4 fits (45), while one of 5 starts a new line. A word
    // here has at most 44 characters and so fits an empty line, which means the other branch does
    // not emit a blank one.
    if (line.size() + word.size() + 1 < 46) {
      line.append(word).push_back(' ');
    } else {
      lines.push_back(rw::padded(line, kStopLineWidth));
      line.assign(word).push_back(' ');
    }
  }
  if (!line.empty()) lines.push_back(rw::padded(line, kStopLineWidth));
  return lines;
}

void STOP(std::string_view text, int halt_code) {
  status_window("Application Halted By STOP Command", text, halt_code);
}

// Empty text still gives the list one blank line, and Halt from here ends with code 0.
void system_attention() { status_window("User Requested System Attention", "", 0); }

void set_status_files(std::function<std::vector<FileDescriptor*>()> files) { g_files = std::move(files); }

// Gathers what it reports once, before drawing, so the figures stay as they were on opening while
// the sub-windows are used. It can be called directly, without status_window.
void system_information_window() {
  KeepErrorState keep;
  const ErrorState& e = error_state();
  char error_text[60], file_error[39], dos_text[40], directory[40];
  set_text(error_text, sizeof error_text, ERROR());
  set_text(file_error, sizeof file_error, "");
  set_text(dos_text, sizeof dos_text, trim(dos_error_text(e.dos_error)));
  std::string dir;
  platform::dos_current_directory(&dir);
  set_text(directory, sizeof directory, dir);
  // `e` refers to the live error state, so the codes are copied into locals before the file is
  // opened below, which could change them.
  int32_t code = e.code, dos_code = e.dos_error, run_code = kRunReturnCode, handles = 0;
  // The handle the command interpreter gets is a measure of the handles in use.
  const char* comspec = std::getenv("COMSPEC");
  // COMSPEC names the file to open when it is set and not empty. Should the open fail, the handle
  // count stays 0.
  std::string shell = comspec && *comspec ? comspec : "/bin/sh";
  platform::DosHandle h = platform::kNoHandle;
  if (platform::dos_open(shell, platform::kAccessRead | platform::kDenyNone, &h) == platform::DosError::kOk) {
    handles = h;
    platform::dos_close(h);
  }
  rw::TextLines flags(57);
  const Switches& s = switches();
  // When tail_entry is set the first command line item is left out of the list.
  for (size_t i = s.tail_entry ? 1 : 0; i < s.command_line.size(); ++i) flags.add(s.command_line[i]);

  ScreenBuilder b;
  rw::begin(b, 23, 64, "System Information");
  rw::show(b, 3, 3, "s60", error_text);
  rw::text(b, 5, 4, "Vantrel Error Code:");
  rw::show(b, 5, 24, "n6", code);
  rw::text(b, 6, 4, "Vantrel File Error:");
  rw::show(b, 6, 24, "s39", file_error);
  rw::text(b, 8, 3, "DOS Error Code     :");
  rw::show(b, 8, 24, "n6", dos_code);
  rw::text(b, 9, 3, "DOS Error Message  :");
  rw::show(b, 9, 24, "s40", dos_text);
  rw::text(b, 11, 3, "RUN Return Code    :");
  rw::show(b, 11, 24, "n6", run_code);
  rw::text(b, 12, 3, "Open File Handles  :");
  rw::show(b, 12, 24, "n6", handles);
  rw::text(b, 13, 3, "Current Directory  :");
  rw::show(b, 13, 24, "s40", directory);
  rw::text(b, 14, 3, "Current COMMAND Flag Values");
  rw::field_colours(b.at(15, 3).list(5, 57).list_queue(*flags.queue(), 0, 57));
  rw::button(b, 21, 8, " &Files |");
  rw::button(b, 21, 18, " &Memory |");
  rw::button(b, 21, 29, " &Screens |");
  rw::button(b, 21, 41, " Sou&rce |");
  rw::button(b, 21, 52, " &Ok |", key::kEsc);
  rw::Dialog d(b);
  // The eight values shown above count as controls 1 to 8, which makes the list 9 and the buttons
  // 10 to 14. Subtracting 9 turns them into 1 to 5.
  int list_field = 9;
  if (flags.count() == 0) DISABLE(list_field, list_field);
  for (;;) {
    int chosen = rw::run_until_button();
    int button = chosen - list_field;
    if (button == 1) file_status_window();
    else if (button == 2) memory_status_window();
    else if (button == 3) screen_status_window();
    else if (button == 4) data_display_dialog();
    else return;
    SELECT(chosen);
  }
}

// Lists the files that have a control block when the window opens and shows the details of the
// selected one. The descriptors are kept as pointers, so they must stay valid until the window
// closes.
void file_status_window() {
  std::vector<FileDescriptor*> open;
  if (g_files)
    for (FileDescriptor* f : g_files())
      if (f != nullptr && f->control_block != nullptr) open.push_back(f);
  rw::TextLines names(14);
  for (FileDescriptor* f : open) names.add(f->name_text());
  constexpr int kChecks = 11;
  char marks[kChecks][1] = {};
  char selected_name[45], driver[12];
  int32_t record_size = 0, keys = 0, memos = 0;
  // Refills the bound buffers for a list position counted from 1. They are blanked first, so
  // position 0 or one past the end leaves an empty panel and not the details of the file before.
  auto fill = [&](int choice) {
    std::memset(marks, ' ', sizeof marks);
    set_text(selected_name, sizeof selected_name, "");
    set_text(driver, sizeof driver, "");
    record_size = keys = memos = 0;
    if (choice < 1 || choice > int(open.size())) return;
    FileDescriptor& f = *open[size_t(choice - 1)];
    FileControlBlock& fcb = *f.control_block;
    // The file calls below, NAME and SEND among them, may change the error state; it is put back
    // afterwards so that looking at a file leaves no trace in it.
    ErrorState saved = error_state();
    // The open mode packs two values into one byte: the low three bits hold the access and bits 4
    // to 6 the sharing. A mode of 0x42 splits into access 2 and sharing 0x40.
    int access = fcb.open_mode & 0x07, sharing = fcb.open_mode & 0x70;
    // The order must match kLabels, since mark and label are paired by index alone.
    bool flags[kChecks] = {
        (f.attributes & kFileOwner) != 0, (f.attributes & kFileEncrypt) != 0,
        (f.attributes & kFileMayBeCreated) != 0, (f.attributes & kFileReclaim) != 0,
        BOF(f) != 0, EOF_(f) != 0, (fcb.state & kStateLogout) != 0,
        access == platform::kAccessRead || access == platform::kAccessReadWrite,
        access == platform::kAccessWrite || access == platform::kAccessReadWrite,
        sharing == platform::kDenyRead || sharing == platform::kDenyAll || sharing == platform::kShareCompat,
        sharing != platform::kDenyNone};
    for (int i = 0; i < kChecks; ++i) marks[i][0] = flags[i] ? char(251) : ' ';
    set_text(selected_name, sizeof selected_name, NAME(f));
    set_text(driver, sizeof driver, SEND(f, "REGISTER"));
    error_state() = saved;
    record_size = f.record_length;
    keys = f.key_count;
    memos = f.memo_count;
  };
  // Run before the window is built, so that the first file's details are there on the first
  // drawing.
  fill(1);
  static const char* kLabels[kChecks] = {"Owner", "Encryption", "May Be Created", "Reclaim Space", "BOF", "EOF",
                                         "In Transaction", "Read Access", "Write Access", "Deny Read", "Deny Write"};
  ScreenBuilder b;
  rw::begin(b, 18, 70, "System File Status Window");
  rw::field_colours(b.at(3, 4).prompt("Open Files &List"));
  rw::field_colours(b.at(4, 4).list(5, 14).list_queue(*names.queue(), 0, 14));
  rw::text(b, 3, 22, "Attributes Of Selected Files");
  for (int i = 0; i < kChecks; ++i) {
    // Six marks to a column: mark 7 goes to row 4 + 1 = 5 and column 22 + 24 = 46, with its label
    // two columns further on.
    uint8_t row = uint8_t(4 + i % 6), col = uint8_t(22 + (i / 6) * 24);
    rw::show(b, row, col, "s1", marks[i]);
    rw::text(b, row, uint8_t(col + 2), kLabels[i]);
  }
  rw::text(b, 11, 4, "Selected File     :");
  rw::show(b, 11, 24, "s45", selected_name);
  rw::text(b, 12, 4, "File Driver Name  :");
  rw::show(b, 12, 24, "s12", driver);
  rw::text(b, 13, 4, "Record Size       :");
  rw::show(b, 13, 24, "n6", record_size);
  rw::text(b, 14, 4, "Number Of Keys    :");
  rw::show(b, 14, 24, "n3", keys);
  rw::text(b, 15, 4, "Number Of Memos   :");
  rw::show(b, 15, 24, "n3", memos);
  rw::button(b, 17, 22, " &Fields |");
  rw::button(b, 17, 40, " &Ok |", key::kEsc);
  rw::Dialog d(b);
  // Fields and Ok are built last, so they are found by counting back from the end and controls
  // added before them do not matter. The list stays number 1 because prompts and plain text are
  // not counted.
  int fields_button = FIELDS() - 1, list_field = 1;
  if (open.empty()) DISABLE(list_field, list_field);
  for (;;) {
    ACCEPT();
    // With the console closed and no key, ACCEPT has nothing more to wait for, and staying in the
    // loop would spin.
    if (platform::console().closed() && KEYCODE() == key::kNone) return;
    // Done after every ACCEPT, so the details follow the selection bar as well as the buttons.
    fill(CHOICE(list_field));
    DISPLAY();
    int f = FIELD();
    if (f == FIELDS()) return;
    if (f == fields_button) {
      int choice = CHOICE(list_field);
      // With no open files the Fields button can still be pressed, and the range check then makes
      // it do nothing.
      if (choice >= 1 && choice <= int(open.size())) {
        FileDescriptor& fd = *open[size_t(choice - 1)];
        // The owner text is passed only for files with the owner attribute; an empty one makes the
        // values visible at once.
        record_field_window(fd.record_declaration, fd.record_buffer,
                            (fd.attributes & kFileOwner) ? fd.owner_text() : std::string_view());
      }
      SELECT(f);
    }
  }
}

// Lists the queues that hold entries beside the host's memory and disk figures. `queues` and
// `list` are filled in the same order, so a list position finds its descriptor.
void memory_status_window() {
  std::vector<const QueueDescriptor*> queues;
  for (const QueueDescriptor* q : active_queues())
    if (q->count > 0) queues.push_back(q);
  rw::TextLines list(18);
  for (const QueueDescriptor* q : queues) {
    char line[32];
    // The size takes eight columns to line up with the heading "Size    Records": 120 and 15 give
    // "120", five blanks and "15".
    std::snprintf(line, sizeof line, "%-8u%u", unsigned(q->entry_size), unsigned(q->count));
    list.add(line);
  }
  char model[8];
  set_text(model, sizeof model, "Flat");
  int32_t stack = 0, conventional = 0, xms = 0, ems = 0, swapped = 0, disk = 0;
  int32_t ems_major = 0, ems_minor = 0, xms_major = 0, xms_minor = 0;
  char drive[1] = {'C'}, ems_mark[1] = {' '}, xms_mark[1] = {' '};
  rlimit rl{};
  // The limit is in bytes and shown in kilobytes: 8388608 appears as 8192. An unlimited stack, or
  // a failed call, leaves 0.
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) stack = int32_t(rl.rlim_cur / 1024);
  long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // Free physical memory in kilobytes: 500000 pages of 4096 bytes give 2000000. The product is
  // formed in 64 bits and capped, so a large machine cannot overflow the 32-bit field.
  if (pages > 0 && page > 0) conventional = int32_t(std::min<long long>((long long)pages * page / 1024, INT32_MAX));
  auto measure_disk = [&] {
    // Cleared first, so a drive letter other than C, or a failed call, shows 0 and not the figure
    // of the drive before.
    disk = 0;
    struct statvfs sv{};
    // The host has one drive: C: is the current directory's file system.
    if (drive[0] == 'C' && statvfs(".", &sv) == 0)
      disk = int32_t(std::min<unsigned long long>((unsigned long long)sv.f_bavail * sv.f_frsize / 1024, INT32_MAX));
  };
  measure_disk();
  ScreenBuilder b;
  rw::begin(b, 17, 61, "System Memory Status Window");
  rw::text(b, 3, 3, "Active QUEUES");
  rw::text(b, 4, 3, "Size    Records");
  rw::field_colours(b.at(5, 3).list(4, 18).list_queue(*list.queue(), 0, 18));
  rw::text(b, 3, 24, "Total Free Memory (In KiloBytes)");
  const char* labels[] = {"Memory Model In Use", "Stack", "Conventional", "Total Extended Memory (XMS)",
                          "Total Expanded Memory (EMS)", "Memory Swapped To Virtual"};
  int32_t* amounts[] = {&stack, &conventional, &xms, &ems, &swapped};
  for (int i = 0; i < 6; ++i) {
    rw::text(b, uint8_t(4 + i), 24, labels[i]);
    // Row 0 shows the memory model as text, so the amounts are one behind the labels: label 1,
    // Stack, belongs to amounts[0].
    if (i == 0) rw::show(b, 4, 52, "s8", model);
    else rw::show(b, uint8_t(4 + i), 52, "n8", *amounts[i - 1]);
  }
  rw::text(b, 10, 24, "Physical Disk For Drive");
  rw::show(b, 10, 48, "s1", drive);
  rw::show(b, 10, 52, "n8", disk);
  rw::text(b, 12, 3, "EMM In Use");
  rw::show(b, 13, 3, "s1", ems_mark);
  rw::text(b, 13, 5, "Expanded");
  rw::text(b, 13, 16, "Memory Standard Version:");
  rw::show(b, 13, 41, "n2", ems_major);
  rw::show(b, 13, 44, "n2", ems_minor);
  rw::show(b, 14, 3, "s1", xms_mark);
  rw::text(b, 14, 5, "Extended");
  rw::text(b, 14, 16, "Memory Standard Version:");
  rw::show(b, 14, 41, "n2", xms_major);
  rw::show(b, 14, 44, "n2", xms_minor);
  rw::button(b, 16, 4, " &Ok |", key::kEsc);
  rw::button(b, 16, 14, " &Fields |");
  rw::button(b, 16, 27, " &Next Drive |");
  rw::button(b, 16, 44, " &Prev Drive |");
  rw::Dialog d(b);
  if (queues.empty()) DISABLE(1, 1);
  // The four buttons are built last, which makes Ok the third from the end; Fields, Next Drive and
  // Prev Drive follow as ok + 1 to ok + 3.
  int ok = FIELDS() - 3;
  for (;;) {
    int chosen = rw::run_until_button();
    if (chosen == 0 || chosen == ok) return;
    if (chosen == ok + 1) {
      int choice = CHOICE(1);
      if (choice >= 1 && choice <= int(queues.size())) {
        const QueueDescriptor* q = queues[size_t(choice - 1)];
        // No entry is fetched first: the values shown are those the queue's entry buffer holds
        // now.
        record_field_window(q->entry_declaration, q->entry_buffer, {});
      }
    } else {
      // The letters run in a circle: Next goes from Z to A and Prev from A to Z.
      drive[0] = char(chosen == ok + 2 ? (drive[0] == 'Z' ? 'A' : drive[0] + 1) : (drive[0] == 'A' ? 'Z' : drive[0] - 1));
      measure_disk();
      DISPLAY();
    }
    SELECT(chosen);
  }
}

// Mixes two sources: field, window and key figures come from the snapshot in g_program, while
// display type, size and waiting key are read from the console now.
void screen_status_window() {
  platform::Console& c = platform::console();
  const ProgramScreen& p = g_program;
  int32_t values[19] = {};
  platform::KeyEvent waiting;
  // The low byte of the waiting key's word, or 0 when no key waits.
  int32_t keyboard = c.peek_key(waiting) == platform::KeyStatus::kKey ? (waiting.word & 0xFF) : 0;
  const char* labels[19] = {"Current FIELD", "Screen FIELDS", "Next SELECTED", "Video Mode", "KEYBOARD Character",
                            "Last KEYCODE", "Custom STYLEs", "CUA Processing", "Open PULLDOWNs", "Open SCREENs",
                            "Active ROWS", "Active COLS", "Physical Rows", "Physical Cols", "Virtual Rows",
                            "Virtual Cols", "Screen Top-Left", "Viewport Top-Left", ""};
  // In the order of `labels`, with which it is paired by index. The window position is packed as
  // row * 100 + column, so row 5, column 12 reads 512.
  int32_t v[] = {p.field, p.fields, p.selected, c.colour() ? 3 : 7, keyboard, p.keycode, 0, 1, 0, p.windows,
                 p.rows, p.cols, c.rows(), c.cols(), c.rows(), c.cols(), p.top * 100 + p.left, 101};
  std::memcpy(values, v, sizeof v);
  ScreenBuilder b;
  rw::begin(b, 19, 71, "Screen System Status Window");
  for (int i = 0; i < 18; ++i) {
    // Nine rows to a column: item 10 goes to row 3 + 1 = 4 and column 4 + 34 = 38, with its value
    // 22 columns further on.
    uint8_t row = uint8_t(3 + i % 9), col = uint8_t(4 + (i / 9) * 34);
    rw::text(b, row, col, labels[i]);
    rw::show(b, row, uint8_t(col + 22), "n6", values[i]);
  }
  rw::button(b, 17, 20, " &Flashback |");
  rw::button(b, 17, 40, " &OK |", key::kEsc);
  rw::Dialog d(b);
  for (;;) {
    int chosen = rw::run_until_button();
    // Flashback is the last but one control; OK, Esc and a closed console all end the window.
    if (chosen != FIELDS() - 1) return;
    // Flashback: the program's screen as it was, until a key is pressed.
    std::vector<platform::Cell> now;
    // Flashback writes straight into the console's cells, past the open windows, so the present
    // screen is kept here to be put back afterwards.
    for (int r = 0; r < c.rows(); ++r)
      for (int col = 0; col < c.cols(); ++col) now.push_back(c.cell(r, col));
    size_t i = 0;
    for (int r = 0; r < c.rows(); ++r)
      for (int col = 0; col < c.cols(); ++col, ++i)
        if (i < p.cells.size()) c.put_cell(r, col, p.cells[i].ch, p.cells[i].attr);
    c.flush();
    platform::KeyEvent k;
    c.read_key(k, -1);
    i = 0;
    for (int r = 0; r < c.rows(); ++r)
      for (int col = 0; col < c.cols(); ++col, ++i) c.put_cell(r, col, now[i].ch, now[i].attr);
    SELECT(chosen);
  }
}

std::string_view type_name(TypeCode code) {
  switch (code) {
    case TypeCode::Byte: return "BYTE";
    case TypeCode::Short: return "SHORT";
    case TypeCode::UShort: return "USHORT";
    case TypeCode::Date: return "DATE";
    case TypeCode::Time: return "TIME";
    case TypeCode::Long: return "LONG";
    case TypeCode::ULong: return "ULONG";
    case TypeCode::Float: return "FLOAT";
    case TypeCode::Real: return "REAL";
    case TypeCode::Decimal: return "DECIMAL";
    case TypeCode::PIDecimal: return "PIDECIMAL";
    case TypeCode::BFloat4: return "BFLOAT4";
    case TypeCode::BFloat8: return "BFLOAT8";
    case TypeCode::String: return "STRING";
    case TypeCode::CString: return "CSTRING";
    case TypeCode::PString: return "PSTRING";
    case TypeCode::Memo: return "MEMO";
    case TypeCode::Group: return "GROUP";
    case TypeCode::Dimension: return "DIM";
  }
  return "";
}

// Name and type take 24 and 12 columns, so the value starts 36 in; with the list at column 3 that
// is column 39, under the "Value" heading. When hidden, `item` is not read at all.
std::string field_information_line(std::string_view name, TypeInfo type, const void* item, bool hidden) {
  std::string line = rw::padded(name, 24) + rw::padded(type_name(type.code), 12);
  if (!hidden) line += value_text(type, item);
  return line;
}

// Decodes the declaration into items, each with a name, a type and an offset from `buffer`.
// `owner` and `buffer` are used for as long as the window is open, so both must stay valid until
// it returns.
void record_field_window(std::span<const uint8_t> declaration, const void* buffer, std::string_view owner) {
  std::vector<DescribedItem> items;
  list_items(declaration, &items);
  rw::TextLines lines(74);
  bool hidden = !owner.empty();
  // Rebuilds the whole list from the buffer; run once at the start and again when the owner text
  // has unlocked the values.
  auto fill = [&] {
    lines.clear();
    for (const DescribedItem& it : items)
      lines.add(field_information_line(it.name, it.type, static_cast<const char*>(buffer) + it.offset, hidden));
  };
  fill();
  char typed[55];
  set_text(typed, sizeof typed, "");
  ScreenBuilder b;
  rw::begin(b, 17, 78, "Record Field Information");
  rw::text(b, 3, 3, "Field Name");
  rw::text(b, 3, 27, "Field Type");
  rw::text(b, 3, 39, "Value");
  rw::field_colours(b.at(4, 3).list(8, 74).list_queue(*lines.queue(), 0, 74));
  rw::text(b, 13, 3, "Data Owner Name  :");
  rw::field_colours(b.at(13, 22).entry("s55")).use(typed);
  rw::button(b, 15, 33, "    &OK    |", key::kEsc);
  rw::Dialog d(b);
  for (;;) {
    ACCEPT();
    int f = FIELD();
    if (f == 2) {
      // The typed owner text is compared and blanked at once.
      if (hidden && trim(std::string_view(typed, sizeof typed)) == trim(owner)) {
        hidden = false;
        fill();
      }
      set_text(typed, sizeof typed, "");
      DISPLAY();
    }
    // Esc in the entry leaves the window as its OK button does.
    if (f == 3 || KEYCODE() == key::kEsc || (f == 0 && KEYCODE() == key::kNone)) return;
  }
}

// Shows a text file line by line, starting with one named after the running program and switching
// when another name is entered. A file that cannot be opened gives an empty list.
void data_display_dialog() {
  rw::TextLines lines(70);
  std::vector<std::string> content;
  char name[55];
  std::string program;
  platform::dos_program_path(&program);
  size_t slash = program.rfind('/');
  std::string base = slash == std::string::npos ? program : program.substr(slash + 1);
  size_t dot = base.rfind('.');
  // The extension is dropped, but a name that merely starts with a dot is kept whole. A program
  // path ending in "/orders.exe" gives "ORDERS.VNT".
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  for (char& ch : base)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
  set_text(name, sizeof name, base + ".VNT");
  int32_t line_number = 0;
  // Reads the file named in the entry anew. Binary mode leaves a carriage return at the end of DOS
  // lines, which is taken off here, and each line is cut to 255 characters.
  auto load = [&] {
    lines.clear();
    std::ifstream in(trim(std::string_view(name, sizeof name)), std::ios::binary);
    std::string l;
    while (std::getline(in, l)) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.add(l.substr(0, std::min<size_t>(l.size(), 255)));
    }
  };
  load();
  ScreenBuilder b;
  rw::begin(b, 19, 74, "Data Display Dialog");
  rw::text(b, 3, 3, "File Data");
  rw::field_colours(b.at(4, 3).list(10, 70).list_queue(*lines.queue(), 0, 70));
  rw::text(b, 15, 3, "Line Number:");
  rw::show(b, 15, 16, "n11", line_number);
  rw::field_colours(b.at(16, 3).prompt("View File Name:"));
  rw::field_colours(b.at(16, 19).entry("s55")).use(name);
  rw::button(b, 18, 34, " &Ok |", key::kEsc);
  rw::Dialog d(b);
  for (;;) {
    // Set before DISPLAY on each round so that the number follows the selection bar; an empty list
    // shows 0.
    line_number = lines.count() == 0 ? 0 : CHOICE(1);
    DISPLAY();
    ACCEPT();
    int f = FIELD();
    if (f == 3) load();
    if (f == 4 || KEYCODE() == key::kEsc || (f == 0 && KEYCODE() == key::kNone)) return;
  }
}

}  // namespace tolveca
