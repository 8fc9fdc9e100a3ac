// Helpers shared by the picture tests.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "screen/picture.h"

namespace tolveca::picture_test {

// Day number of a civil date computed by std::chrono, independent of the value services.
inline int32_t chrono_day_number(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return int32_t((sys_days(year(y) / month(m) / day(d)) - sys_days(year(1800) / December / 28)).count());
}

inline std::vector<int> roles_of(const PictureDescriptor& d) {
  std::vector<int> r;
  for (int i = 0; i < d.width; ++i) r.push_back(int(d.cells[i].role));
  return r;
}

inline std::string chars_of(const PictureDescriptor& d) {
  std::string s;
  for (int i = 0; i < d.width; ++i) s += char(d.cells[i].ch);
  return s;
}

// Restores the default locale around each test that changes it.
struct LocaleGuard {
  LocaleGuard() { reset_picture_locale(); }
  ~LocaleGuard() { reset_picture_locale(); }
};

}  // namespace tolveca::picture_test
