// The PC character set (code page 437) and its conversion to and from UTF-8.
//
// Characters are CP437 everywhere inside the system; only the terminal converts. Every one of the 256
// codes has a glyph (1 to 31 and 127 are the PC's picture characters), except 0, which shows as a blank.
#pragma once
#include <cstdint>
#include <string>

namespace tolveca::platform {

// Unicode code point of the glyph shown for a CP437 code (0 gives U+0020).
char32_t cp437_to_unicode(uint8_t ch);

// Appends the UTF-8 form of the glyph of `ch` to `out`.
void append_cp437_utf8(std::string& out, uint8_t ch);

// CP437 code of a typed code point: ASCII 32..126 as itself, the upper half (128..255) by its glyph
// (with a few look-alike spellings accepted, such as Greek small beta for sharp s). -1 when CP437 has
// no such character; control characters and the picture glyphs of 1..31 and 127 are not typed text.
int unicode_to_cp437(char32_t cp);

// A CP437 byte string as UTF-8.
std::string cp437_to_utf8(const std::string& text);

}  // namespace tolveca::platform
