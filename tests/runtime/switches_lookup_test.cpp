// Look-up order, the INI file, value rules and the decoded switches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/switches.h"

namespace tolveca {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// Switches whose environment is a fixed table, so that the real environment cannot leak in.
Switches with_env(const Env& env = {}) {
  Switches s;
  // The table is captured by value, so the function stays valid after with_env returns and its
  // argument is gone.
  s.environment = [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    // A missing name gives no value at all, which differs from a name present with an empty text.
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  return s;
}

// A fresh temporary directory that is the current directory for the test; the previous current
// directory is restored afterwards.
class IniDir : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    std::string templ = (fs::temp_directory_path() / "switches-XXXXXX").string();
    // mkdtemp replaces the X's inside templ itself, so dir_ can be taken from it only after the
    // call.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    // The current directory and the program's directory are kept apart, so a test can tell which
    // of the two an INI file was read from.
    fs::create_directory(dir_ / "work");
    fs::create_directory(dir_ / "bin");
    fs::current_path(dir_ / "work");
    program_ = (dir_ / "bin" / "tolveca").string();
  }
  void TearDown() override {
    // The directory is left before it is removed along with its contents.
    fs::current_path(saved_);
    fs::remove_all(dir_);
  }
  // Binary mode keeps carriage returns, Ctrl+Z and other bytes just as the test gives them.
  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
  }
  // Runs the real loading step with program_ as argument 0. The pointers in argv refer to program_
  // and args, which outlive the call; there is no closing null, so the count alone marks the end.
  Switches load(const std::vector<std::string>& args, const Env& env = {}) {
    std::vector<const char*> argv{program_.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    Switches s = with_env(env);
    load_switches(s, static_cast<int>(argv.size()), argv.data(), program_);
    return s;
  }
  fs::path work() const { return dir_ / "work"; }
  fs::path bin() const { return dir_ / "bin"; }

  fs::path saved_, dir_;
  // No file of this name is created. Its directory is the place beside the program, and its last
  // part gives the name of the INI file: tolveca leads to TOLVECA.INI.
  std::string program_;
};

TEST(SwitchLookup, OrderCaseAndEmptyValues) {
  // The same names appear in several sources with different values, so each result tells which
  // source answered.
  Switches s = with_env({{"VNTTMP", "/env"}, {"VNTRED", "ENV.RED"}, {"VNTMEM", ""}});
  s.set_command_tail("VNTTMP=/cmd VNTMON= vntmonth=January");
  s.ini = {"VNTTMP=/ini", "VNTMON=Jan", "VNTRED=INI.RED", "VNTTONGUE=/lang", "VNTMONTH=Ignored"};

  EXPECT_EQ(s.lookup("VNTTMP"), "/cmd VNTMON= vntmonth=January");  // tail entry first
  EXPECT_EQ(s.lookup("vntmonth"), "January");                    // both sides case-blind
  EXPECT_EQ(s.lookup("VNTRED"), "INI.RED");                      // INI beats environment
  EXPECT_EQ(s.lookup("VNTTONGUE"), "/lang");
  // An empty value is not set, and it stops the search: INI's VNTMON is not consulted.
  EXPECT_EQ(s.lookup("VNTMON"), std::nullopt);
  EXPECT_EQ(s.lookup("VNTMEM"), std::nullopt);  // empty in the environment
  EXPECT_EQ(s.lookup("VNTKEYS"), std::nullopt);

  // A recorded setting is found before the command line, whose tail still holds VNTTMP=/cmd.
  s.record_setting("VNTTMP=/recorded");
  EXPECT_EQ(s.lookup("VNTTMP"), "/recorded");

  // With the command line and the INI lines gone, the search for VNTRED reaches the environment.
  s.set_command_tail("");
  s.ini.clear();
  EXPECT_EQ(s.lookup("VNTRED"), "ENV.RED");
}

