// The customer update form's layout, written with the builder, and the variables it binds.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "screen/builder.h"
#include "screen/structure.h"

namespace tolveca::test {

// Holds the variables of a customer form and lays the form out on them. The entry table pairs each
// row's prompt, picture and expected type with a function that binds one variable, and the builder
// function walks that table between drawing the frame and adding the buttons. Order of calls sets
// the field numbers: the message is 1, the eleven table rows are 2 to 12, and the two buttons are
// 13 and 14. Text is blank-padded to its full width with no terminating zero, so it must be read
// by length.
struct CustomerVariables {
  char message[30];
  char first[15], last[20], name[31], address1[31], address2[31], city[22], state[2];
  int32_t zip = 0;
  int16_t zip_plus = 0, area_code = 0;
  int32_t phone = 0;
  CustomerVariables() {
    std::memset(message, ' ', sizeof message);
    std::memset(first, ' ', sizeof first);
    std::memset(last, ' ', sizeof last);
    std::memset(name, ' ', sizeof name);
    std::memset(address1, ' ', sizeof address1);
    std::memset(address2, ' ', sizeof address2);
    std::memset(city, ' ', sizeof city);
    std::memset(state, ' ', sizeof state);
  }
  // In the order of the form's variable references.
  std::vector<void*> addresses() {
    // These point into this object, so they hold only while it lives, and a copy needs its own
    // call. A new variable must take the place here that its use call has in the builder.
    return {message, first, last, name, address1, address2, city, state, &zip, &zip_plus, &area_code, &phone};
  }
};

struct EntrySpec {
  int row, col;
  const char* prompt;
  int prompt_col;
  const char* picture;
  TypeInfo type;  // what the field must state for its variable
  // A plain function pointer suffices because the lambdas capture nothing; each names its own
  // member, so arrays of different lengths and integers fit one table.
  ScreenBuilder& (*use)(ScreenBuilder&, CustomerVariables&);
};

inline const std::vector<EntrySpec>& customer_entries() {
  // Picture, type and member must agree in each row. Five zip digits reach 99999, past the 32767
  // of a 16-bit integer, hence Long; four digits reach 9999 and fit Short.
  static const std::vector<EntrySpec> entries = {
      {5, 36, "First Name:", 24, "s15", string_type(15),
       [](ScreenBuilder& b, CustomerVariables& v) -> ScreenBuilder& { return b.use(v.first); }},
      {6, 36, "Last Name", 26, "s20", string_type(20),
       [](ScreenBuilder& b, CustomerVariables& v) -> ScreenBuilder& { return b.use(v.last); }},
      {7, 36, "Company/Full Name:", 17, "s31", string_type(31),
       [](ScreenBuilder& b, CustomerVariables& v) -> ScreenBuilder& { return b.use(v.name); }},
      {8, 36, "Address:", 27, "s31", string_type(31),
       [](ScreenBuilder& b, CustomerVariables& v) -> ScreenBuilder& { return b.use(v.address1); }},
      {9, 36, "Additional:", 24, "s31", string_type(31),
       [](ScreenBuilder& b, CustomerVariables& v) -> ScreenBuilder& { return b.use(v.address2); }},
      {10, 36, "City", 31, "s22", string_type(22),
       [](ScreenBuilder& b, CustomerVariables& v) -> ScreenBuilder& { return b.use(v.city); }},
      {11, 36, "State", 30, "s2", string_type(2),
       [](ScreenBuilder& b, CustomerVariables& v) -> ScreenBuilder& { return b.use(v.state); }},
      {12, 36, "Zip", 32, "P#####P", scalar(TypeCode::Long),
       [](ScreenBuilder& b, CustomerVariables& v) -> ScreenBuilder& { return b.use(v.zip); }},
      {13, 36, "Zip Plus:", 26, "p####p", scalar(TypeCode::Short),
       [](ScreenBuilder& b, CustomerVariables& v) -> ScreenBuilder& { return b.use(v.zip_plus); }},
      {14, 36, "Area Code", 26, "P(###)PB", scalar(TypeCode::Short),
       [](ScreenBuilder& b, CustomerVariables& v) -> ScreenBuilder& { return b.use(v.area_code); }},
      {15, 36, "Phone No:", 26, "P###-####P", scalar(TypeCode::Long),
       [](ScreenBuilder& b, CustomerVariables& v) -> ScreenBuilder& { return b.use(v.phone); }},
  };
  return entries;
}

// 19 x 76, centred, shadow, effect 98, field by field, colour 112, framed in block characters; its
// twelve variable references on `v`.
inline ScreenBuilder customer_form_builder(CustomerVariables& v) {
  ScreenBuilder b;
  b.screen(19, 76).centre().shadow().effect(0x98).field_mode().colour(112);
  b.at(1, 1).string(std::string(76, char(219))).colour(113);
  // The two side blocks up to end() repeat 17 times, one row down each time, filling rows 2 to 18
  // between the top and bottom edges.
  b.at(2, 1).repeat(17, 1);
  b.at(2, 1).string(std::string(1, char(219))).colour(113);
  b.at(2, 76).string(std::string(1, char(219))).colour(113);
  b.end();
  b.at(19, 1).string(std::string(1, char(219)) + std::string(74, char(220)) + std::string(1, char(219))).colour(113);
  b.at(3, 24).entry("s30", kFieldSkip).colour(8).colour(9).colour(38).use(v.message);
  for (const EntrySpec& e : customer_entries()) {
    b.at(uint8_t(e.row), uint8_t(e.prompt_col)).prompt(e.prompt).colour(4).colour(5).colour(40).colour(6).colour(7);
    e.use(b.at(uint8_t(e.row), uint8_t(e.col)).entry(e.picture, kFieldInsert).colour(8).colour(9).colour(38), v);
  }
  // The flag makes OK check for blank required entries; none here is required, so it completes at
  // once.
  b.at(17, 22).button(" &Ok ", kFieldRequired).colour(17).colour(18).colour(39).colour(19).colour(20);
  // 256 is also the code of Esc, so Esc on either button presses Cancel.
  b.at(17, 42).button(" &Cancel ").colour(17).colour(18).colour(39).colour(19).colour(20).key(256);
  return b;
}

// The stored form alone.
inline std::vector<uint8_t> build_customer_form() {
  CustomerVariables v;
  return customer_form_builder(v).finish();
}

}  // namespace tolveca::test
