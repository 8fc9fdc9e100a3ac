// Fatal stops of the screen engine: conditions that leave a window or its structure unusable end the
// program with exit code 255 through the runtime-error report.
#pragma once
#include <string_view>

namespace tolveca {

// Runtime error numbers of the screen engine's stops.
inline constexpr int kScreenErrorMemory = 8;              // no memory for a loaded structure
inline constexpr int kScreenErrorStructure = 901;         // "Invalid Screen Structure"
inline constexpr int kScreenErrorRow = 902;               // "Invalid ROW is screen structure"
inline constexpr int kScreenErrorGraphicsWindow = 904;    // graphics window larger than the screen
inline constexpr int kScreenErrorQueueMemory = 905;       // "Out of Memory for Screen Que"
inline constexpr int kScreenErrorSaveMemory = 906;        // "Out of memory for Screen Save"

inline constexpr std::string_view kInvalidStructureText = "Invalid Screen Structure";
inline constexpr std::string_view kInvalidRowText = "Invalid ROW is screen structure";
inline constexpr std::string_view kGraphicsWindowText =
    "Attempt to Open Graphics Window Larger than the Physical Screen Size";
inline constexpr std::string_view kQueueMemoryText = "Out of Memory for Screen Que";
inline constexpr std::string_view kSaveMemoryText = "Out of memory for Screen Save";

// Writes the code and the text to standard error (or hands them to the halt screen once one is
// installed) and ends the program with exit code 255.
[[noreturn]] void screen_fatal_stop(int code, std::string_view text);

}  // namespace tolveca
