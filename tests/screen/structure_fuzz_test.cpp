// Malformed structures never crash: random bytes and random mutations of a real layout are loaded,
// decoded and, when they decode, opened, displayed and closed (run under the sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "tests/screen/customer_form.h"
#include "tests/screen/window_fixture.h"

namespace tolveca::test {
namespace {

class StructureFuzz : public WindowTest {
 protected:
  // Returns true when the bytes opened as a window.
  bool exercise(const std::vector<uint8_t>& bytes, CustomerVariables& v) {
    ScreenObject* s = load_structure(bytes);
    if (s == nullptr) return false;
    std::vector<void*> a = v.addresses();
    bind_variables(s, a);
    std::vector<Element> el;
    bool opened = false;
    // A ROW pushed up by stretching is a fatal stop, but the console here has 25 rows, so it
    // cannot come out negative.
    if (parse_structure(*s, &el)) {
      OPEN(s);
      DISPLAY();
      DISABLE(1, 0);
      ENABLE(2, 3);
      SETSTRING(s, 1, "fuzz");
      DISPLAY();
      CLOSE(s);
      opened = true;
    }
    dispose_structure(s);
    return opened;
  }
};

TEST_F(StructureFuzz, RandomBytes) {
  std::mt19937 rng(12345);
  CustomerVariables v;
  for (int round = 0; round < 3000; ++round) {
    size_t n = rng() % 300;
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = uint8_t(rng());
    if (n >= 4 && round % 2 == 0) {
      // Plausible sizes, so that more inputs get past the header.
      uint16_t l = uint16_t((n - 4) * (rng() % 100) / 100);
      uint16_t e = uint16_t(l + rng() % 400);
      bytes[0] = uint8_t(e), bytes[1] = uint8_t(e >> 8), bytes[2] = uint8_t(l), bytes[3] = uint8_t(l >> 8);
      if (l > 0) bytes[4] = 0x60;
    }
    exercise(bytes, v);
  }
  EXPECT_EQ(open_window_count(), 0);
}

TEST_F(StructureFuzz, MutatedCustomerForm) {
  std::mt19937 rng(99);
  std::vector<uint8_t> good = build_customer_form();
  CustomerVariables v;
  ASSERT_TRUE(exercise(good, v));
  int opened = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes = good;
    int edits = 1 + int(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0: bytes[at] = uint8_t(rng()); break;
        case 1: bytes.erase(bytes.begin() + long(at)); break;
        default: bytes.resize(at); break;
      }
      if (bytes.empty()) break;
    }
    opened += exercise(bytes, v) ? 1 : 0;
  }
  // The mutations must reach the interpreter, not only the loader's checks.
  EXPECT_GT(opened, 100);
  EXPECT_EQ(open_window_count(), 0);
}

}  // namespace
}  // namespace tolveca::test
