// Fault injection for the file services: tests make a chosen system call fail with a chosen errno,
// as if the host had reported it. The fault takes the place of the call (nothing reaches the file),
// and then runs the same way as a real failure: the errno mapping and the critical-error handler.
// A Retry repeats the call, which counts as the next call.
//
// Unused, it costs one test of a counter per system call.
#pragma once
#include <string>

#include "platform/dos_file.h"

namespace tolveca::platform {

// Arms a fault: the nth call of op from now (counting from 1) fails with err; with every_after,
// that call and every later one. A nonempty path restricts the fault, and its count, to calls on
// that host path (for rename, the old path). Faults on the same operation are checked in the order
// armed; every armed fault counts every matching call.
void inject_fault(FileOp op, int nth, int err, bool every_after = false, const std::string& path = {});

// Disarms every fault.
void clear_faults();

// Test seam: opens for reading take the descriptor that a file we may only read gets (read-only
// descriptor, markers first, then the probe), whatever the permissions are. Root may write any file,
// so without this the path is reached only by dropping privileges.
void set_force_read_only_descriptor(bool on);
bool force_read_only_descriptor();

// The sharing retry's random delay in nanoseconds (0.2 to 2.2 ms), drawn as a retrying open draws
// it. Each process, a forked child included, draws from a generator seeded for its own process id.
long sharing_retry_delay_ns();

namespace detail {
extern int g_armed_faults;
int take_fault(FileOp op, const std::string& path);
}  // namespace detail

// The errno to inject for this call, or 0.
inline int injected_fault(FileOp op, const std::string& path) {
  if (detail::g_armed_faults == 0) return 0;
  return detail::take_fault(op, path);
}

}  // namespace tolveca::platform