TEST(SwitchLookup, ANameMatchesOnlyAsNameAndEquals) {
  Switches s = with_env();
  // Each entry but the first misses VNTMON= by a little: no equals sign, a character in front, or
  // a shorter name. The last one starts with a zero byte, so its length, 11, is given; otherwise
  // the string would end there and be empty.
  s.ini = {"VNTMONTH=Long", "VNTMON", " VNTMON=lead blank", "[VNTMON]", "=VNTMON=x", "; VNTMON=c",
           "VNTMO=short", "", std::string("\0VNTMON=nul", 11)};
  EXPECT_EQ(s.lookup("VNTMON"), std::nullopt);
  EXPECT_EQ(s.lookup("VNTMONTH"), "Long");
  // The near misses stay in front of the good entry, so the search must pass over them and go on.
  s.ini.push_back("vntmon=Jan,Feb");
  EXPECT_EQ(s.lookup("VNTMON"), "Jan,Feb");
}

TEST(SwitchLookup, OptionsAreTestedForPresence) {
  Switches s = with_env();
  EXPECT_FALSE(s.is_set("/ISORT"));
  // An option has no equals sign and no value; the entry itself, compared without regard to case,
  // is the whole answer.
  s.record_setting("/ISORT");
  EXPECT_TRUE(s.is_set("/ISORT"));
  EXPECT_TRUE(s.is_set("/isort"));
  EXPECT_FALSE(s.is_set("ISORT"));  // a plain name looks for "ISORT="
}

TEST(SwitchLookup, ProcessEnvironmentByUpperCaseName) {
  const char* old = std::getenv("VNTTONGUE");
  // The text is copied because setenv may change or free what getenv's pointer refers to.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("VNTTONGUE", "/usr/share/tongue", 1);
  Switches s;  // no environment table: the process environment
  // Environment names are case-sensitive on this platform, so the lower-case name must be turned
  // into upper case before it is asked for.
  EXPECT_EQ(s.lookup("vnttongue"), "/usr/share/tongue");
  ::setenv("VNTTONGUE", "", 1);
  EXPECT_EQ(s.lookup("VNTTONGUE"), std::nullopt);
  // Puts back the former value, or removes the variable if there was none, so an empty one is not
  // left behind.
  if (saved) ::setenv("VNTTONGUE", saved->c_str(), 1);
  else ::unsetenv("VNTTONGUE");
}

TEST_F(IniDir, ReadsTheProgramsIniFromTheCurrentDirectory) {
  // At 307 characters the line is longer than an INI line may be.
  std::string long_line = "VNTRED=" + std::string(300, 'R');
  write(work() / "TOLVECA.INI",
        "vntmathtrap=off\r\nVNTMON=Jan\rVNTTMP=/t\nnot a switch\r\n\r\n" + long_line +
            "\nVNTAMPM=am\x1aVNTKEYS=IBM83/84\n");
  // A decoy: it must not be read while the current directory has an INI file.
  write(bin() / "TOLVECA.INI", "VNTTMP=/beside\n");
  Switches s = load({});

  // CR LF, CR alone and LF alone each end one line, and the empty line is kept as an entry. The
  // overlong line is cut at kIniLineMax and its rest is dropped, not turned into a further entry.
  // Ctrl+Z ends the text.
  EXPECT_EQ(s.ini, (std::vector<std::string>{"vntmathtrap=off", "VNTMON=Jan", "VNTTMP=/t", "not a switch",
                                             "", long_line.substr(0, kIniLineMax), "VNTAMPM=am"}));
  EXPECT_EQ(s.lookup("VNTMATHTRAP"), "off");
  EXPECT_EQ(s.lookup("VNTTMP"), "/t");
  EXPECT_EQ(s.lookup("VNTKEYS"), std::nullopt);  // after Ctrl+Z
  // After loading, VNTINI gives the full path of the file that was read, although no one set it.
  EXPECT_EQ(s.lookup("VNTINI"), (work() / "TOLVECA.INI").string());
  EXPECT_FALSE(decode_runtime_switches(s).math_trap);
}

TEST_F(IniDir, LastLineWithoutEndAndExactLengthLineAreKept) {
  // "VNTRED=" has 7 characters, so the line comes to kIniLineMax exactly. The line end after a
  // full line must neither cost a character nor add an empty entry.
  std::string exact = "VNTRED=" + std::string(kIniLineMax - 7, 'x');
  write(work() / "TOLVECA.INI", exact + "\r\nVNTTMP=/last");
  Switches s = load({});
  EXPECT_EQ(s.ini, (std::vector<std::string>{exact, "VNTTMP=/last"}));
}

