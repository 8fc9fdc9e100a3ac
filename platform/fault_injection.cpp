#include "platform/fault_injection.h"

#include <vector>

namespace tolveca::platform {
namespace detail {
int g_armed_faults = 0;
}

namespace {
struct Fault {
  FileOp op;
  int nth;
  int err;
  bool every_after;
  std::string path;
  int calls = 0;
  bool spent = false;
};

std::vector<Fault>& faults() {
  static std::vector<Fault> f;
  return f;
}

bool g_force_read_only = false;
}  // namespace

void inject_fault(FileOp op, int nth, int err, bool every_after, const std::string& path) {
  faults().push_back(Fault{op, nth < 1 ? 1 : nth, err, every_after, path});
  detail::g_armed_faults = static_cast<int>(faults().size());
}

void clear_faults() {
  faults().clear();
  detail::g_armed_faults = 0;
}

void set_force_read_only_descriptor(bool on) { g_force_read_only = on; }
bool force_read_only_descriptor() { return g_force_read_only; }

int detail::take_fault(FileOp op, const std::string& path) {
  int err = 0;
  for (Fault& f : faults()) {
    if (f.op != op || f.spent) continue;
    if (!f.path.empty() && f.path != path) continue;
    ++f.calls;
    if (err != 0) continue;  // the first fault that fires wins; the others still count the call
    if (f.calls == f.nth || (f.every_after && f.calls > f.nth)) {
      err = f.err;
      if (!f.every_after) f.spent = true;
    }
  }
  return err;
}

}  // namespace tolveca::platform
