// STOP and the system status windows.
//
// STOP(text) shows the System Status Window with the message lines and the Continue, Halt and
// System buttons: Continue (also Esc) returns to the program, Halt ends it (exit code 0, or the code
// of the failure that the text reports), System opens the System Information window with its five
// sub-windows, which report on the run time's own state: the error state, the open files (with
// their attributes and open modes), the queues that hold entries, the screen state of the program, a
// record's fields with their values, a text file.
// The error state is left as it was.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/descriptors.h"
#include "values/numbers.h"

namespace tolveca {

inline constexpr size_t kStopLineWidth = 45;

// The message lines of a STOP text, each 45 characters. A word longer than 45 characters is cut
// into pieces of 45.
std::vector<std::string> stop_message_lines(std::string_view text);

// STOP: returns when the operator chooses Continue; Halt ends the program with exit code
// `halt_code`: 0 for a program that the operator halts while it works, the error's code
// (error_exit_code, runtime/halt.h) when the text reports a failure. When the operator has gone (the
// console is closed) the program ends as with Halt.
void STOP(std::string_view text, int halt_code = 0);

// The status window on the attention key (VNTSTOP), titled "User Requested System Attention";
// without the Halt button's exit otherwise the same as STOP's.
void system_attention();

// The files the status windows can list: the application names its file descriptors (those with a
// control block are open).
void set_status_files(std::function<std::vector<FileDescriptor*>()> files);

// The windows themselves, for tests and the attention key.
void system_information_window();
void file_status_window();
void memory_status_window();
void screen_status_window();
void data_display_dialog();
// A record or queue entry: its fields by the type descriptor, and the owner text that must be typed
// before values are shown (empty: shown at once).
void record_field_window(std::span<const uint8_t> declaration, const void* buffer, std::string_view owner);

// One line of the Record Field Information list: name (24), type name (12) and the value as text.
std::string field_information_line(std::string_view name, TypeInfo type, const void* item, bool hidden);
// The type name as the system shows it: "LONG", "STRING", ...
std::string_view type_name(TypeCode code);

}  // namespace tolveca