TEST_F(IniDir, FallsBackToTheLowerCaseNameAndThenBesideTheProgram) {
  // The files are added from the last choice to the first and none is removed, so each load shows
  // the newer one being preferred.
  write(bin() / "TOLVECA.INI", "VNTTMP=/beside\n");
  Switches s = load({});
  EXPECT_EQ(s.lookup("VNTTMP"), "/beside");
  EXPECT_EQ(s.lookup("VNTINI"), (bin() / "TOLVECA.INI").string());

  write(work() / "tolveca.ini", "VNTTMP=/lower\n");
  s = load({});
  EXPECT_EQ(s.lookup("VNTTMP"), "/lower");

  write(work() / "TOLVECA.INI", "VNTTMP=/upper\n");
  s = load({});
  EXPECT_EQ(s.lookup("VNTTMP"), "/upper");
}

// Only a regular file is read: a FIFO (whose open would wait for a writer), a directory or a device
// under the name is passed over as a missing file would be, and named in ini_ignored.
TEST_F(IniDir, ANameThatIsNotARegularFileIsPassedOverAndNoted) {
  write(bin() / "TOLVECA.INI", "VNTTMP=/beside\n");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  // In each round the odd entry takes the first name tried, while the good file beside the program
  // stays available.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path name = work() / "TOLVECA.INI";
    fs::remove_all(name);
    c.make(name);
    // Loading runs on another thread, so a load that waits on the FIFO or reads /dev/zero without
    // end shows up as a timeout.
    auto loading = std::async(std::launch::async, [&] { return load({}); });
    if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // The future's destructor waits for its thread, so returning while that thread is stuck in
      // open would hang the test. Opening the write end frees it; O_NONBLOCK keeps this open from
      // waiting in turn, and it fails if nobody is reading.
      int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK);  // lets a waiting open of the FIFO go on
      if (fd >= 0) ::close(fd);
      FAIL() << "the start-up waited on it";
    }
    Switches s = loading.get();
    EXPECT_EQ(s.lookup("VNTTMP"), "/beside");  // the next name is tried
    EXPECT_EQ(s.ini_ignored, (std::vector<std::string>{name.string()}));
    fs::remove_all(name);
  }
  // With the name gone altogether, nothing is noted: a missing file is not an ignored one.
  Switches s = load({});
  EXPECT_TRUE(s.ini_ignored.empty());
}

TEST_F(IniDir, LongProgramNamesAreCutAsDosWouldSeeThem) {
  program_ = (bin() / "test_runtime").string();
  // test_runtime is cut to its first 8 characters, TEST_RUN, as a DOS file name would be.
  write(work() / "TEST_RUN.INI", "VNTTMP=/dos\n");
  EXPECT_EQ(load({}).lookup("VNTTMP"), "/dos");
  // Without the cut name, the full name in lower case must be found.
  fs::remove(work() / "TEST_RUN.INI");
  write(work() / "test_runtime.ini", "VNTTMP=/host\n");
  EXPECT_EQ(load({}).lookup("VNTTMP"), "/host");
}

TEST_F(IniDir, MissingIniIsNotAnError) {
  fs::create_directory(work() / "TOLVECA.INI");  // a directory is not a file that can be read
  Switches s = load({"VNTSTOP=OFF"});
  EXPECT_TRUE(s.ini.empty());
  // No file was read, so no setting is recorded and VNTINI below has no value.
  EXPECT_TRUE(s.recorded.empty());
  EXPECT_EQ(s.lookup("VNTINI"), std::nullopt);
  EXPECT_EQ(s.lookup("VNTSTOP"), "OFF");
}

TEST_F(IniDir, CommandLineBeatsIni) {
  write(work() / "TOLVECA.INI", "VNTMON=X,Y,Z\nVNTSTOP=OFF\n");
  // VNTMON is given in all three places; the command line's A,B must win over both X,Y,Z and E.
  Switches s = load({"VNTMON=A,B"}, {{"VNTMON", "E"}});
  EXPECT_EQ(s.lookup("VNTMON"), "A,B");
  // Look-up hands back the value whole, commas included; dividing it into items is left to the
  // caller.
  EXPECT_EQ(split_setting_items(*s.lookup("VNTMON")), (std::vector<std::string>{"A", "B"}));
  // A name missing from the command line is still taken from the INI file.
  EXPECT_EQ(s.lookup("VNTSTOP"), "OFF");
}

