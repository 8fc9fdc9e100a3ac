// The builder that procedures use to write their window layouts. It emits exactly the stored form of
// screen/structure.h: the element stream with its placeholders and the packed string pool.
//
// Elements are appended in order; attribute methods apply to the element appended last and are
// refused when that element's kind does not take them. Misuse (an attribute the last element does not
// accept, a group left open, a text too long for the pool, a structure over 64 KiB) is a defect of the
// layout and stops the program as an invalid structure would.
//
// Every element that refers to a variable takes the variable itself: the builder records its address
// with its type (values/value_type.h) in stream order, states that type in the stream, and build()
// binds exactly those variables and checks each against the element that refers to it
// (bind_checked in screen/structure.h). An array binds a field repeated by REPEAT, one element per copy.
//
//   Str<30> message;  int32_t zip;
//   ScreenBuilder b;
//   b.screen(19, 76).centre().shadow().effect(0x98).field_mode().colour(112);
//   b.at(3, 24).entry("s30", kFieldSkip).colour(8).colour(9).colour(38).use(message);
//   b.at(5, 36).entry("P#####P").use(zip);
//   b.at(6, 36).entry("n_6").use(CUS, &CusRecord::CUSTOMER_NO);  // a LONG member of a packed record
//   WindowHandle window = b.build();           // loaded and bound; closed and disposed when it goes
//   std::vector<uint8_t> stored = b.finish();  // the stored form alone
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/descriptors.h"
#include "screen/structure.h"
#include "screen/window_handle.h"
#include "values/numbers.h"
#include "values/value_type.h"

namespace tolveca {

// The shape of a bound variable: its element type and how many elements it has. A char array is one
// STRING; any other array is that many elements.
template <class T>
struct variable_shape {
  using element = T;
  static constexpr size_t count = 1;
};
template <class T, size_t N>
struct variable_shape<T[N]> {
  using element = typename variable_shape<T>::element;
  static constexpr size_t count = N * variable_shape<T>::count;
};
template <size_t N>
struct variable_shape<char[N]> {
  using element = char[N];
  static constexpr size_t count = 1;
};

class ScreenBuilder {
 public:
  // --- header and window options
  ScreenBuilder& screen(uint8_t height, uint8_t width);
  ScreenBuilder& size(uint8_t height, uint8_t width);         // 80
  ScreenBuilder& position(uint8_t top, uint8_t left);         // 81 (AT)
  template <class R, class C>
  ScreenBuilder& position_from(R& row, C& col) {                // 87: top row and left column variables
    static_assert(variable_shape<R>::count == 1 && variable_shape<C>::count == 1, "a position is one number");
    BoundVariable r = value_of(row), c = value_of(col);
    attr(::tolveca::option::kAtVariables);
    variable_ref(r);
    u8(static_cast<uint8_t>(r.type.code));
    variable_ref(c);
    u8(static_cast<uint8_t>(c.type.code));
    return *this;
  }
  ScreenBuilder& name(std::string_view text);                 // 85 (window and fields)
  ScreenBuilder& alert(uint16_t first, uint16_t last);        // 89 (window, fields, numbered strings)
  ScreenBuilder& colour(uint8_t index);                       // 8A (any kind that takes it)
  ScreenBuilder& transparent();                               // 86 (window; keep attribute elsewhere)
  ScreenBuilder& keep() { return transparent(); }
  ScreenBuilder& effect(uint8_t code);                        // 94, 96, 97, 98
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
  template <class T>
  ScreenBuilder& repeat_source(T& source, uint8_t count) {    // 8B: kept with the REPEAT
    return repeat_source_ref({BoundVariable::kStorage, static_cast<void*>(&source), {}, sizeof(T)}, count);
  }
  ScreenBuilder& repeat_queue(QueueDescriptor& queue, uint8_t entry_size);  // B3 after REPEAT
  ScreenBuilder& end();                                       // 00: closes the innermost group
  ScreenBuilder& paint(uint8_t rows, uint8_t cols);
  ScreenBuilder& string(std::string_view text);
  ScreenBuilder& numbered(uint8_t width, std::string_view text);  // empty text: no reference
  ScreenBuilder& prompt(std::string_view text);

