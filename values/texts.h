// Text comparison and case conversion, with the tables the runtime switches set at start-up.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolveca {

// Compares two texts: −1, 0 or 1. Trailing blanks and NULs are ignored; without a collating
// sequence the bytes compare as unsigned numbers, with one the collation ranks (digraphs expanded);
// when the compared characters are equal the shorter text is the smaller.
int compare_texts(std::string_view a, std::string_view b);

// The same after lower-case letters are replaced by their upper-case partners.
int compare_texts_case_blind(std::string_view a, std::string_view b);

// The text as compare_texts orders it: trailing blanks and NULs removed and, when a collating
// sequence is set, each character replaced by its rank (a digraph by the ranks of its two
// characters). Comparing two keys byte by byte, shorter first, gives compare_texts.
std::string collation_key(std::string_view text);

uint8_t collation_rank(uint8_t c);
bool collating_sequence_set();
uint8_t to_upper(uint8_t c);
// to_upper of each of n bytes, in one pass (in and out may be the same).
void upper_bytes(const uint8_t* in, size_t n, uint8_t* out);
uint8_t to_lower(uint8_t c);
std::string upper_text(std::string_view text);
// The other-case partner of a character (0 when it has none) and its upper-case flag.
uint8_t other_case(uint8_t c);
bool is_upper_case(uint8_t c);

// Table set-up from the runtime switches (once, at start-up).
// Upper-case letters and their lower-case partners in matching order; empty or unequal items bring
// back the defaults A-Z / a-z.
void set_case_pairs(std::string_view upper, std::string_view lower);
// A collating sequence of exactly 222 characters (codes 32-126 and 128-254 in sort order). Any other
// length leaves byte order in force and returns false.
bool set_collating_sequence(std::string_view sequence);
// Up to 16 digraphs, each cut to 3 characters: a character and the two it sorts as. Items shorter than
// 3 characters are ignored. Used only while a collating sequence is set.
void set_digraphs(const std::vector<std::string>& items);
// Default tables: byte order, no digraphs, A-Z / a-z.
void reset_text_tables();

}  // namespace tolveca
