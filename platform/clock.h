// Date, time and tick services of the machine.
#pragma once
#include <cstdint>
#include <functional>

namespace tolveca::platform {

// The operating system's local date and time, as the DOS get-date and get-time calls give them.
struct LocalDateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

LocalDateTime local_now();

// Tests replace the clock; an empty function restores the real one.
void set_local_time_source(std::function<LocalDateTime()> source);

// Clock ticks at 18.2 per second from the monotonic clock (count since the first call).
uint32_t tick_count();

}  // namespace tolveca::platform
