// Record layouts of the six files, the entry of TAG_QUEUE and MESSAGE_LINES.
//
// Each record is a packed struct whose bytes are the stored record; its field table (same order,
// system names) generates the record declaration that the engine and CLEAR walk. The two are checked
// against each other by size here and member by member in the tests.
//
// Members are unaligned: read and assign them directly (CUS.CUSTOMER_NO = 5), but do not bind a
// reference or an int32_t* to a LONG or SHORT member; pass the record's bytes instead.
#pragma once
#include <array>
#include <cstdint>

#include "app/dictionary/declaration.h"
#include "values/field_types.h"

namespace tolveca {

struct __attribute__((packed)) CusRecord {  // customer
  int32_t CUSTOMER_NO;
  Str<31> NAME;
  Str<31> ADDRESS1;
  Str<31> ADDRESS2;
  Str<22> CITY;
  Str<2> STATE;
  Decimal<5, 0> ZIP;
  Decimal<3, 0> ZIP_PLUS;
  Decimal<2, 0> AREA_CODE;
  Decimal<4, 0> PHONE_NO;
  Str<15> FIRST;
  Str<20> LAST;
};

struct __attribute__((packed)) FlagHeaderRecord {  // saved tag set, one record per set
  int32_t SYS_ID;
  int32_t LAST_UPD;  // day number
  Str<20> USE_FILE;
  Str<30> DESC;
};

struct __attribute__((packed)) InvRecord {  // invoice header
  int32_t INVOICE_NO;
  int32_t CUSTOMER_NO;
  int32_t INVOICE_DATE;  // day number
  int32_t SUB_TOTAL;
  Decimal<3, 2> TAX_RATE;
  int32_t TAX_AMOUNT;
  Str<40> COMMENT;
  Str<1> STATUS;
  Str<10> PAYMENT;
};

struct __attribute__((packed)) ItmRecord {  // invoice line item
  int32_t INVOICE_NO;
  int32_t ITEM_NO;
  int16_t QUANTITY;
  Decimal<2, 2> DISCOUNT;
  int32_t SOLD_FOR;
  Decimal<5, 2> EXTENDED;
};

struct __attribute__((packed)) IvyRecord {  // stock item
  int32_t ITEM_NO;
  Str<20> DESCRIPTION;
  Decimal<5, 2> COST;
  int16_t MARK_UP;
  Decimal<5, 2> SELL_PRICE;
  Decimal<3, 0> ONHAND;
};

// Member of a saved tag set. The system names the last two fields "_Long" and "_Date"; those are
// reserved identifiers in C++, hence Long_ and Date_.
struct __attribute__((packed)) FlagItemsRecord {
  int32_t FGH_SYS_ID;
  int32_t Long_;
  int32_t Date_;
};

// Entry of TAG_QUEUE: the record number ("_Long") and a date ("_Date") of a tagged record.
struct __attribute__((packed)) TagQueueEntry {
  int32_t Long_;
  int32_t Date_;
};

struct __attribute__((packed)) MessageLines {  // the three lines of the message window
  Str<45> MESSAGE_LINE1;
  Str<45> MESSAGE_LINE2;
  Str<45> MESSAGE_LINE3;
};

// Field tables, in declaration order; field number = position + 1.
inline constexpr std::array<FieldDecl, 12> CUS_FIELDS{{
    {"CUS:CUSTOMER_NO", TypeCode::Long},
    {"CUS:NAME", TypeCode::String, 31},
    {"CUS:ADDRESS1", TypeCode::String, 31},
    {"CUS:ADDRESS2", TypeCode::String, 31},
    {"CUS:CITY", TypeCode::String, 22},
    {"CUS:STATE", TypeCode::String, 2},
    {"CUS:ZIP", TypeCode::Decimal, 5, 0},
    {"CUS:ZIP_PLUS", TypeCode::Decimal, 3, 0},
    {"CUS:AREA_CODE", TypeCode::Decimal, 2, 0},
    {"CUS:PHONE_NO", TypeCode::Decimal, 4, 0},
    {"CUS:FIRST", TypeCode::String, 15},
    {"CUS:LAST", TypeCode::String, 20},
}};

inline constexpr std::array<FieldDecl, 4> FLAG_HEADER_FIELDS{{
    {"FGH:SYS_ID", TypeCode::Long},
    {"FGH:LAST_UPD", TypeCode::Long},
    {"FGH:USE_FILE", TypeCode::String, 20},
    {"FGH:DESC", TypeCode::String, 30},
}};

inline constexpr std::array<FieldDecl, 9> INV_FIELDS{{
    {"INV:INVOICE_NO", TypeCode::Long},
    {"INV:CUSTOMER_NO", TypeCode::Long},
    {"INV:INVOICE_DATE", TypeCode::Long},
    {"INV:SUB_TOTAL", TypeCode::Long},
    {"INV:TAX_RATE", TypeCode::Decimal, 3, 2},
    {"INV:TAX_AMOUNT", TypeCode::Long},
    {"INV:COMMENT", TypeCode::String, 40},
    {"INV:STATUS", TypeCode::String, 1},
    {"INV:PAYMENT", TypeCode::String, 10},
}};

inline constexpr std::array<FieldDecl, 6> ITM_FIELDS{{
    {"ITM:INVOICE_NO", TypeCode::Long},
    {"ITM:ITEM_NO", TypeCode::Long},
    {"ITM:QUANTITY", TypeCode::Short},
    {"ITM:DISCOUNT", TypeCode::Decimal, 2, 2},
    {"ITM:SOLD_FOR", TypeCode::Long},
    {"ITM:EXTENDED", TypeCode::Decimal, 5, 2},
}};

inline constexpr std::array<FieldDecl, 6> IVY_FIELDS{{
    {"IVY:ITEM_NO", TypeCode::Long},
    {"IVY:DESCRIPTION", TypeCode::String, 20},
    {"IVY:COST", TypeCode::Decimal, 5, 2},
    {"IVY:MARK_UP", TypeCode::Short},
    {"IVY:SELL_PRICE", TypeCode::Decimal, 5, 2},
    {"IVY:ONHAND", TypeCode::Decimal, 3, 0},
}};

inline constexpr std::array<FieldDecl, 3> FLAG_ITEMS_FIELDS{{
    {"FGI:FGH_SYS_ID", TypeCode::Long},
    {"_Long", TypeCode::Long},
    {"_Date", TypeCode::Long},
}};

inline constexpr std::array<FieldDecl, 2> TAG_QUEUE_FIELDS{{
    {"_Long", TypeCode::Long},
    {"_Date", TypeCode::Long},
}};

inline constexpr std::array<FieldDecl, 3> MESSAGE_LINES_FIELDS{{
    {"MESSAGE_LINE1", TypeCode::String, 45},
    {"MESSAGE_LINE2", TypeCode::String, 45},
    {"MESSAGE_LINE3", TypeCode::String, 45},
}};

static_assert(sizeof(CusRecord) == 170 && declaration::total_size(CUS_FIELDS) == sizeof(CusRecord));
static_assert(sizeof(FlagHeaderRecord) == 58 &&
              declaration::total_size(FLAG_HEADER_FIELDS) == sizeof(FlagHeaderRecord));
static_assert(sizeof(InvRecord) == 74 && declaration::total_size(INV_FIELDS) == sizeof(InvRecord));
static_assert(sizeof(ItmRecord) == 21 && declaration::total_size(ITM_FIELDS) == sizeof(ItmRecord));
static_assert(sizeof(IvyRecord) == 39 && declaration::total_size(IVY_FIELDS) == sizeof(IvyRecord));
static_assert(sizeof(FlagItemsRecord) == 12 &&
              declaration::total_size(FLAG_ITEMS_FIELDS) == sizeof(FlagItemsRecord));
static_assert(sizeof(TagQueueEntry) == 8 && declaration::total_size(TAG_QUEUE_FIELDS) == sizeof(TagQueueEntry));
static_assert(sizeof(MessageLines) == 135 &&
              declaration::total_size(MESSAGE_LINES_FIELDS) == sizeof(MessageLines));

// Type descriptors, to hand to CLEAR, the engine and the queue operations.
namespace decl {

inline constexpr auto CUS = group_declaration<CUS_FIELDS>();
inline constexpr auto FLAG_HEADER = group_declaration<FLAG_HEADER_FIELDS>();
inline constexpr auto INV = group_declaration<INV_FIELDS>();
inline constexpr auto ITM = group_declaration<ITM_FIELDS>();
inline constexpr auto IVY = group_declaration<IVY_FIELDS>();
inline constexpr auto FLAG_ITEMS = group_declaration<FLAG_ITEMS_FIELDS>();
inline constexpr auto TAG_QUEUE_ENTRY = group_declaration<TAG_QUEUE_FIELDS>();
inline constexpr auto MESSAGE_LINES = group_declaration<MESSAGE_LINES_FIELDS>();

// The fields that auto-numbering sets to their highest value, each alone.
inline constexpr auto CUS_CUSTOMER_NO =
    member_declaration<CUS_FIELDS, declaration::field_number(CUS_FIELDS, "CUS:CUSTOMER_NO")>();
inline constexpr auto FGH_SYS_ID =
    member_declaration<FLAG_HEADER_FIELDS, declaration::field_number(FLAG_HEADER_FIELDS, "FGH:SYS_ID")>();
inline constexpr auto INV_INVOICE_NO =
    member_declaration<INV_FIELDS, declaration::field_number(INV_FIELDS, "INV:INVOICE_NO")>();
inline constexpr auto IVY_ITEM_NO =
    member_declaration<IVY_FIELDS, declaration::field_number(IVY_FIELDS, "IVY:ITEM_NO")>();

// Globals.
inline constexpr auto CURRENT_PROCEDURE = type_declaration<TypeCode::String, 20>();
inline constexpr auto SELECT_MODE = type_declaration<TypeCode::Byte>();
inline constexpr auto FORM_COMPLETED = type_declaration<TypeCode::Byte>();
inline constexpr auto FLAG_ACTION = type_declaration<TypeCode::Byte>();
inline constexpr auto LIST_ROW = type_declaration<TypeCode::Byte>();
inline constexpr auto LIST_ROWS = type_declaration<TypeCode::Byte>();
inline constexpr auto LIST_COL = type_declaration<TypeCode::Byte>();
inline constexpr auto LIST_CHOICE = type_declaration<TypeCode::Byte>();
inline constexpr auto SHOW_LABEL = type_declaration<TypeCode::String, 16>();
inline constexpr auto TAG_MARK = type_declaration<TypeCode::String, 1>();
inline constexpr auto CURRENT_SET = type_declaration<TypeCode::Long>();
inline constexpr auto CURRENT_USE_FILE = type_declaration<TypeCode::String, 20>();
inline constexpr auto INVOICE_SUBTOTAL = type_declaration<TypeCode::Long>();
inline constexpr auto PROCESS_SPINNER = type_declaration<TypeCode::String, 1>();

}  // namespace decl
}  // namespace tolveca
