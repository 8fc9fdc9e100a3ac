/*
 * Orders texts and converts their case through one process-wide set of tables, built with defaults
 * on first use. Comparisons trim both texts, then compare raw bytes, or streams of ranks once a
 * collating sequence is set; collation keys take the same two paths, so both give one order. The
 * setters rewrite the shared tables in place without a lock, so they must run before other threads
 * read them. A key built before such a change can't be compared with one built after it.
 */
#include "values/texts.h"

#include <cstring>

#include "values/field_types.h"

namespace tolveca {
namespace {

struct Digraph {
  uint8_t c, first, second;
};

// In `other`, 0 means that a character has no partner; `upper` tells which way a pair converts.
struct TextTables {
  uint8_t rank[256];
  uint8_t other[256];
  bool upper[256];
  uint8_t upper_of[256];  // to_upper of every byte, kept with `other` and `upper`
  bool sequence = false;
  Digraph digraphs[16];
  int digraph_count = 0;
  int8_t digraph_of[256];  // index into digraphs, or -1
};

// Must run after every change to `other` or `upper`: upper_bytes reads just this table, while
// to_upper works from the other two.
void fill_upper_of(TextTables& t) {
  for (int c = 0; c < 256; ++c) t.upper_of[c] = t.other[c] != 0 && !t.upper[c] ? t.other[c] : uint8_t(c);
}

void default_case(TextTables& t) {
  std::memset(t.other, 0, sizeof t.other);
  std::memset(t.upper, 0, sizeof t.upper);
  for (int c = 'A'; c <= 'Z'; ++c) {
    t.other[c] = uint8_t(c + 32);
    t.other[c + 32] = uint8_t(c);
    t.upper[c] = true;
  }
  fill_upper_of(t);
}

void default_tables(TextTables& t) {
  for (int c = 0; c < 256; ++c) t.rank[c] = uint8_t(c);
  t.sequence = false;
  t.digraph_count = 0;
  // Filling with -1 sets each byte to 0xFF, which an int8_t reads as -1, so no character has a
  // digraph.
  std::memset(t.digraph_of, -1, sizeof t.digraph_of);
  default_case(t);
}

TextTables& tables() {
  static TextTables t = [] {
    TextTables x;
    default_tables(x);
    return x;
  }();
  return t;
}

// Removes blanks and NULs in any mixture; the result still points into the caller's characters.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// The ranks of a text one at a time, a digraph giving the ranks of its two characters.
class RankStream {
 public:
  RankStream(std::string_view s, const TextTables& t) : s_(s), t_(t) {}
  bool next(uint8_t* rank) {
    if (pending_ >= 0) {
      *rank = uint8_t(pending_);
      pending_ = -1;
      return true;
    }
    if (i_ >= s_.size()) return false;
    uint8_t c = static_cast<uint8_t>(s_[i_++]);
    int d = t_.digraph_of[c];
    // The first rank goes out now and the second waits in pending_ for the next call. A character
    // set to sort as "ae" gives the rank of 'a', then that of 'e'; neither is expanded again.
    if (d >= 0) {
      *rank = t_.rank[t_.digraphs[d].first];
      pending_ = t_.rank[t_.digraphs[d].second];
    } else {
      *rank = t_.rank[c];
    }
    return true;
  }

 private:
  std::string_view s_;
  const TextTables& t_;
  size_t i_ = 0;
  // An int, so that -1 (nothing waiting) stays distinct from the ranks 0 to 255.
  int pending_ = -1;
};

int compare_trimmed(std::string_view a, std::string_view b) {
  const TextTables& t = tables();
  if (!t.sequence) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    // An empty view may hold a null pointer, which memcmp must not get even for zero bytes.
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;  // memcmp compares unsigned bytes
    if (c != 0) return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }
  RankStream x(a, t), y(b, t);
  for (;;) {
    uint8_t ra = 0, rb = 0;
    bool ha = x.next(&ra), hb = y.next(&rb);
    // Length counts in ranks here, not bytes: a digraph character is two long.
    if (!ha || !hb) return ha ? 1 : hb ? -1 : 0;
    if (ra != rb) return ra < rb ? -1 : 1;
  }
}

}  // namespace

int compare_texts(std::string_view a, std::string_view b) { return compare_trimmed(trim(a), trim(b)); }

int compare_texts_case_blind(std::string_view a, std::string_view b) {
  // Digraphs are looked up after the conversion, so the upper-case partner's entry applies. The
  // temporary strings live until the comparison returns.
  return compare_trimmed(upper_text(trim(a)), upper_text(trim(b)));
}

