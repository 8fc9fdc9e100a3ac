// The data dictionary: record buffers, file and key descriptors, TAG_QUEUE and the globals that the
// procedures hand to one another. All of it is static data that lives for the whole run; the engine
// fills in the run-time control blocks of the descriptors.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "app/dictionary/records.h"
#include "app/dictionary/texts.h"
#include "engine/descriptors.h"
#include "values/field_types.h"

namespace tolveca {

struct ScreenObject;  // a built screen structure; the screen engine defines it

// Record buffers: the current record of each file.
extern CusRecord CUS;
extern FlagHeaderRecord FLAG_HEADER;
extern InvRecord INV;
extern ItmRecord ITM;
extern IvyRecord IVY;
extern FlagItemsRecord FLAG_ITEMS;

// File descriptors, in dictionary order.
extern FileDescriptor CUS_FILE;
extern FileDescriptor FLAG_HEADER_FILE;
extern FileDescriptor INV_FILE;
extern FileDescriptor ITM_FILE;
extern FileDescriptor IVY_FILE;
extern FileDescriptor FLAG_ITEMS_FILE;

// Key descriptors, named after their key names ("CUS:CUSNOKEY" is CUS_CUSNOKEY).
extern KeyDescriptor CUS_CUSNOKEY;
extern KeyDescriptor CUS_CUSNAMEKEY;
extern KeyDescriptor FGH_K_SYS_ID;
extern KeyDescriptor FGH_K_USE_FILE;
extern KeyDescriptor INV_INVNOKEY;
extern KeyDescriptor INV_INVCUSKEY;
extern KeyDescriptor ITM_ITMINVKEY;
extern KeyDescriptor ITM_ITMNOKEY;
extern KeyDescriptor IVY_ITEMKEY;
extern KeyDescriptor IVY_DESCKEY;
extern KeyDescriptor FGI_K_FGH;
extern KeyDescriptor FGI_K_LONG;
extern KeyDescriptor FGI_K_LONG_DATE;

// Globals (type descriptors in decl::).
extern MessageLines MESSAGE_LINES;
extern QueueDescriptor TAG_QUEUE;     // entries { _Long, _Date }, read and written through:
extern TagQueueEntry TAG_QUEUE_ENTRY; // the entry buffer of TAG_QUEUE
extern Str<20> CURRENT_PROCEDURE;
extern uint8_t SELECT_MODE;
extern uint8_t FORM_COMPLETED;
extern uint8_t FLAG_ACTION;
extern uint8_t LIST_ROW;
extern uint8_t LIST_ROWS;
extern uint8_t LIST_COL;
extern uint8_t LIST_CHOICE;
extern Str<16> SHOW_LABEL;
extern Str<1> TAG_MARK;
extern int32_t CURRENT_SET;
extern Str<20> CURRENT_USE_FILE;
extern int32_t INVOICE_SUBTOTAL;
extern ScreenObject* PROCESS_WINDOW;  // null until the main module initialiser builds it
extern Str<1> PROCESS_SPINNER;

// The file of each record buffer.
inline FileDescriptor& file_of(const CusRecord&) { return CUS_FILE; }
inline FileDescriptor& file_of(const FlagHeaderRecord&) { return FLAG_HEADER_FILE; }
inline FileDescriptor& file_of(const InvRecord&) { return INV_FILE; }
inline FileDescriptor& file_of(const ItmRecord&) { return ITM_FILE; }
inline FileDescriptor& file_of(const IvyRecord&) { return IVY_FILE; }
inline FileDescriptor& file_of(const FlagItemsRecord&) { return FLAG_ITEMS_FILE; }

// All file descriptors in dictionary order: CUS, FLAG_HEADER, INV, ITM, IVY, FLAG_ITEMS.
std::span<FileDescriptor* const> all_files();

// The LONG fields that the program shows through a date picture, so that they hold day numbers:
// the invoice forms show INV:INVOICE_DATE with "d1", the saved sets' list FGH:LAST_UPD with "D1b".
// No field is shown through a time picture. (The database keeps them as date columns.)
inline constexpr std::string_view kDayNumberFields[] = {"INV:INVOICE_DATE", "FGH:LAST_UPD"};

// Lookups by name, ignoring the case of letters as DOS names do; null when there is none.
FileDescriptor* find_file(std::string_view name);
KeyDescriptor* find_key(std::string_view name);
KeyDescriptor* find_key(const FileDescriptor& file, std::string_view name);
// The file that a key belongs to; null for a key outside the dictionary.
FileDescriptor* file_of_key(const KeyDescriptor& key);
// The file whose record buffer starts at `buffer`; null when none does.
FileDescriptor* file_of_buffer(const void* buffer);

// The main module initialiser's clearing of the dictionary: MESSAGE_LINES, the six record buffers
// and TAG_QUEUE's entry buffer (numbers 0, texts blank), CURRENT_PROCEDURE, SHOW_LABEL and
// CURRENT_USE_FILE (blank). Returns false when CLEAR rejects a descriptor.
bool clear_dictionary();

}  // namespace tolveca
