// A loop that redraws a field for every record must not flood the terminal: the terminal console
// sends the screen when the program waits for input and at most about 30 times a second otherwise.
// Counted through a pseudo-terminal: the bytes that reach it while DISPLAY runs thousands of times.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/terminal_console.h"
#include "screen/accept.h"
#include "screen/builder.h"
#include "screen/structure.h"
#include "screen/window.h"

namespace tolveca {
namespace {

TEST(AcceptRefresh, RedrawingLoopSendsFewFramesToTheTerminal) {
  int master = -1, slave = -1;
  char name[256];
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (openpty(&master, &slave, name, nullptr, &ws) != 0) GTEST_SKIP() << "no pseudo-terminal";
  std::atomic<long> bytes{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buf[65536];
    while (!stop) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) bytes += n;
      }
    }
  });
  platform::TerminalOptions options;
  options.tty = name;
  int error = 0;
  auto term = platform::TerminalConsole::open(options, &error);
  ASSERT_TRUE(term) << error;
  platform::set_console(term.get());
  accept_install();

  int32_t counter = 0;
  ScreenBuilder b;
  b.screen(3, 30).position(2, 2).field_mode().colour(0x1F);
  b.at(2, 2).entry("n_10").colour(0x1F).use(counter);
  WindowHandle window = b.build();
  window.open();
  DISPLAY();
  term->flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long before = bytes;

  constexpr int kRecords = 5000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= kRecords; ++i) {
    counter = i * 7919;  // every digit changes often
    DISPLAY();
  }
  double elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long during = bytes - before;

  // One frame of a changed 10-digit field is well under 100 bytes (cursor move, colours, digits);
  // at most one frame per 33 ms goes out, plus the first.
  long frames_allowed = long(elapsed_ms / 33.0) + 2;
  EXPECT_LE(during, frames_allowed * 100) << during << " bytes in " << elapsed_ms << " ms";
  // Sent one by one, the redraws would have needed at least a byte per record.
  EXPECT_LT(during, kRecords);

  window.reset();
  platform::set_console(nullptr);
  term->close();
  term.reset();
  stop = true;
  reader.join();
  accept_reset();
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace tolveca
