// Terminal modes: the questions the console asks at start, and the set-up and restore strings it makes
// from the answers of each kind of terminal.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/term_input.h"
#include "platform/term_output.h"

namespace tolveca::platform {
namespace {

// A terminal as far as its modes go: the state of each private mode it knows, its modifyOtherKeys
// level, its stack of CSI u keyboard flags. It answers the console's questions as such a terminal
// does, and applies the set-up and restore strings; any other sequence in them fails the test.
struct ModeTerminal {
  std::map<int, int> modes;  // mode -> 1 set, 2 reset, 3/4 fixed; a mode missing here is unknown (0)
  bool answers_modes = true;  // tmux answers no DECRQM
  bool modify_keys = true;   // knows modifyOtherKeys
  bool answers_modify_keys = true;
  int modify_level = 0, modify_default = 0;
  bool kitty = false;
  std::vector<int> kitty_stack{0};
  bool operator==(const ModeTerminal& o) const {
    return modes == o.modes && modify_level == o.modify_level && kitty_stack == o.kitty_stack;
  }

  TerminalAnswers answer(const std::string& queries) const {
    TerminalAnswers a;
    std::string reply;
    for (size_t at = queries.find("\x1b[?"); at != std::string::npos; at = queries.find("\x1b[?", at + 1)) {
      size_t end = queries.find("$p", at);
      if (end == std::string::npos || queries.find('\x1b', at + 1) < end) continue;
      int mode = std::stoi(queries.substr(at + 3, end - at - 3));
      auto it = modes.find(mode);
      if (answers_modes) reply += "\x1b[?" + std::to_string(mode) + ";" + std::to_string(it == modes.end() ? 0 : it->second) + "$y";
    }
    if (kitty && queries.find("\x1b[?u") != std::string::npos) reply += "\x1b[?" + std::to_string(kitty_stack.back()) + "u";
    if (modify_keys && answers_modify_keys && queries.find("\x1b[?4m") != std::string::npos)
      reply += "\x1b[>4;" + std::to_string(modify_level) + "m";
    EXPECT_EQ(queries.substr(queries.size() - 3), "\x1b[c") << "the device attributes come last";
    reply += "\x1b[?64;1;2c";
    InputParser p;
    p.feed(reply, 0);
    InputEvent ev;
    while (p.next(ev)) {
      EXPECT_EQ(ev.kind, InputEvent::kReport);
      a.take(ev.report);
    }
    return a;
  }

  void set_mode(int mode, bool on) {
    auto it = modes.find(mode);
    if (it == modes.end() || it->second > 2) return;  // unknown or fixed
    it->second = on ? 1 : 2;
  }

