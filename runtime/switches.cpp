#include "runtime/switches.h"
#include "platform/ascii.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace tolveca {
namespace {

std::string upper(std::string_view s) { return ascii_upper(s); }
bool equals_nocase(std::string_view a, std::string_view b) { return equal_nocase(a, b); }

bool is_item_separator(char c) { return c == ' ' || c == '\t' || c == ','; }

// A DOS file name on the host: backslashes are directory separators and a drive prefix ("D:")
// names no host directory, so it is dropped ("D:\X.INI" is "/X.INI", "D:X.INI" is "X.INI").
std::string host_path(std::string_view dos_name) {
  std::string p(dos_name);
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    p.erase(0, 2);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

enum class TextFile { kRead, kMissing, kNotRegular };

// Reads a whole regular file: kMissing when there is none that can be opened for reading. Anything
// else under the name (a FIFO, a device, a directory) is never read, and a FIFO is not even opened
// (the open would wait for a writer; a device may never end); O_NONBLOCK keeps the open from waiting
// should the name become a FIFO between the look and the open.
TextFile read_text_file(const std::string& path, std::string& out) {
  if (path.empty()) return TextFile::kMissing;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return TextFile::kMissing;
  if (!S_ISREG(st.st_mode)) return TextFile::kNotRegular;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return TextFile::kMissing;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return TextFile::kNotRegular;
  }
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // what was read stays; an unreadable rest is not reported
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return TextFile::kRead;
}

// Lines of an INI file: ends CR, LF or CRLF; a Ctrl+Z ends the text as it does for a DOS text file;
// a last line without an end still counts; each line is cut to kIniLineMax characters.
std::vector<std::string> ini_lines(std::string_view text) {
  if (size_t eof = text.find('\x1a'); eof != std::string_view::npos) text = text.substr(0, eof);
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    lines.emplace_back(line.substr(0, std::min(line.size(), kIniLineMax)));
    i = end;
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

std::string full_name(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return abs.lexically_normal().string();
}

// The INI file names to try in a directory (empty: the current directory) for a program: first
// the name as the DOS machine sees it (upper case, at most 8 characters, ".INI"), then, when it
// differs, the program's name as it is on disk with ".ini".
std::vector<std::string> default_ini_names(const std::string& dir, const std::filesystem::path& program) {
  std::string stem = program.stem().string();
  std::string dos = upper(stem.substr(0, std::min<size_t>(stem.size(), 8))) + ".INI";
  std::string host = stem + ".ini";
  std::string prefix = dir.empty() ? std::string() : dir + "/";
  std::vector<std::string> names{prefix + dos};
  if (host != dos) names.push_back(prefix + host);
  return names;
}

// The names to try for a VNTINI value: as given, then with its file name upper-cased (DOS names
// ignore case, host names do not).
std::vector<std::string> named_ini_candidates(std::string_view value) {
  std::string p = host_path(value);
  std::vector<std::string> names{p};
  size_t slash = p.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string up = p.substr(0, base) + upper(std::string_view(p).substr(base));
  if (up != p) names.push_back(up);
  return names;
}

std::optional<std::string> process_environment(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::vector<std::string> split_setting_items(std::string_view text) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && is_item_separator(text[i])) ++i;
    if (i >= n) break;
    std::string item;
    bool quoted = false;
    while (i < n) {
      char c = text[i];
      if (quoted) {
        if (c == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item.push_back('"');
            i += 2;
            continue;
          }
          quoted = false;
          ++i;
          continue;
        }
        item.push_back(c);
        ++i;
        continue;
      }
      if (is_item_separator(c)) break;
      if (c == '"') {
        quoted = true;
        ++i;
        continue;
      }
      item.push_back(c);
      ++i;
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string command_tail_from_args(int argc, const char* const* argv) {
  std::string tail;
  for (int a = 1; a < argc; ++a) {
    std::string_view arg = argv[a] ? std::string_view(argv[a]) : std::string_view();
    if (a > 1) tail.push_back(' ');
    // Only what the shell grouped is quoted; commas stay item separators as on DOS.
    bool quote = arg.empty() || arg.find_first_of(" \t\"") != std::string_view::npos;
    if (!quote) {
      tail.append(arg);
      continue;
    }
    tail.push_back('"');
    for (char c : arg) {
      if (c == '"') tail.push_back('"');
      tail.push_back(c);
    }
    tail.push_back('"');
  }
  return tail;
}

void Switches::set_command_tail(std::string_view tail) {
  command_line.clear();
  tail_entry = false;
  if (tail.empty()) return;
  command_line.emplace_back(tail);
  tail_entry = true;
  for (std::string& item : split_setting_items(tail)) command_line.push_back(std::move(item));
}

void Switches::set_command_args(int argc, const char* const* argv) {
  command_line.clear();
  tail_entry = false;
  for (int a = 1; a < argc; ++a)
    if (argv[a] && argv[a][0] != '\0') command_line.emplace_back(argv[a]);
  for (std::string& item : split_setting_items(command_tail_from_args(argc, argv)))
    command_line.push_back(std::move(item));
}

bool Switches::read_ini(std::string_view program_path) {
  std::filesystem::path program{std::string(program_path)};
  std::vector<std::string> candidates;

  // VNTINI is taken from the command line only, and from its items: the tail entry, searched first
  // by a look-up, would carry every later argument into the file name.
  std::optional<std::string> named;
  for (size_t i = tail_entry ? 1 : 0; i < command_line.size(); ++i)
    if (starts_with_nocase(command_line[i], "VNTINI=")) {
      named = command_line[i].substr(7);
      break;
    }
  if (named && !named->empty())
    candidates = named_ini_candidates(*named);
  else
    candidates = default_ini_names("", program);

  // Then beside the program.
  if (!program_path.empty()) {
    std::string dir = program.parent_path().string();
    if (dir.empty()) dir = ".";
    for (std::string& c : default_ini_names(dir, program)) candidates.push_back(std::move(c));
  }

  std::string text;
  ini_ignored.clear();
  for (const std::string& c : candidates) {
    TextFile got = read_text_file(c, text);
    if (got == TextFile::kNotRegular) ini_ignored.push_back(full_name(c));
    if (got != TextFile::kRead) continue;
    record_setting("VNTINI=" + full_name(c));
    ini = ini_lines(text);
    return true;
  }
  ini.clear();
  return false;
}

std::optional<std::string> Switches::lookup(std::string_view name) const {
  const bool option = !name.empty() && name.front() == '/';
  const std::string key = option ? std::string(name) : upper(name) + "=";

  for (const std::vector<std::string>* list : {&recorded, &command_line, &ini}) {
    for (const std::string& e : *list) {
      if (!starts_with_nocase(e, key)) continue;
      if (option) return e;
      std::string value = e.substr(key.size());
      if (value.empty()) return std::nullopt;
      return value;
    }
  }

  const std::string env_name = option ? std::string(name) : upper(name);
  std::optional<std::string> v = environment ? environment(env_name) : process_environment(env_name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

void Switches::record_setting(std::string_view text) { recorded.emplace_back(text); }

void Switches::clear() {
  recorded.clear();
  command_line.clear();
  tail_entry = false;
  ini.clear();
  ini_ignored.clear();
}

void load_switches(Switches& s, int argc, const char* const* argv, std::string_view program_path) {
  s.clear();
  s.set_command_args(argc, argv);
  s.read_ini(program_path);
}

Switches& switches() {
  static Switches instance;
  return instance;
}

std::optional<std::string> lookup_switch(std::string_view name) { return switches().lookup(name); }

void record_setting(std::string_view text) { switches().record_setting(text); }

// ---- Value rules ----------------------------------------------------------------------------

bool switch_is_on(std::optional<std::string_view> value) {
  return value && (starts_with_nocase(*value, "ON") || starts_with_nocase(*value, "1"));
}

bool switch_is_off(std::optional<std::string_view> value) {
  return value && starts_with_nocase(*value, "OFF");
}

bool switch_is_keyword(std::optional<std::string_view> value, std::string_view keyword) {
  return value && equals_nocase(*value, keyword);
}

bool switch_has_prefix(std::optional<std::string_view> value, std::string_view keyword, size_t n) {
  if (!value || n > keyword.size()) return false;
  return starts_with_nocase(*value, keyword.substr(0, n));
}

int attention_key_from(std::optional<std::string_view> value) {
  if (!value) return kDefaultAttentionKey;
  if (switch_is_off(*value)) return 0;
  std::vector<std::string> items = split_setting_items(*value);
  if (items.empty()) return 0;
  long code = 0;
  size_t digits = 0;
  for (char c : items.front()) {
    if (c < '0' || c > '9') break;
    code = code * 10 + (c - '0');
    ++digits;
    if (code > 65535) return 0;
  }
  return digits == 0 ? 0 : static_cast<int>(code);
}

RuntimeSwitches decode_runtime_switches(const Switches& s) {
  RuntimeSwitches r;
  if (auto v = s.lookup("VNTINI")) r.ini_file = *v;
  if (auto v = s.lookup("VNTTMP")) r.transaction_directory = *v;
  if (auto v = s.lookup("VNTRED")) r.redirection_file = *v;
  if (auto v = s.lookup("VNTTONGUE")) r.tongue_directory = *v;

  auto graph = s.lookup("VNTGRAPH");
  if (switch_is_keyword(graph, "ALLGRAPH")) r.window_display = WindowDisplay::AllGraph;
  else if (switch_is_keyword(graph, "ALLTEXT")) r.window_display = WindowDisplay::AllText;
  if (switch_has_prefix(graph, "EGA", 3)) r.graph_mode = GraphMode::Ega;
  else if (switch_has_prefix(graph, "VGA", 3)) r.graph_mode = GraphMode::Vga;
  else if (switch_has_prefix(graph, "SVGA", 4)) r.graph_mode = GraphMode::Svga;

  auto stop = s.lookup("VNTSTOP");
  r.attention_key = attention_key_from(stop);
  r.system_button_enabled = !switch_is_off(stop);

  r.ignore_break = switch_is_keyword(s.lookup("VNTBREAK"), "off");
  r.old_keyboard_services = switch_is_keyword(s.lookup("VNTKEYS"), "IBM83/84");
  r.math_trap = !switch_is_off(s.lookup("VNTMATHTRAP"));
  r.memory_trap = !switch_is_off(s.lookup("VNTMEMTRAP"));
  r.mouse_full_reset = switch_is_on(s.lookup("VNTMRESET"));
  r.show_mode = switch_is_on(s.lookup("VNTSHOWMODE"));
  r.debug = switch_has_prefix(s.lookup("VNTDEBUG"), "ON", 2);
  r.memory_display = switch_has_prefix(s.lookup("VNTMEM"), "ON", 2);
  r.virtual_screen = !switch_is_off(s.lookup("VNTVSCREEN"));
  r.scroll_option = switch_has_prefix(s.lookup("VNTSCROLL"), "1", 1);
  r.fonts = !switch_is_off(s.lookup("VNTFONTS"));
  r.smooth_fonts = !switch_is_off(s.lookup("VNTSMOOTH"));
  return r;
}

}  // namespace tolveca