TEST_F(IniDir, VntiniNamesTheFileAndLaterLookupsGiveItsName) {
  fs::create_directory(dir_ / "d");
  write(dir_ / "d" / "X.INI", "VNTTMP=/named\n");
  write(work() / "TOLVECA.INI", "VNTTMP=/default\nVNTRED=DEFAULT.RED\n");

  // A DOS name: drive prefix and backslashes.
  std::string dos_name = "D:" + (dir_ / "d" / "X.INI").string();
  // With backslashes and the drive prefix, the name can be opened only after it is converted to a
  // host path.
  for (char& c : dos_name)
    if (c == '/') c = '\\';
  Switches s = load({"VNTINI=" + dos_name});
  EXPECT_EQ(s.lookup("VNTTMP"), "/named");
  EXPECT_EQ(s.lookup("VNTRED"), std::nullopt);  // the default INI was not read
  // The answer is the converted path of the file read, not the DOS name typed on the command line.
  EXPECT_EQ(s.lookup("VNTINI"), (dir_ / "d" / "X.INI").string());
  EXPECT_EQ(decode_runtime_switches(s).ini_file, (dir_ / "d" / "X.INI").string());

  // Relative, in lower case, followed by other switches on the command line.
  s = load({"vntini=../d/x.ini", "VNTSTOP=OFF"});
  EXPECT_EQ(s.lookup("VNTTMP"), "/named");
  // ../d/x.ini is resolved from the work directory, and the result has neither the ".." nor the
  // lower-case spelling.
  EXPECT_EQ(s.lookup("VNTINI"), (dir_ / "d" / "X.INI").string());
  EXPECT_EQ(s.lookup("VNTSTOP"), "OFF");

  // A named file that cannot be opened: the file beside the program, not the current directory's.
  write(bin() / "TOLVECA.INI", "VNTTMP=/beside\n");
  // The current directory still holds a TOLVECA.INI with VNTTMP=/default, so /beside shows that it
  // was passed over.
  s = load({"VNTINI=../d/NONE.INI"});
  EXPECT_EQ(s.lookup("VNTTMP"), "/beside");
  EXPECT_EQ(s.lookup("VNTINI"), (bin() / "TOLVECA.INI").string());

  // VNTINI in the INI file or the environment names no INI file.
  fs::remove(bin() / "TOLVECA.INI");
  write(work() / "TOLVECA.INI", "VNTINI=../d/X.INI\n");
  s = load({}, {{"VNTINI", "../d/X.INI"}});
  // X.INI would have given /named, so no value here shows that neither VNTINI entry was followed.
  EXPECT_EQ(s.lookup("VNTTMP"), std::nullopt);
  // The path of the file read also takes precedence over the VNTINI line inside that file and the
  // one in the environment.
  EXPECT_EQ(s.lookup("VNTINI"), (work() / "TOLVECA.INI").string());
}

TEST_F(IniDir, ArbitraryBytesNeverCrashAndNeverMatchByAccident) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string junk;
  for (int i = 0; i < 20000; ++i) {
    // Any byte value may come up, zero bytes, line ends and Ctrl+Z included, so lines of many
    // lengths arise and reading may stop early.
    char c = static_cast<char>(rng() % 256);
    junk.push_back(c == '=' ? '#' : c);  // no '=' anywhere, so no switch can match
  }
  write(work() / "TOLVECA.INI", junk);
  Switches s = load({});
  for (const std::string& line : s.ini) EXPECT_LE(line.size(), kIniLineMax);
  for (const char* name : {"VNTMON", "VNTTMP", "VNTSTOP", "/ISORT", ""})
    EXPECT_EQ(s.lookup(name), std::nullopt) << name;
}

TEST_F(IniDir, ProcessWideSwitches) {
  write(work() / "TOLVECA.INI", "VNTSHOWMODE=one\n");
  std::vector<const char*> argv{"tolveca", "VNTBREAK=offline"};
  // Loads into the shared object returned by switches(), which record_setting and lookup_switch
  // also use.
  load_switches(switches(), 2, argv.data(), program_);
  record_setting("/ISORT");
  EXPECT_EQ(lookup_switch("VNTSHOWMODE"), "one");
  EXPECT_TRUE(lookup_switch("/ISORT").has_value());
  RuntimeSwitches r = decode_runtime_switches(switches());
  // "one" counts as on because it begins with "on".
  EXPECT_TRUE(r.show_mode);
  // VNTBREAK wants the whole word OFF, so "offline" leaves breaks in force.
  EXPECT_FALSE(r.ignore_break);
  // The shared switches would otherwise carry over into later tests.
  switches().clear();
  EXPECT_EQ(lookup_switch("VNTSHOWMODE"), std::nullopt);
}

