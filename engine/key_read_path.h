// The front of every key's control block (engine/key_file.h holds the rest): what position_view
// reads inline in its caller. A list asks it for every record it shows.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/dos_file.h"

namespace tolveca {

inline constexpr uint8_t kKeyNoEntry = 0x08;  // KeyReadPath::flags: the current record has no entry (OPT, all null)

struct KeyReadPath {
  std::vector<uint8_t> current_entry;  // entry of the current record (empty when none)
  uint8_t flags = 0;                   // kKeyAt*, kKeyRebuild (engine/key_file.h), kKeyNoEntry
  platform::DosHandle handle = platform::kNoHandle;
};

}  // namespace tolveca
