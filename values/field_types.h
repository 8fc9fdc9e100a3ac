// Value types of record buffers: their byte layout is the stored layout of the field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tolveca {

// Implemented by the value services (values/values.h).
double decimal_value(const uint8_t* bytes, size_t size, int places);
void store_decimal(double value, uint8_t* bytes, size_t size, int places);
int compare_texts(std::string_view a, std::string_view b);

// STRING of N characters: blank-padded; assignment truncates or pads; comparison
// ignores trailing blanks (and NULs) and follows the collating sequence in force.
template <size_t N>
struct Str {
  char text[N];

  void assign(std::string_view s) {
    size_t n = s.size() < N ? s.size() : N;
    std::memcpy(text, s.data(), n);
    std::memset(text + n, ' ', N - n);
  }
  Str& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  std::string_view view() const { return std::string_view(text, N); }
  // The text without its trailing blanks.
  std::string trimmed() const {
    size_t n = N;
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
    return std::string(text, n);
  }
  friend bool operator==(const Str& a, std::string_view b) { return compare_texts(a.view(), b) == 0; }
  friend int compare(const Str& a, std::string_view b) { return compare_texts(a.view(), b); }
};

// DECIMAL of Size bytes with Places decimal places (packed, sign nibble first).
template <size_t Size, int Places>
struct Decimal {
  uint8_t bytes[Size];

  double value() const { return decimal_value(bytes, Size, Places); }
  void set(double v) { store_decimal(v, bytes, Size, Places); }
  Decimal& operator=(double v) {
    set(v);
    return *this;
  }
};

}  // namespace tolveca
