// The screen attribute table: 256 entries of one byte; entry n is the text attribute (high nibble
// background, low nibble foreground) shown wherever a window asks for colour n. It is the identity
// until a style file is applied.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace tolveca {

uint8_t colour_attribute(uint8_t index);
void set_colour_attribute(uint8_t index, uint8_t attribute);
// Every entry n back to n.
void reset_colour_table();

// The whole table, as a window that changes it saves it to put it back.
using ColourTable = std::array<uint8_t, 256>;
ColourTable colour_table();
void set_colour_table(const ColourTable& table);

// Applies the lines of a style file to the table. Leading blanks are skipped; an empty line or one
// starting with "!", "*", CR or LF is a comment; any other line is "n,m" or "n,m,k": entry n gets m,
// or k on a monochrome display when k is given; n above 255 is ignored. Reading stops at the first
// line without a comma. Lines are cut to 255 characters. Returns the number of entries set.
int apply_style_text(std::string_view text, bool monochrome);

}  // namespace tolveca
