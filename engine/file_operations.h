// The driver interface behind the dispatcher: a table of operations, one entry per opcode, that an
// open file is run through.
//
// The dispatcher (file_driver.cpp) makes the checks common to every driver (a closed file, a file
// already open, clearing and posting the error state, which results are functions' values) and
// hands the operation to the table of the file: the one its OPEN or CREATE ran through, kept in its
// control block while it is open, or, for a closed file, the table selected for the run. The
// record files (record_file_driver.cpp) are the first driver and the default; another driver lives
// in a folder of its own above the engine and installs its table with select_file_driver.
//
// A driver keeps a FileControlBlock on every file it has open (allocated zero-filled at OPEN or
// CREATE, freed at CLOSE): its front (state, last_opcode, record_number) is what POINTER(file) and
// the list driver read inline, and its `driver` member names the table.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/descriptors.h"
#include "engine/file_driver.h"

namespace tolveca {

// One operation of a driver: the opcode (a routine may serve several), the file and the
// statement's arguments. Statements return an error code (0 success), functions their value.
using FileOperation = int32_t (*)(uint16_t opcode, FileDescriptor& file, const DriverArgs& args);

inline constexpr size_t kOpcodeCount = kOpBulk + 1;

struct FileDriverTable {
  const char* name;                                     // for messages and tests
  std::array<FileOperation, kOpcodeCount> operations;  // null: the driver does not do it (80)
};

// The record files' table.
const FileDriverTable& record_file_driver();

// The table that OPEN, CREATE and the other operations of a closed file run through; null selects
// the record files again. Files open at the time keep the table they were opened with.
void select_file_driver(const FileDriverTable* table);
const FileDriverTable& selected_file_driver();

// The table of `file`: its own while it is open, the selected one while it is closed.
const FileDriverTable& driver_of(const FileDescriptor& file);

// Builds fcb.fields, the field table of the file's record declaration (engine/file_control_block.h),
// as the record files build it at OPEN; stops the program on a bad declaration.
void build_driver_field_table(FileControlBlock& fcb, const FileDescriptor& file);

// Starts a sequence in record order on an open file at record `start` (0: the lowest for NEXT, the
// highest for PREVIOUS): the control block's order, start and marks as SET(file) leaves them, both
// marks set on an `empty` file.
void start_record_order(FileControlBlock& fcb, uint16_t op, uint32_t start, bool empty);

// A driver calls it when it has opened or created a file, so that the statements that name only a
// key find the key's file (file_of_key_descriptor).
void note_file_keys(FileDescriptor& file);

}  // namespace tolveca
