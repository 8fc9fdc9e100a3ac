// The builder that procedures use to write their window layouts. It emits exactly the stored form of
// screen/structure.h: the element stream with its placeholders and the packed string pool.
//
// Elements are appended in order; attribute methods apply to the element appended last and are
// refused when that element's kind does not take them. Misuse (an attribute the last element does not
// accept, a group left open, a text too long for the pool, a structure over 64 KiB) is a defect of the
// layout and stops the program as an invalid structure would.
//
//   ScreenBuilder b;
//   b.screen(19, 76).centre().shadow().effect(0x98).field_mode().colour(112);
//   b.at(3, 24).entry("s30", kFieldSkip).colour(8).colour(9).colour(38).use(string_type(30));
//   std::vector<uint8_t> stored = b.finish();
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "values/numbers.h"

namespace tolveca {

class ScreenBuilder {
 public:
  // --- header and window options
  ScreenBuilder& screen(uint8_t height, uint8_t width);
  ScreenBuilder& size(uint8_t height, uint8_t width);         // 80
  ScreenBuilder& position(uint8_t top, uint8_t left);         // 81 (AT)
  ScreenBuilder& position_from(TypeCode row_type, TypeCode col_type);  // 87: two variable references
  ScreenBuilder& name(std::string_view text);                 // 85 (window and fields)
  ScreenBuilder& alert(uint16_t first, uint16_t last);        // 89 (window, fields, numbered strings)
  ScreenBuilder& colour(uint8_t index);                       // 8A (any kind that takes it)
  ScreenBuilder& transparent();                               // 86 (window; keep attribute elsewhere)
  ScreenBuilder& keep() { return transparent(); }
  ScreenBuilder& effect(uint8_t code);                        // 94, 96, 97, 98
  ScreenBuilder& text_mode25();                               // 79
  ScreenBuilder& centre();                                    // A0
  ScreenBuilder& shadow();                                    // A1 (window shadow, raised BUTTON)
  ScreenBuilder& raised() { return shadow(); }
  ScreenBuilder& field_mode();                                // A9
  ScreenBuilder& stretch(uint8_t row);                        // B0

  // --- positions
  ScreenBuilder& row(uint8_t r);
  ScreenBuilder& col(uint8_t c);
  ScreenBuilder& at(uint8_t r, uint8_t c) { return row(r).col(c); }

  // --- constants and groups
  ScreenBuilder& repeat(uint8_t down, uint8_t across);        // opens a group
  ScreenBuilder& step(uint8_t row_step, uint8_t col_step);    // 93
  ScreenBuilder& repeat_source(uint8_t count);                // 8B: a variable reference
  ScreenBuilder& repeat_queue(uint8_t entry_size);            // B3 after REPEAT: a variable reference
  ScreenBuilder& end();                                       // 00: closes the innermost group
  ScreenBuilder& paint(uint8_t rows, uint8_t cols);
  ScreenBuilder& string(std::string_view text);
  ScreenBuilder& numbered(uint8_t width, std::string_view text);  // empty text: no reference
  ScreenBuilder& prompt(std::string_view text);

  // --- fields
  ScreenBuilder& entry(std::string_view picture, uint16_t flags = 0);
  ScreenBuilder& menu(std::string_view picture, uint16_t flags = 0);
  ScreenBuilder& text_buffer(uint16_t length, uint16_t flags = 0);  // a variable reference
  ScreenBuilder& repeated_list(uint8_t rows, uint8_t cols, uint16_t flags = 0);
  ScreenBuilder& text(uint8_t rows, uint8_t cols, uint16_t flags = 0);
  ScreenBuilder& option(std::string_view picture, uint16_t flags = 0);
  ScreenBuilder& radio(std::string_view text, uint16_t flags = 0);
  ScreenBuilder& check(std::string_view text, uint16_t flags = 0);
  ScreenBuilder& button(std::string_view text, uint16_t flags = 0);
  ScreenBuilder& list(uint8_t rows, uint8_t cols, uint16_t flags = 0);
  ScreenBuilder& region(uint8_t rows, uint8_t cols, uint16_t flags = 0);

  // --- field attributes
  ScreenBuilder& use(TypeInfo type, bool flag = false);       // 83: the field's variable
  ScreenBuilder& queue(uint16_t entry_size);                  // B4: a variable reference
  ScreenBuilder& key(uint16_t code);                          // B9
  ScreenBuilder& fixed_entries(uint8_t n);                    // A2
  ScreenBuilder& list_queue(uint16_t first_column, uint8_t width);  // B5: a variable reference
  ScreenBuilder& list_word(uint16_t word);                    // B6
  ScreenBuilder& list_short_rows();                           // B7
  ScreenBuilder& list_narrow();                               // B8
  ScreenBuilder& word84(uint16_t word);
  ScreenBuilder& word91(uint16_t word);

  // Closes the structure with 00 and returns the stored form.
  std::vector<uint8_t> finish();

  // Variable references emitted so far, in the order bind fills them.
  int variable_references() const { return variables_; }

 private:
  ScreenBuilder& begin_element(uint8_t code);
  ScreenBuilder& attr(uint8_t code);
  void u8(uint8_t v) { stream_.push_back(v); }
  void u16(uint16_t v);
  void string_ref(std::string_view text);
  void variable_ref();
  void null_ref();
  void fields_common(uint8_t code, uint16_t flags);

  std::vector<uint8_t> stream_;
  std::vector<std::string> strings_;
  std::vector<size_t> string_refs_, variable_refs_;
  uint8_t kind_ = 0;   // code of the element appended last
  bool header_ = false;
  int depth_ = 0;
  int variables_ = 0;
};

// The pool encoding of one string: its length byte and the run-length packed bytes.
std::vector<uint8_t> pack_pool_entry(std::string_view text);

}  // namespace tolveca