std::string collation_key(std::string_view text) {
  text = trim(text);
  const TextTables& t = tables();
  if (!t.sequence) return std::string(text);
  std::string key;
  // Just a first guess: with digraphs the key can grow to twice the text's length.
  key.reserve(text.size());
  RankStream s(text, t);
  uint8_t r;
  while (s.next(&r)) key.push_back(static_cast<char>(r));
  return key;
}

uint8_t collation_rank(uint8_t c) { return tables().rank[c]; }
bool collating_sequence_set() { return tables().sequence; }
uint8_t other_case(uint8_t c) { return tables().other[c]; }
bool is_upper_case(uint8_t c) { return tables().upper[c]; }

uint8_t to_upper(uint8_t c) {
  const TextTables& t = tables();
  return t.other[c] != 0 && !t.upper[c] ? t.other[c] : c;
}

void upper_bytes(const uint8_t* in, size_t n, uint8_t* out) {
  const TextTables& t = tables();
  // Each byte is read before its own place is written, which lets `in` and `out` be the same
  // buffer.
  for (size_t i = 0; i < n; ++i) out[i] = t.upper_of[in[i]];
}

uint8_t to_lower(uint8_t c) {
  const TextTables& t = tables();
  return t.other[c] != 0 && t.upper[c] ? t.other[c] : c;
}

std::string upper_text(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(to_upper(static_cast<uint8_t>(c)));
  return s;
}

void set_case_pairs(std::string_view upper, std::string_view lower) {
  TextTables& t = tables();
  if (upper.empty() || upper.size() != lower.size()) {
    // Restores the case tables alone; ranks and digraphs stay as set.
    default_case(t);
    return;
  }
  std::memset(t.other, 0, sizeof t.other);
  std::memset(t.upper, 0, sizeof t.upper);
  for (size_t i = 0; i < upper.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(upper[i]);
    if (c < 32) continue;
    // An upper-case letter listed twice keeps its last partner here, yet each of its lower-case
    // partners still converts to it.
    t.other[c] = static_cast<uint8_t>(lower[i]);
    t.upper[c] = true;
  }
  for (size_t i = 0; i < lower.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(lower[i]);
    if (c < 32) continue;
    t.other[c] = static_cast<uint8_t>(upper[i]);
  }
  fill_upper_of(t);
}

bool set_collating_sequence(std::string_view sequence) {
  // Returns before any table is touched, so a refused sequence leaves the current order as it was.
  if (sequence.size() != 222) return false;
  TextTables& t = tables();
  // The n-th place of the order takes the n-th of the codes 32-126, 128-254 as its rank, so that the
  // codes outside the sequence (0-31, 127, 255) keep their own values and places.
  uint8_t slot[222];
  int n = 0;
  // 95 codes from 32 to 126 and 127 from 128 to 254 fill the 222 slots: slot[94] is 126 and
  // slot[95] is 128.
  for (int c = 32; c <= 254; ++c)
    if (c != 127) slot[n++] = uint8_t(c);
  bool placed[256] = {};
  // Starting from byte values drops an earlier sequence and gives a character the new one omits
  // its own code as rank.
  for (int c = 0; c < 256; ++c) t.rank[c] = uint8_t(c);
  for (size_t i = 0; i < sequence.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(sequence[i]);
    // A skipped character still uses up its place: a sequence starting "aab" ranks 'a' 32 and 'b'
    // 34.
    if (c < 32 || c == 127 || c == 255 || placed[c]) continue;  // a repeated character keeps its first place
    placed[c] = true;
    t.rank[c] = slot[i];
  }
  t.sequence = true;
  return true;
}

void set_digraphs(const std::vector<std::string>& items) {
  TextTables& t = tables();
  t.digraph_count = 0;
  std::memset(t.digraph_of, -1, sizeof t.digraph_of);
  for (const std::string& item : items) {
    // Keeps the index within digraphs[16]; reading stops here even if a later item repeats a
    // stored character.
    if (t.digraph_count == 16) break;
    if (item.size() < 3) continue;
    Digraph d{static_cast<uint8_t>(item[0]), static_cast<uint8_t>(item[1]), static_cast<uint8_t>(item[2])};
    if (t.digraph_of[d.c] >= 0) {
      t.digraphs[t.digraph_of[d.c]] = d;  // a later item for the same character replaces the earlier
      continue;
    }
    t.digraph_of[d.c] = int8_t(t.digraph_count);
    t.digraphs[t.digraph_count++] = d;
  }
}

void reset_text_tables() { default_tables(tables()); }

}  // namespace tolveca