  // --- fields
  ScreenBuilder& entry(std::string_view picture, uint16_t flags = 0);
  template <class T>
  ScreenBuilder& text_buffer(T& variable, uint16_t length, uint16_t flags = 0) {  // 63
    return text_buffer_ref(value_of(variable), length, flags);
  }
  ScreenBuilder& text(uint8_t rows, uint8_t cols, uint16_t flags = 0);
  ScreenBuilder& option(std::string_view picture, uint16_t flags = 0);
  ScreenBuilder& check(std::string_view text, uint16_t flags = 0);
  ScreenBuilder& button(std::string_view text, uint16_t flags = 0);
  // A BUTTON whose label is a STRING variable, read whenever the button is drawn, so that a label set
  // after OPEN shows at the next DISPLAY.
  template <size_t N>
  ScreenBuilder& button_text(Str<N>& label, uint16_t flags = 0) {
    return button_ref(value_of(label), uint16_t(N), flags);
  }
  ScreenBuilder& list(uint8_t rows, uint8_t cols, uint16_t flags = 0);

  // --- field attributes
  // 83: the field's variable, its type deduced (values/value_type.h).
  template <class T>
  ScreenBuilder& use(T& variable, bool flag = false) {
    return use_ref(value_of(variable), flag);
  }
  // 83 on a member of a packed record (CUS, &CusRecord::CUSTOMER_NO): such a member cannot be bound
  // to a reference, so the builder takes the record and the member.
  template <class Record, class T>
  ScreenBuilder& use(Record& record, T Record::*member, bool flag = false) {
    static_assert(!std::is_const_v<Record>, "a field's variable must be writable");
    BoundVariable v = shape_of<T>();
    v.address = reinterpret_cast<unsigned char*>(&(record.*member));
    return use_ref(v, flag);
  }
  ScreenBuilder& key(uint16_t code);                          // B9
  ScreenBuilder& fixed_entries(uint8_t n);                    // A2
  ScreenBuilder& list_queue(QueueDescriptor& queue, uint16_t first_column, uint8_t width);  // B5
  ScreenBuilder& list_short_rows();                           // B7
  ScreenBuilder& list_narrow();                               // B8

  // Closes the structure with 00 and returns the stored form (the builder stays as it is).
  std::vector<uint8_t> finish();
  // The finished structure loaded, with exactly the recorded variables bound and checked
  // (bind_checked), owned by the handle returned (screen/window_handle.h).
  WindowHandle build();

  // Variable references emitted so far, in the order bind fills them.
  int variable_references() const { return variables_; }
  // The variables recorded so far, one per variable reference.
  const std::vector<BoundVariable>& variables() const { return bound_; }

 private:
  ScreenBuilder& begin_element(uint8_t code);
  ScreenBuilder& attr(uint8_t code);
  void u8(uint8_t v) { stream_.push_back(v); }
  void u16(uint16_t v);
  void string_ref(std::string_view text);
  void variable_ref(const BoundVariable& v);
  ScreenBuilder& use_ref(const BoundVariable& v, bool flag);
  ScreenBuilder& text_buffer_ref(const BoundVariable& v, uint16_t length, uint16_t flags);
  ScreenBuilder& button_ref(const BoundVariable& v, uint16_t length, uint16_t flags);
  ScreenBuilder& repeat_source_ref(const BoundVariable& v, uint8_t count);

  template <class T>
  static BoundVariable shape_of() {
    using E = typename variable_shape<T>::element;
    static_assert(is_value_type_v<E>, "no value type of the system for this variable");
    return {BoundVariable::kValue, nullptr, type_of<E>(), sizeof(T)};
  }
  template <class T>
  static BoundVariable value_of(T& variable) {
    static_assert(!std::is_const_v<T>, "a field's variable must be writable");
    BoundVariable v = shape_of<T>();
    v.address = static_cast<void*>(&variable);
    return v;
  }
  void null_ref();
  void fields_common(uint8_t code, uint16_t flags);

  std::vector<uint8_t> stream_;
  std::vector<std::string> strings_;
  std::vector<size_t> string_refs_, variable_refs_;
  std::vector<BoundVariable> bound_;  // one per entry of variable_refs_
  uint8_t kind_ = 0;   // code of the element appended last
  bool header_ = false;
  int depth_ = 0;
  int variables_ = 0;
};

// The pool encoding of one string: its length byte and the run-length packed bytes.
std::vector<uint8_t> pack_pool_entry(std::string_view text);

}  // namespace tolveca