TEST(SwitchValues, KeywordRules) {
  using V = std::optional<std::string>;
  struct Case {
    V value;
    bool on, off;
  };
  // On means beginning with "ON" or "1", off means beginning with "OFF", both without regard to
  // case. "O", "0", "OF", an empty text and no value at all are neither, so a switch then keeps
  // its default.
  const Case cases[] = {
      {"ON", true, false},  {"on", true, false},   {"one", true, false},  {"1", true, false},
      {"10", true, false},  {"O", false, false},   {"0", false, false},   {"", false, false},
      {"OFF", false, true}, {"offline", false, true}, {"OF", false, false}, {std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(switch_is_on(c.value), c.on) << c.value.value_or("<none>");
    EXPECT_EQ(switch_is_off(c.value), c.off) << c.value.value_or("<none>");
  }
  EXPECT_TRUE(switch_is_keyword(V("ibm83/84"), "IBM83/84"));
  // A keyword must match in full: a trailing blank or further letters spoil it, though case does
  // not matter.
  EXPECT_FALSE(switch_is_keyword(V("IBM83/84 "), "IBM83/84"));
  EXPECT_FALSE(switch_is_keyword(V("offline"), "off"));
  EXPECT_FALSE(switch_is_keyword(std::nullopt, "off"));
  EXPECT_TRUE(switch_has_prefix(V("svga800"), "SVGA", 4));
  EXPECT_FALSE(switch_has_prefix(V("SVG"), "SVGA", 4));
  // "EG" is shorter than the 3 characters to be compared, so it cannot match, although it agrees
  // as far as it goes.
  EXPECT_FALSE(switch_has_prefix(V("EG"), "EGA", 3));
}

TEST(SwitchValues, DecodedSwitchesAndTheirDefaults) {
  Switches none = with_env();
  // With no source holding anything, each field shows its built-in default.
  RuntimeSwitches d = decode_runtime_switches(none);
  EXPECT_EQ(d.attention_key, 1085);
  EXPECT_TRUE(d.system_button_enabled);
  EXPECT_EQ(d.redirection_file, "VANTREL.RED");
  EXPECT_EQ(d.transaction_directory, "");
  EXPECT_EQ(d.graph_mode, GraphMode::Asked);
  EXPECT_EQ(d.window_display, WindowDisplay::Default);
  EXPECT_TRUE(d.math_trap && d.memory_trap && d.virtual_screen && d.fonts && d.smooth_fonts);
  EXPECT_FALSE(d.ignore_break || d.old_keyboard_services || d.mouse_full_reset || d.show_mode ||
               d.debug || d.memory_display || d.scroll_option);

  Switches s = with_env();
  // The values differ in spelling on purpose. "offx" still turns the memory trap off, since that
  // switch looks only at the beginning, while VNTDEBUG and VNTSCROLL are each given the form they
  // do not accept.
  s.ini = {"VNTBREAK=OFF",   "VNTKEYS=ibm83/84", "VNTMATHTRAP=Off", "VNTMEMTRAP=offx", "VNTMRESET=1",
           "VNTSHOWMODE=on", "VNTDEBUG=1",       "VNTMEM=ON",       "VNTVSCREEN=OFF",  "VNTSCROLL=ON",
           "VNTFONTS=off",   "VNTSMOOTH=OFF",    "VNTRED=MY.RED",   "VNTTMP=/tmp/t"};
  d = decode_runtime_switches(s);
  EXPECT_TRUE(d.ignore_break && d.old_keyboard_services && d.mouse_full_reset && d.show_mode &&
              d.memory_display);
  EXPECT_FALSE(d.math_trap || d.memory_trap || d.virtual_screen || d.fonts || d.smooth_fonts);
  EXPECT_FALSE(d.debug);          // VNTDEBUG takes "ON" only
  EXPECT_FALSE(d.scroll_option);  // VNTSCROLL takes "1" only
  EXPECT_EQ(d.redirection_file, "MY.RED");
  EXPECT_EQ(d.transaction_directory, "/tmp/t");

  struct GraphCase {
    const char* value;
    GraphMode mode;
    WindowDisplay display;
  };
  // Adapter names match by their beginning, so "vga2" is Vga, but "SVG" is too short for Svga.
  // ALLGRAPH and ALLTEXT must match in full, so "ALLTEXTS" changes nothing.
  const GraphCase graphs[] = {
      {"EGA", GraphMode::Ega, WindowDisplay::Default},     {"vga2", GraphMode::Vga, WindowDisplay::Default},
      {"SVGA", GraphMode::Svga, WindowDisplay::Default},   {"SVG", GraphMode::Asked, WindowDisplay::Default},
      {"allgraph", GraphMode::Asked, WindowDisplay::AllGraph},
      {"ALLTEXT", GraphMode::Asked, WindowDisplay::AllText},
      {"ALLTEXTS", GraphMode::Asked, WindowDisplay::Default},
  };
  for (const GraphCase& g : graphs) {
    Switches v = with_env({{"VNTGRAPH", g.value}});
    RuntimeSwitches r = decode_runtime_switches(v);
    EXPECT_EQ(r.graph_mode, g.mode) << g.value;
    EXPECT_EQ(r.window_display, g.display) << g.value;
  }
}

TEST(SwitchValues, AttentionKey) {
  struct Case {
    std::optional<std::string> value;
    int key;
    bool button;
  };
  // The first item is read as a number: "  284, 285" gives 284, quotes are removed, and "12x"
  // stops after 12. No digits, a minus sign or a number above 65535 gives 0. Only OFF disables the
  // button as well; "abc" has key 0 but leaves it enabled.
  const Case cases[] = {
      {std::nullopt, 1085, true}, {"OFF", 0, false},      {"off", 0, false},    {"1104", 1104, true},
      {"  284, 285", 284, true},  {"\"316\"", 316, true},  {"abc", 0, true},     {"12x", 12, true},
      {"65535", 65535, true},     {"65536", 0, true},      {"-5", 0, true},
  };
  for (const Case& c : cases) {
    Switches s = with_env();
    // With no value the INI list stays empty, which tests the default 1085 rather than an empty
    // setting.
    if (c.value) s.ini = {"VNTSTOP=" + *c.value};
    RuntimeSwitches r = decode_runtime_switches(s);
    EXPECT_EQ(r.attention_key, c.key) << c.value.value_or("<none>");
    EXPECT_EQ(r.system_button_enabled, c.button) << c.value.value_or("<none>");
  }
}


// Each program argument is one whole entry: a switch's value never runs on into the arguments after
// it, while a single argument still gives the value with its commas and blanks.
TEST_F(IniDir, EachArgumentIsOneWholeEntry) {
  // Unlike set_command_tail, where VNTTMP=/cmd ran on to the end of the tail, load_switches must
  // give "/t" even with VNTSTOP=OFF after it. An argument is still split as well, so VNTBREAK is
  // found behind the comma in "VNTSTOP=OFF,VNTBREAK=off".
  struct Case {
    std::vector<std::string> args;
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {{"VNTTMP=/t", "VNTSTOP=OFF"}, "VNTTMP", "/t"},
      {{"VNTTMP=/t", "VNTSTOP=OFF"}, "VNTSTOP", "OFF"},
      {{"VNTMON=Jan,Feb", "VNTSTOP=OFF"}, "VNTMON", "Jan,Feb"},
      {{"VNTMON=A,B"}, "VNTMON", "A,B"},
      {{"VNTMON=Jan Feb"}, "VNTMON", "Jan Feb"},
      {{"x", "VNTAMPM=am,pm"}, "VNTAMPM", "am,pm"},
      {{"VNTSTOP=OFF,VNTBREAK=off"}, "VNTBREAK", "off"},
      {{"VNTSTOP="}, "VNTSTOP", std::nullopt},
  };
  for (const Case& c : cases) {
    Switches s = load(c.args);
    EXPECT_EQ(s.lookup(c.name), c.value) << c.args.front() << " / " << c.name;
  }
}

}  // namespace
}  // namespace tolveca
