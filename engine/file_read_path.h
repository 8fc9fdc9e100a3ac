// The front of every open file's control block (engine/file_control_block.h holds the rest): what
// POINTER(file) reads, inline in its caller. A list asks it twice for every record it shows.
#pragma once
#include <cstdint>

namespace tolveca {

struct FileReadPath {
  uint16_t state = 0;          // kState* bits (engine/file_control_block.h)
  uint16_t last_opcode = 0;    // the operation last asked of the file
  uint32_t record_number = 0;  // current record, 0 when none
};

inline constexpr uint16_t kStateCurrent = 0x0001;  // a current record exists

}  // namespace tolveca
