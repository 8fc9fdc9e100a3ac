// The dictionary's static data: per file its key descriptors, record buffer, file descriptor and key
// table, in the order CUS, FLAG_HEADER, INV, ITM, IVY, FLAG_ITEMS; then the globals.
#include "app/dictionary/dictionary.h"
#include "platform/ascii.h"

#include <array>
#include <cstddef>

namespace tolveca {
namespace {

// Field numbers count from 1, so a value of 0 or less marks a name that was not found. An empty
// list is refused too, since a key needs a component.
template <size_t N>
constexpr bool all_found(const std::array<int16_t, N>& components) {
  for (int16_t c : components)
    if (c <= 0) return false;
  return N > 0;
}

// Component lists name their fields; a misspelt name gives field number 0 and fails to compile.
template <const auto& Fields, size_t N>
constexpr std::array<int16_t, N> components(const std::array<std::string_view, N>& names) {
  std::array<int16_t, N> out{};
  // Keeps the order in which the names are given, not their order in the record: USE_FILE, DESC,
  // LAST_UPD of FLAG_HEADER gives {3, 4, 2}.
  for (size_t i = 0; i < N; ++i) out[i] = declaration::field_number(Fields, names[i]);
  return out;
}

template <size_t L, size_t N>
constexpr KeyDescriptor make_key(const char (&name)[L], uint16_t flags,
                                 const std::array<int16_t, N>& comps) {
  // L counts the literal's closing NUL, so "CUS:CUSNOKEY" has L = 13 and length 12. The component
  // list is passed by address and has to outlive the descriptor, as the constexpr arrays at
  // namespace scope do.
  return KeyDescriptor{name, static_cast<int16_t>(L - 1), nullptr, flags,
                       static_cast<uint8_t>(N), comps.data()};
}

template <size_t L, size_t K, size_t D>
constexpr FileDescriptor make_file(const char (&name)[L], uint16_t record_length,
                                   const std::array<uint8_t, D>& declaration,
                                   KeyDescriptor* const (&keys)[K], void* buffer) {
  // The values are matched to the descriptor's members by position, so a change of order there
  // must be repeated here. The name length and the key count come from the array types and cannot
  // drift from the data.
  return FileDescriptor{name,
                        static_cast<int16_t>(L - 1),
                        nullptr,
                        0,
                        nullptr,
                        0,
                        static_cast<uint8_t>(kFileMayBeCreated | kFileReclaim),
                        static_cast<uint8_t>(K),
                        0,
                        record_length,
                        std::span<const uint8_t>(declaration),
                        keys,
                        nullptr,
                        buffer,
                        nullptr};
}

// Adds nothing to the flag word; each key below names either this or kKeyDuplicates, so the choice
// is visible.
constexpr uint16_t kUnique = 0;  // no kKeyDuplicates bit

// ---- CUS
constexpr auto CUSNOKEY_COMPONENTS = components<CUS_FIELDS, 1>({"CUS:CUSTOMER_NO"});
constexpr auto CUSNAMEKEY_COMPONENTS = components<CUS_FIELDS, 1>({"CUS:NAME"});
static_assert(all_found(CUSNOKEY_COMPONENTS) && all_found(CUSNAMEKEY_COMPONENTS));

// ---- FLAG_HEADER
constexpr auto K_SYS_ID_COMPONENTS = components<FLAG_HEADER_FIELDS, 1>({"FGH:SYS_ID"});
constexpr auto K_USE_FILE_COMPONENTS =
    components<FLAG_HEADER_FIELDS, 3>({"FGH:USE_FILE", "FGH:DESC", "FGH:LAST_UPD"});
static_assert(all_found(K_SYS_ID_COMPONENTS) && all_found(K_USE_FILE_COMPONENTS));

// ---- INV
constexpr auto INVNOKEY_COMPONENTS = components<INV_FIELDS, 1>({"INV:INVOICE_NO"});
constexpr auto INVCUSKEY_COMPONENTS = components<INV_FIELDS, 1>({"INV:CUSTOMER_NO"});
static_assert(all_found(INVNOKEY_COMPONENTS) && all_found(INVCUSKEY_COMPONENTS));

// ---- ITM
constexpr auto ITMINVKEY_COMPONENTS = components<ITM_FIELDS, 1>({"ITM:INVOICE_NO"});
constexpr auto ITMNOKEY_COMPONENTS = components<ITM_FIELDS, 1>({"ITM:ITEM_NO"});
static_assert(all_found(ITMINVKEY_COMPONENTS) && all_found(ITMNOKEY_COMPONENTS));

// ---- IVY
constexpr auto ITEMKEY_COMPONENTS = components<IVY_FIELDS, 1>({"IVY:ITEM_NO"});
constexpr auto DESCKEY_COMPONENTS = components<IVY_FIELDS, 1>({"IVY:DESCRIPTION"});
static_assert(all_found(ITEMKEY_COMPONENTS) && all_found(DESCKEY_COMPONENTS));

// ---- FLAG_ITEMS
constexpr auto K_FGH_COMPONENTS = components<FLAG_ITEMS_FIELDS, 1>({"FGI:FGH_SYS_ID"});
// Names must match the field table exactly, case included, and _Long and _Date carry no prefix
// there. The three lists become {1}, {1, 2} and {1, 2, 3}, each extending the one before.
constexpr auto K_LONG_COMPONENTS = components<FLAG_ITEMS_FIELDS, 2>({"FGI:FGH_SYS_ID", "_Long"});
constexpr auto K_LONG_DATE_COMPONENTS =
    components<FLAG_ITEMS_FIELDS, 3>({"FGI:FGH_SYS_ID", "_Long", "_Date"});
static_assert(all_found(K_FGH_COMPONENTS) && all_found(K_LONG_COMPONENTS) &&
              all_found(K_LONG_DATE_COMPONENTS));

// File and key lookups both compare through here, so they treat case alike.
bool same_name(std::string_view a, std::string_view b) { return equal_nocase(a, b); }

}  // namespace

// ---- CUS
constinit KeyDescriptor CUS_CUSNOKEY =
    make_key("CUS:CUSNOKEY", kUnique | kKeyOptional | kKeyNoCase, CUSNOKEY_COMPONENTS);
constinit KeyDescriptor CUS_CUSNAMEKEY =
    make_key("CUS:CUSNAMEKEY", kKeyDuplicates | kKeyOptional | kKeyNoCase, CUSNAMEKEY_COMPONENTS);
// constinit guarantees a value set before any dynamic initialisation runs, so initialisers in
// other sources can use the buffer whatever their order.
constinit CusRecord CUS{};
namespace {
// find_key and file_of_key walk this table, so a key left out of it is not found even though its
// descriptor exists.
KeyDescriptor* const CUS_KEYS[] = {&CUS_CUSNOKEY, &CUS_CUSNAMEKEY};
}
// The record length (170 bytes), the declaration and the buffer must all describe the same struct;
// file_of_buffer later compares the buffer's address.
constinit FileDescriptor CUS_FILE = make_file("CUS", sizeof(CusRecord), decl::CUS, CUS_KEYS, &CUS);

// ---- FLAG_HEADER
constinit KeyDescriptor FGH_K_SYS_ID =
    make_key("FGH:K_SYS_ID", kUnique | kKeyOptional | kKeyNoCase, K_SYS_ID_COMPONENTS);
constinit KeyDescriptor FGH_K_USE_FILE =
    make_key("FGH:K_USE_FILE", kKeyDuplicates | kKeyNoCase, K_USE_FILE_COMPONENTS);
constinit FlagHeaderRecord FLAG_HEADER{};
namespace {
KeyDescriptor* const FLAG_HEADER_KEYS[] = {&FGH_K_SYS_ID, &FGH_K_USE_FILE};
}
constinit FileDescriptor FLAG_HEADER_FILE = make_file(
    "FLAG_HEADER", sizeof(FlagHeaderRecord), decl::FLAG_HEADER, FLAG_HEADER_KEYS, &FLAG_HEADER);

// ---- INV
constinit KeyDescriptor INV_INVNOKEY =
    make_key("INV:INVNOKEY", kUnique | kKeyOptional | kKeyNoCase, INVNOKEY_COMPONENTS);
constinit KeyDescriptor INV_INVCUSKEY =
    make_key("INV:INVCUSKEY", kKeyDuplicates | kKeyNoCase, INVCUSKEY_COMPONENTS);
constinit InvRecord INV{};
namespace {
KeyDescriptor* const INV_KEYS[] = {&INV_INVNOKEY, &INV_INVCUSKEY};
}
constinit FileDescriptor INV_FILE = make_file("INV", sizeof(InvRecord), decl::INV, INV_KEYS, &INV);

// ---- ITM
constinit KeyDescriptor ITM_ITMINVKEY =
    make_key("ITM:ITMINVKEY", kKeyDuplicates | kKeyOptional | kKeyNoCase, ITMINVKEY_COMPONENTS);
// With duplicates allowed in this key and in ITMINVKEY, ITM has no unique key, so neither is bound
// to single out one line.
constinit KeyDescriptor ITM_ITMNOKEY =
    make_key("ITM:ITMNOKEY", kKeyDuplicates | kKeyNoCase, ITMNOKEY_COMPONENTS);
constinit ItmRecord ITM{};
namespace {
KeyDescriptor* const ITM_KEYS[] = {&ITM_ITMINVKEY, &ITM_ITMNOKEY};
}
constinit FileDescriptor ITM_FILE = make_file("ITM", sizeof(ItmRecord), decl::ITM, ITM_KEYS, &ITM);

// ---- IVY
constinit KeyDescriptor IVY_ITEMKEY =
    make_key("IVY:ITEMKEY", kUnique | kKeyOptional | kKeyNoCase, ITEMKEY_COMPONENTS);
constinit KeyDescriptor IVY_DESCKEY =
    make_key("IVY:DESCKEY", kKeyDuplicates | kKeyOptional | kKeyNoCase, DESCKEY_COMPONENTS);
constinit IvyRecord IVY{};
namespace {
KeyDescriptor* const IVY_KEYS[] = {&IVY_ITEMKEY, &IVY_DESCKEY};
}
constinit FileDescriptor IVY_FILE = make_file("IVY", sizeof(IvyRecord), decl::IVY, IVY_KEYS, &IVY);

// ---- FLAG_ITEMS
constinit KeyDescriptor FGI_K_FGH = make_key("FGI:K_FGH", kKeyDuplicates | kKeyNoCase, K_FGH_COMPONENTS);
// Unique over set and _Long, so a record number can occur only once in a set. K_LONG_DATE adds
// _Date to the same pair and so cannot repeat either.
constinit KeyDescriptor FGI_K_LONG = make_key("FGI:K_LONG", kUnique | kKeyNoCase, K_LONG_COMPONENTS);
constinit KeyDescriptor FGI_K_LONG_DATE =
    make_key("FGI:K_LONG_DATE", kUnique | kKeyNoCase, K_LONG_DATE_COMPONENTS);
constinit FlagItemsRecord FLAG_ITEMS{};
namespace {
KeyDescriptor* const FLAG_ITEMS_KEYS[] = {&FGI_K_FGH, &FGI_K_LONG, &FGI_K_LONG_DATE};
}
constinit FileDescriptor FLAG_ITEMS_FILE = make_file(
    "FLAG_ITEMS", sizeof(FlagItemsRecord), decl::FLAG_ITEMS, FLAG_ITEMS_KEYS, &FLAG_ITEMS);

namespace {
// Dictionary order, which all_files promises its callers and in which the lookups search. A file
// missing here would be unknown to all of them.
FileDescriptor* const FILES[] = {&CUS_FILE, &FLAG_HEADER_FILE, &INV_FILE,
                                 &ITM_FILE, &IVY_FILE,         &FLAG_ITEMS_FILE};
}

// ---- Globals. Texts start blank, numbers 0.
constinit MessageLines MESSAGE_LINES{padded<45>(""), padded<45>(""), padded<45>("")};
constinit TagQueueEntry TAG_QUEUE_ENTRY{};
constinit QueueDescriptor TAG_QUEUE{&TAG_QUEUE_ENTRY, std::span<const uint8_t>(decl::TAG_QUEUE_ENTRY),
                                    nullptr, sizeof(TagQueueEntry), nullptr, nullptr, 0};
constinit Str<20> CURRENT_PROCEDURE = padded<20>("");
// clear_dictionary does not touch the byte globals from here to LIST_CHOICE, nor TAG_MARK,
// CURRENT_SET, INVOICE_SUBTOTAL or the two PROCESS_ items, so it does not bring back these
// starting values.
constinit uint8_t SELECT_MODE = 0;
constinit uint8_t FORM_COMPLETED = 0;
constinit uint8_t FLAG_ACTION = 0;
constinit uint8_t LIST_ROW = 0;
constinit uint8_t LIST_ROWS = 0;
constinit uint8_t LIST_COL = 0;
constinit uint8_t LIST_CHOICE = 0;
constinit Str<16> SHOW_LABEL = padded<16>("");
constinit Str<1> TAG_MARK = padded<1>("");
constinit int32_t CURRENT_SET = 0;
constinit Str<20> CURRENT_USE_FILE = padded<20>("");
constinit int32_t INVOICE_SUBTOTAL = 0;
constinit ScreenObject* PROCESS_WINDOW = nullptr;
constinit Str<1> PROCESS_SPINNER = padded<1>("");

// The span views the static table, so it stays valid for the whole run; callers can change the
// descriptors but not the list.
std::span<FileDescriptor* const> all_files() { return FILES; }

FileDescriptor* find_file(std::string_view name) {
  for (FileDescriptor* f : FILES)
    if (same_name(f->name_text(), name)) return f;
  return nullptr;
}

KeyDescriptor* find_key(const FileDescriptor& file, std::string_view name) {
  // Key names include their prefix: "cus:cusnokey" matches, "CUSNOKEY" does not.
  for (KeyDescriptor* k : file.keys())
    if (same_name(k->name_text(), name)) return k;
  return nullptr;
}

KeyDescriptor* find_key(std::string_view name) {
  // Tries each file in turn, as the prefix need not be the file's name: FGH: belongs to
  // FLAG_HEADER.
  for (FileDescriptor* f : FILES)
    if (KeyDescriptor* k = find_key(*f, name)) return k;
  return nullptr;
}

FileDescriptor* file_of_key(const KeyDescriptor& key) {
  // Compares addresses, not names, so a copy of a dictionary key yields null.
  for (FileDescriptor* f : FILES)
    for (KeyDescriptor* k : f->keys())
      if (k == &key) return f;
  return nullptr;
}

FileDescriptor* file_of_buffer(const void* buffer) {
  // Only the start of a buffer matches: &CUS finds CUS_FILE, while an address further inside the
  // record finds nothing.
  for (FileDescriptor* f : FILES)
    if (f->record_buffer == buffer) return f;
  return nullptr;
}

}  // namespace tolveca
