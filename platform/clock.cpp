#include "platform/clock.h"

#include <ctime>

namespace tolveca::platform {
namespace {
std::function<LocalDateTime()>& source() {
  static std::function<LocalDateTime()> s;
  return s;
}
}  // namespace

LocalDateTime local_now() {
  if (source()) return source()();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The conversion to local time is the costly part; within one second it gives the same fields.
  static time_t converted_second = -1;
  static tm t{};
  if (ts.tv_sec != converted_second) {
    localtime_r(&ts.tv_sec, &t);
    converted_second = ts.tv_sec;
  }
  LocalDateTime d;
  d.year = t.tm_year + 1900;
  d.month = t.tm_mon + 1;
  d.day = t.tm_mday;
  d.hour = t.tm_hour;
  d.minute = t.tm_min;
  d.second = t.tm_sec > 59 ? 59 : t.tm_sec;  // a leap second reads as :59
  d.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return d;
}

void set_local_time_source(std::function<LocalDateTime()> s) { source() = std::move(s); }

uint32_t tick_count() {
  static const timespec start = [] {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
  }();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  double secs = double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
  return static_cast<uint32_t>(secs * 1193182.0 / 65536.0);
}

}  // namespace tolveca::platform
