// Several programs on one set of files. With sharing on (the SHARING switch), every file is opened
// read/write deny-none: the engine's header lock orders the changes, and the update forms hold the
// record they change or delete for as long as they are open. With sharing off, every file is opened
// read/write deny-write, for this program alone.
#pragma once
#include <cstdint>
#include <string>

#include "engine/descriptors.h"

namespace tolveca {

// Sharing for the files opened from now on; the recovery wait (wait units) goes to the engine.
void set_files_shared(bool shared, int32_t recovery_wait_units = 0);
bool files_shared();
// The mode OPEN_FILE opens with: 42 hex shared, 22 hex not.
int16_t file_open_mode();

// The program that has the (closed) file open here, "tolveca (pid 123)"; empty when the host names
// none, as for a program on another machine.
std::string holder_of_closed(FileDescriptor& file);

// An open refused by sharing (error 5) because the other program shares the files and this one
// does not, or the other way round: the message window names the file, the program and the reason,
// and the program ends with exit code 5. Returns only when the refusal has another cause.
void refuse_other_sharing(FileDescriptor& file);

// Holds the file's current record and reads it again, so that a form changes or deletes the record
// as it is now and no other program changes it meanwhile. False, with the operator told why in the
// message window, when another station has it (or it is gone); the form then goes back to its list.
// Without sharing, or without a current record, nothing is done.
bool hold_current_record(FileDescriptor& file);

// A store refused because another station changed the record since it was read (89): says so and
// reads the record again (held), so that the form shows the new values.
void show_changed_record(FileDescriptor& file);

}  // namespace tolveca