  void apply(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
      ASSERT_EQ(s[i], '\x1b') << "text in a mode string at " << i;
      ASSERT_LT(i + 1, s.size());
      if (s[i + 1] == '=' || s[i + 1] == '>') {
        set_mode(66, s[i + 1] == '=');
        i += 2;
        continue;
      }
      ASSERT_EQ(s[i + 1], '[');
      size_t j = i + 2;
      while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
      ASSERT_LT(j, s.size());
      std::string body = s.substr(i + 2, j - i - 2);
      char f = s[j];
      if (!body.empty() && body[0] == '?' && (f == 'h' || f == 'l')) {
        set_mode(std::stoi(body.substr(1)), f == 'h');
      } else if (f == 'm' && body.rfind(">4", 0) == 0) {
        if (modify_keys) modify_level = body.size() > 3 ? std::stoi(body.substr(3)) : modify_default;
      } else if (f == 'u' && !body.empty() && body[0] == '>') {
        if (kitty) kitty_stack.push_back(std::stoi(body.substr(1)));
      } else if (f == 'u' && body == "<") {
        if (kitty && kitty_stack.size() > 1) kitty_stack.pop_back();
      } else if (!((f == 'm' && body == "0") || (f == 'q' && body == "0 "))) {
        ADD_FAILURE() << "unexpected sequence " << body << f;
      }
      i = j + 1;
    }
  }
};

ModeTerminal xterm_like() {
  ModeTerminal t;
  for (int m : {1049, 66, 1036, 1039, 1000, 1002, 1006, 2004}) t.modes[m] = 2;
  t.modes[7] = 1;
  t.modes[25] = 1;
  return t;
}

struct Profile {
  const char* name;
  ModeTerminal t;
  bool meta_set;  // the console should switch meta-sends-escape on
};

std::vector<Profile> profiles() {
  std::vector<Profile> v;
  v.push_back({"xterm", xterm_like(), true});
  {
    ModeTerminal t = xterm_like();  // a parent program left meta, mouse and modifyOtherKeys on
    t.modes[1036] = 1;
    t.modes[1000] = 1;
    t.modify_level = 1;
    v.push_back({"xterm with modes left on", t, false});
  }
  {
    ModeTerminal t = xterm_like();  // kitty: no meta modes, no keypad mode, CSI u flags
    t.modes.erase(1036);
    t.modes.erase(1039);
    t.modes.erase(66);
    t.modify_keys = false;
    t.kitty = true;
    v.push_back({"kitty", t, false});
  }
  {
    ModeTerminal t = xterm_like();  // rxvt-unicode: Alt sends Esc by itself, no modifyOtherKeys
    t.modes.erase(1036);
    t.modes.erase(1039);
    t.modify_keys = false;
    v.push_back({"rxvt-unicode", t, false});
  }
  {
    ModeTerminal t = xterm_like();  // VTE: meta already sends Esc, alt-sends-escape fixed off
    t.modes[1036] = 1;
    t.modes[1039] = 4;
    t.modify_keys = false;
    v.push_back({"VTE", t, false});
  }
  {
    ModeTerminal t = xterm_like();  // tmux: answers only the device attributes
    t.modes.erase(1036);
    t.modes.erase(1039);
    t.answers_modes = false;
    t.answers_modify_keys = false;
    v.push_back({"tmux", t, false});
  }
  return v;
}

TEST(TerminalModes, SetUpGivesEveryModeAndRestoreTakesBackExactlyWhatChanged) {
  for (const Profile& p : profiles()) {
    SCOPED_TRACE(p.name);
    ModeTerminal term = p.t;
    TerminalModes m = terminal_modes(term.answer(terminal_queries()));
    term.apply(m.setup);
    // Set up: alternate screen, no wrap, mouse, paste, hidden cursor, keypad where known.
    for (int on : {1049, 1000, 1002, 1006, 2004, 66})
      if (term.modes.count(on)) {
        EXPECT_EQ(term.modes[on], 1) << on;
      }
    EXPECT_EQ(term.modes[7], 2);
    EXPECT_EQ(term.modes[25], 2);
    EXPECT_EQ(term.modes.count(1036) ? term.modes[1036] == 1 && p.t.modes.at(1036) == 2 : false, p.meta_set);
    // Every key distinct: the keyboard flags pushed, or modifyOtherKeys 2.
    if (term.kitty) {
      EXPECT_EQ(term.kitty_stack.back(), 1);
      EXPECT_EQ(m.setup.find("\x1b[>4;"), std::string::npos);
    } else if (term.modify_keys) {
      EXPECT_EQ(term.modify_level, 2);
    }
    term.apply(m.reset);
    EXPECT_TRUE(term == p.t) << "not left as found";
    // The main screen comes back last, after the pen.
    EXPECT_EQ(m.reset.substr(m.reset.size() - 8), "\x1b[?1049l");
  }
}

// What each terminal is sent, where the measurements in real emulators decided it.
TEST(TerminalModes, StringsForTheTerminalsMeasured) {
  std::map<std::string, TerminalModes> got;
  for (const Profile& p : profiles()) got[p.name] = terminal_modes(p.t.answer(terminal_queries()));
  // xterm: meta sends Esc (Alt+X as Esc x, not a Latin-1 letter) and level 2; both taken back.
  EXPECT_NE(got["xterm"].setup.find("\x1b[?1036h"), std::string::npos);
  EXPECT_NE(got["xterm"].setup.find("\x1b[>4;2m"), std::string::npos);
  EXPECT_NE(got["xterm"].reset.find("\x1b[?1036l"), std::string::npos);
  EXPECT_NE(got["xterm"].reset.find("\x1b[>4;0m"), std::string::npos);
  // Left on by a parent: not touched, and the level it had comes back.
  EXPECT_EQ(got["xterm with modes left on"].setup.find("1036"), std::string::npos);
  EXPECT_EQ(got["xterm with modes left on"].reset.find("?1000l"), std::string::npos);
  EXPECT_NE(got["xterm with modes left on"].reset.find("\x1b[>4;1m"), std::string::npos);
  // kitty: flags pushed and popped, no modifyOtherKeys.
  EXPECT_NE(got["kitty"].setup.find("\x1b[>1u"), std::string::npos);
  EXPECT_NE(got["kitty"].reset.find("\x1b[<u"), std::string::npos);
  EXPECT_EQ(got["kitty"].setup.find("\x1b[>4"), std::string::npos);
  // tmux answers nothing but the attributes: everything is set and put back to the defaults.
  EXPECT_NE(got["tmux"].setup.find("\x1b[>4;2m"), std::string::npos);
  EXPECT_NE(got["tmux"].reset.find("\x1b[>4m"), std::string::npos);
  EXPECT_EQ(got["tmux"].setup.find("1036"), std::string::npos);
  EXPECT_EQ(got["tmux"].setup.find("\x1b[>1u"), std::string::npos);
  EXPECT_NE(got["tmux"].reset.find("\x1b[?7h"), std::string::npos);
  // VTE and rxvt already send Alt as an Esc prefix.
  EXPECT_EQ(got["VTE"].setup.find("103"), std::string::npos);
  EXPECT_EQ(got["rxvt-unicode"].setup.find("103"), std::string::npos);
}

// A terminal that says nothing at all (the answers did not come in time) is treated like tmux.
TEST(TerminalModes, NoAnswersAtAll) {
  TerminalModes m = terminal_modes(TerminalAnswers{});
  EXPECT_EQ(m.setup.substr(0, 8), "\x1b[?1049h");
  EXPECT_NE(m.setup.find("\x1b[?7l"), std::string::npos);
  EXPECT_NE(m.setup.find("\x1b="), std::string::npos);
  EXPECT_EQ(m.setup.find("1036"), std::string::npos);
  EXPECT_NE(m.reset.find("\x1b>"), std::string::npos);
  EXPECT_NE(m.reset.find("\x1b[?25h"), std::string::npos);
}

}  // namespace
}  // namespace tolveca::platform
