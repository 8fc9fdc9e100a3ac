// Malformed or unusual windows never crash the accept loop: fields without variables or queues,
// invalid pictures, fields outside the screen, zero-sized lists, all driven by random keys and clicks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/queue.h"

#include "tests/screen/accept_fixture.h"

namespace tolveca::test {
namespace {

TEST_F(AcceptTest, OddWindowsSurviveRandomKeysAndClicks) {
  const uint16_t words[] = {0x0F09, 0x0F00, 0x011B, 0x1C0D, 0x48E0, 0x50E0, 0x4BE0, 0x4DE0, 0x47E0, 0x4FE0,
                            0x49E0, 0x51E0, 0x52E0, 0x53E0, 0x0E08, 0x84E0, 0x76E0, 0x1E61, 0x0231, 0x0C2D,
                            0x4A2D, 0x4E2B, 0x2600, 0x1800, 0x3B00, 0x3920, 0x1C0A, 0x0082, 0x75E0, 0x77E0};
  // One queue of a few 8-character entries for every list.
  std::vector<uint8_t> declaration{uint8_t(TypeCode::String), 8, 0, 0};
  char entry[8];
  QueueDescriptor queue{};
  queue.entry_buffer = entry;
  queue.entry_declaration = declaration;
  queue.entry_size = sizeof entry;
  for (int i = 0; i < 7; ++i) {
    std::memset(entry, 'a' + i, sizeof entry);
    ADD(queue);
  }
  std::mt19937 rng(1234);
  for (int round = 0; round < 60; ++round) {
    close_all_windows();
    ScreenBuilder b;
    b.screen(uint8_t(3 + rng() % 20), uint8_t(5 + rng() % 70)).position(uint8_t(1 + rng() % 30), uint8_t(1 + rng() % 90));
    b.field_mode();
    int fields = 1 + int(rng() % 6);
    // The fields state these types; the stored form is then bound through the untyped path, as a form
    // from elsewhere would be, so that pictures and variables need not agree and references may stay
    // unbound.
    char text5[5];
    CStr<3> text3;
    char area[64] = {};
    std::vector<void*> vars;  // in the order of the variable references
    for (int i = 0; i < fields; ++i) {
      b.at(uint8_t(1 + rng() % 30), uint8_t(1 + rng() % 90));
      uint16_t flags = uint16_t(rng() % 2 ? 0 : (1u << (rng() % 12)));
      switch (rng() % 6) {
        case 0: b.entry((const char*[]){"s5", "n$10.2", "zz", "P##P", "d1", "n3.2", "K@@K", "t1"}[rng() % 8], flags).use(text5);
          vars.push_back(area);
          break;
        case 1: b.entry("n_6", flags); break;  // no variable
        case 2: b.button("&B&&", flags).key(uint16_t(rng() % 2 ? 256 : 0)); break;
        case 3: b.list(uint8_t(rng() % 4), uint8_t(rng() % 10), flags).fixed_entries(uint8_t(rng() % 3)).list_queue(queue, uint16_t(rng() % 5), uint8_t(rng() % 4));
          vars.push_back(rng() % 4 ? static_cast<void*>(&queue) : nullptr);
          break;
        case 4: b.text(uint8_t(rng() % 3), uint8_t(rng() % 8), flags); break;
        default: b.prompt("&P").at(uint8_t(1 + rng() % 30), uint8_t(1 + rng() % 90)).entry("s2", flags).alert(2049, 2060).use(text3);
          vars.push_back(area);
          break;
      }
    }
    ScreenObject* s = load(b.finish());
    ASSERT_NE(s, nullptr);
    // A null address ends the list: the later references stay unbound.
    bind_variables(s, std::span<void* const>(vars.data(), vars.size()));
    OPEN(s);
    DISPLAY();
    int n = FIELDS();
    for (int accepts = 0; accepts < 20; ++accepts) {
      for (int k = 0; k < 8; ++k) {
        if (rng() % 6 == 0) con_->push_click(uint8_t(rng() % 2), int(rng() % 25), int(rng() % 80), uint32_t(rng() % 40));
        else con_->push_key(words[rng() % std::size(words)], uint8_t(rng() % 8));
      }
      if (rng() % 10 == 0) SELECT(0);
      if (rng() % 10 == 0) SELECT(int(rng() % 9), int(rng() % 5));
      ACCEPT();
      EXPECT_GE(FIELD(), 0);
      EXPECT_LE(FIELD(), n);
      EXPECT_LE(SELECTED(), n);
      platform::KeyEvent k;
      platform::MouseEvent m;
      while (con_->pending() > 0)
        if (con_->read_key(k, 0) != platform::KeyStatus::kKey) con_->read_mouse(m);
    }
  }
  close_all_windows();
  FREE(queue);
}

}  // namespace
}  // namespace tolveca::test
