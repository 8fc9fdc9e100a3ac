// Runs one window through the accept loop in a real terminal for the end-to-end test: a name
// (s10), an amount (n$10.2), a list of twelve entries under a heading, and the buttons Save and Quit
// (Quit answers Esc). After every ACCEPT it writes one line to the file named by its argument:
//   A <FIELD> <SELECTED> <KEYCODE> name=<name> amount=<amount> choice=<list choice>
// It ends after Quit, writing "END", or when the terminal goes away, writing "CLOSED".
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/descriptors.h"
#include "engine/queue.h"
#include "platform/console.h"
#include "platform/terminal_console.h"
#include "screen/accept.h"
#include "screen/builder.h"
#include "screen/structure.h"
#include "screen/window.h"

using namespace tolveca;

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: accept_probe OUTPUT-FILE\n");
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  if (!out) return 2;
  int error = 0;
  auto term = platform::TerminalConsole::open({}, &error);
  if (!term) {
    fprintf(out, "NO TERMINAL %s\n", strerror(error));
    fclose(out);
    return 1;
  }
  platform::set_console(term.get());
  platform::console().set_blink(false);
  accept_install();

  // The list's queue: 20-character texts.
  std::vector<uint8_t> declaration{uint8_t(TypeCode::String), 20, 0, 0};
  char entry[20];
  QueueDescriptor items{};
  items.entry_buffer = entry;
  items.entry_declaration = declaration;
  items.entry_size = sizeof entry;
  auto add = [&](const std::string& text) {
    memset(entry, ' ', sizeof entry);
    memcpy(entry, text.data(), std::min(text.size(), sizeof entry));
    ADD(items);
  };
  add("Item");
  for (int i = 1; i <= 12; ++i) add("Item " + std::string(i < 10 ? "0" : "") + std::to_string(i));

  char name[10];
  memset(name, ' ', sizeof name);
  double amount = 0;
  ScreenBuilder b;
  b.screen(14, 60).position(1, 1).field_mode().colour(0x07);
  b.at(2, 2).prompt("&Name").colour(0x07);
  b.at(2, 10).entry("s10").colour(0x1F).colour(0x2E).use(name);
  b.at(3, 2).prompt("&Amount").colour(0x07);
  b.at(3, 10).entry("n$10.2").colour(0x1F).colour(0x2E).use(amount);
  b.at(5, 10).list(5, 20, kFieldAutoLeave).colour(0x07).colour(0x70).fixed_entries(1).list_queue(items, 0, 20);
  b.at(12, 10).button(" &Save ").raised().colour(0x30).colour(0x3F).colour(0x30).colour(0x34).colour(0x3C);
  b.at(12, 20).button(" &Quit ").raised().colour(0x30).colour(0x3F).colour(0x30).colour(0x34).colour(0x3C).key(256);
  WindowHandle window = b.build();
  window.open();
  DISPLAY();
  fprintf(out, "READY\n");
  fflush(out);
  const char* how = "CLOSED";
  for (;;) {
    ACCEPT();
    if (KEYCODE() == key::kNone) break;
    fprintf(out, "A %d %d %d name=%.10s amount=%.2f choice=%d\n", FIELD(), SELECTED(), KEYCODE(), name, amount,
            CHOICE(3));
    fflush(out);
    if (FIELD() == 5) {
      how = "END";
      break;
    }
  }
  window.reset();
  FREE(items);
  fprintf(out, "%s\n", how);
  fclose(out);
  platform::set_console(nullptr);
  return 0;
}
