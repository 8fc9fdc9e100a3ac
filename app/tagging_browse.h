// The tagging browse, written once for the customer file and the stock file.
//
// A browse lists one file in the order of one key through the list driver, calls the file's update
// form for Insert, Change and Delete, hands the highlighted record back to a caller that opened it to
// pick one, and tags records in TAG_QUEUE (ascending _Long, each number once): one at a time, or by a
// tag pass over the whole file in list order with the processing window showing. The show filter
// narrows the list to tagged or untagged records; the Flags button exchanges the tags with the saved
// sets of FLAG_ITEMS through FLAG_BRW. Tags live only while the browse is open: TAG_QUEUE is emptied
// when it starts and when it leaves.
//
// The two browses differ only in their row of the table below (file, keys, line, form, texts and the
// window's measurements); run_tagging_browse does everything else.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/descriptors.h"
#include "screen/window_handle.h"

namespace tolveca {

class ScreenBuilder;

// The window's measurements. Rows and columns count from 1 inside the window; the list is always at
// row 3, column 4, ten rows high, and skips the first two characters of each line.
struct TaggingBrowseLayout {
  uint8_t rows = 0, cols = 0;
  std::string_view top, bottom;  // the frame's first and last rows
  char left = 0, right = 0;      // the frame's sides, rows 2 to rows - 1
  uint8_t list_cols = 0;
  std::string_view name_prompt;  // the name entry (field 2) and its prompt, on row 2
  uint8_t prompt_col = 0, entry_col = 0;
  std::string_view entry_picture;
  uint16_t entry_flags = 0;
  void (*bind_name)(ScreenBuilder&) = nullptr;  // binds the name entry to its record field
  uint8_t button_row = 0;  // Insert, Change, Delete, Select, Exit, Flags
  std::array<uint8_t, 6> button_cols{};
  uint8_t tag_row = 0;     // Tag, Untag all, tag All, Rev Tags, the show filter
  std::array<uint8_t, 5> tag_cols{};
};

// One browse's row of the table.
struct TaggingBrowseRow {
  std::string_view name;      // CURRENT_PROCEDURE while it runs
  std::string_view use_file;  // CURRENT_USE_FILE: the saved sets it exchanges tags with
  FileDescriptor* file = nullptr;
  void* record = nullptr;                // the file's record buffer
  std::span<const uint8_t> declaration;  // its record declaration (for clearing it)
  KeyDescriptor* list_key = nullptr;     // the list's order; blank values are not listed
  std::span<FileDescriptor* const> files;  // opened through OPEN_FILE at entry, in this order
  int32_t (*number)() = nullptr;         // the record's number in TAG_QUEUE
  QueueDescriptor* display = nullptr;    // the display queue (one STRING line per entry)
  std::string_view header;               // its first fixed line, the column header
  void (*format_line)() = nullptr;       // the record's line into the display buffer, TAG_MARK as mark
  void (*form)() = nullptr;              // the update form, by the last key code
  TaggingBrowseLayout layout;
};

// The browse, from its start to one of its leaving paths (see the top of this file).
void run_tagging_browse(const TaggingBrowseRow& row);

// The browse's window, built and bound (not opened).
WindowHandle build_tagging_browse_window(const TaggingBrowseRow& row);

// Texts of the show-filter button: each names the filter that pressing it selects.
inline constexpr std::string_view kShowTaggedLabel = "  s&How tagged  ";
inline constexpr std::string_view kShowUntaggedLabel = " s&How untagged ";
inline constexpr std::string_view kShowAllLabel = "   s&How all    ";

// Field numbers of the browse window.
namespace browse_field {
inline constexpr int kList = 1, kName = 2, kInsert = 3, kChange = 4, kDelete = 5, kSelect = 6, kExit = 7,
                     kTag = 8, kUntagAll = 9, kTagAll = 10, kRevTags = 11, kShowFilter = 12, kFlags = 13;
}

}  // namespace tolveca
