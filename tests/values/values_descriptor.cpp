// Type descriptors: walking, member lists, CLEAR and malformed streams.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "values/values.h"

namespace tolveca {
namespace {

using Bytes = std::vector<uint8_t>;

// Comparing as text makes a failed check print the bytes readably. Each byte takes two digits, a
// blank and the NUL, which fills the four-byte buffer.
std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02X ", x);
    s += buf;
  }
  return s;
}

// Descriptor builders, written from the stored format.
Bytes scalar_d(TypeCode c) { return {uint8_t(c)}; }
Bytes decimal_d(TypeCode c, uint8_t size, uint8_t places) { return {uint8_t(c), size, places}; }
// The length is stored low byte first, and the final 0 ends an empty string that belongs to the
// descriptor; without it the descriptor is refused.
Bytes text_d(TypeCode c, uint16_t length) { return {uint8_t(c), uint8_t(length), uint8_t(length >> 8), 0}; }
// The element's whole descriptor follows the count, so an element can itself be a group or another
// dimension.
Bytes dim_d(uint16_t count, const Bytes& element) {
  Bytes b = {uint8_t(TypeCode::Dimension), uint8_t(count), uint8_t(count >> 8)};
  b.insert(b.end(), element.begin(), element.end());
  return b;
}
// The offset counts from the start of the enclosing group, not of the record: X has offset 0 in G,
// G has offset 4, and so the walk reports X at 4.
struct Member {
  uint16_t offset;
  std::string name;
  Bytes type;
};
// Each member is a marker, a two-byte offset with the low byte first, a NUL-ended name and the
// member's own descriptor. A 0 where the next marker would stand ends the group.
Bytes group_d(const std::vector<Member>& members) {
  Bytes b = {uint8_t(TypeCode::Group)};
  for (const Member& m : members) {
    b.push_back(kGroupMemberMarker);
    b.push_back(uint8_t(m.offset));
    b.push_back(uint8_t(m.offset >> 8));
    b.insert(b.end(), m.name.begin(), m.name.end());
    b.push_back(0);
    b.insert(b.end(), m.type.begin(), m.type.end());
  }
  b.push_back(0);
  return b;
}

// The 0xAA fill makes a byte that clear leaves alone show up in the comparison, since no expected
// value contains it.
Bytes cleared(const Bytes& descriptor, size_t size, int fill) {
  Bytes v(size, 0xAA);
  EXPECT_TRUE(clear(v.data(), descriptor, fill));
  return v;
}

// Only the sign of the fill counts: 7 must act like 1, and -300 like -1. Unsigned types have 0 as
// their low value. DECIMAL keeps its sign in the first half-byte (8 is minus), PIDecimal in the
// last (F plus, D minus). A high CSTRING keeps its closing NUL, and a PSTRING gets length 3 in
// both extremes.
TEST(ValuesClear, FillTableOfEveryType) {
  const Bytes real_high = {0xE3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x7F};
  const Bytes real_low = {0xE3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF};
  struct Case {
    Bytes descriptor;
    Bytes zero, high, low;
  } cases[] = {
      {scalar_d(TypeCode::Byte), {0}, {0xFF}, {0}},
      {scalar_d(TypeCode::UShort), {0, 0}, {0xFF, 0xFF}, {0, 0}},
      {scalar_d(TypeCode::ULong), {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
      {scalar_d(TypeCode::Date), {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
      {scalar_d(TypeCode::Time), {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
      {scalar_d(TypeCode::Short), {0, 0}, {0xFF, 0x7F}, {0x00, 0x80}},
      {scalar_d(TypeCode::Long), {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0x7F}, {0x00, 0x00, 0x00, 0x80}},
      {scalar_d(TypeCode::Float), {0, 0, 0, 0}, {0xFF, 0xFF, 0x7F, 0x7F}, {0xFF, 0xFF, 0x7F, 0xFF}},
      {scalar_d(TypeCode::Real), Bytes(8, 0), real_high, real_low},
      {decimal_d(TypeCode::Decimal, 3, 0), {0, 0, 0}, {0x09, 0x99, 0x99}, {0x89, 0x99, 0x99}},
      {decimal_d(TypeCode::PIDecimal, 3, 2), {0x00, 0x00, 0x0F}, {0x99, 0x99, 0x9F}, {0x99, 0x99, 0x9D}},
      {scalar_d(TypeCode::BFloat4), {0, 0, 0, 0}, {0xFF, 0xFF, 0x7F, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {scalar_d(TypeCode::BFloat8), Bytes(8, 0), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF}, Bytes(8, 0xFF)},
      {text_d(TypeCode::String, 4), {' ', ' ', ' ', ' '}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
      {text_d(TypeCode::CString, 4), {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0x00}, {0, 0, 0, 0}},
      {text_d(TypeCode::PString, 4), {0, 0, 0, 0}, {0x03, 0xFF, 0xFF, 0xFF}, {0x03, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    size_t size = c.zero.size();
    EXPECT_EQ(hex(cleared(c.descriptor, size, 0)), hex(c.zero)) << hex(c.descriptor);
    EXPECT_EQ(hex(cleared(c.descriptor, size, 1)), hex(c.high)) << hex(c.descriptor);
    EXPECT_EQ(hex(cleared(c.descriptor, size, 7)), hex(c.high)) << hex(c.descriptor);
    EXPECT_EQ(hex(cleared(c.descriptor, size, -1)), hex(c.low)) << hex(c.descriptor);
    EXPECT_EQ(hex(cleared(c.descriptor, size, -300)), hex(c.low)) << hex(c.descriptor);
  }
  // The extremes read back as the numbers they stand for.
  Bytes f = cleared(scalar_d(TypeCode::Float), 4, 1);
  // The float literal is widened to double because read_number returns the stored float as a
  // double; the comparison is exact.
  EXPECT_EQ(read_number(f.data(), scalar(TypeCode::Float)), double(3.40282347E+38f));
  Bytes r = cleared(scalar_d(TypeCode::Real), 8, -1);
  EXPECT_EQ(read_number(r.data(), scalar(TypeCode::Real)), -1.7976931348623101E+308);
  Bytes d = cleared(decimal_d(TypeCode::Decimal, 3, 0), 3, -1);
  // Three bytes hold six half-bytes, one for the sign and five for digits, hence 89 99 99 is
  // -99999.
  EXPECT_EQ(decimal_value(d.data(), 3, 0), -99999);
}

// { A LONG; G GROUP { X SHORT; S STRING 3 }; D DECIMAL(2,2) DIM(3) }: 4 + 5 + 6 bytes.
Bytes nested_record() {
  return group_d({{0, "A", scalar_d(TypeCode::Long)},
                  {4, "G", group_d({{0, "X", scalar_d(TypeCode::Short)}, {2, "S", text_d(TypeCode::String, 3)}})},
                  {9, "D", dim_d(3, decimal_d(TypeCode::Decimal, 2, 2))}});
}

// list_items flattens the record to its scalars: G itself does not appear, offsets are absolute,
// and D appears once per element, at 9, 11 and 13, under the same name. group_members instead
// stays on one level.
TEST(ValuesDescriptor, WalksGroupsAndDimensions) {
  Bytes d = nested_record();
  size_t size = 0, length = 0;
  ASSERT_TRUE(measure_descriptor(d, &size, &length));
  EXPECT_EQ(size, 15u);
  // size counts the bytes of the value described, length the bytes the descriptor itself takes up.
  EXPECT_EQ(length, d.size());
  std::vector<DescribedItem> items;
  ASSERT_TRUE(list_items(d, &items));
  struct Want {
    size_t offset;
    TypeCode code;
    uint16_t size;
    const char* name;
  } want[] = {{0, TypeCode::Long, 4, "A"},     {4, TypeCode::Short, 2, "X"},   {6, TypeCode::String, 3, "S"},
              {9, TypeCode::Decimal, 2, "D"}, {11, TypeCode::Decimal, 2, "D"}, {13, TypeCode::Decimal, 2, "D"}};
  ASSERT_EQ(items.size(), std::size(want));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].offset, want[i].offset) << i;
    EXPECT_EQ(items[i].type.code, want[i].code) << i;
    EXPECT_EQ(items[i].type.size, want[i].size) << i;
    EXPECT_EQ(items[i].name, want[i].name) << i;
  }
  EXPECT_EQ(items[3].type.places, 2);

  // In order: the largest LONG, the largest SHORT, three 0xFF characters, and three times 09 99,
  // the largest two-byte DECIMAL with three digits.
  EXPECT_EQ(hex(cleared(d, 15, 1)),
            hex({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x09, 0x99, 0x09, 0x99, 0x09, 0x99}));
  EXPECT_EQ(hex(cleared(d, 15, 0)), hex({0, 0, 0, 0, 0, 0, ' ', ' ', ' ', 0, 0, 0, 0, 0, 0}));

  std::vector<GroupMember> members;
  // Only direct members are returned, so there are three where list_items found six. G's size is 2
  // + 3, and D's covers the whole array, 3 * 2.
  ASSERT_TRUE(group_members(d, &members));
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[1].name, "G");
  EXPECT_EQ(members[1].offset, 4u);
  EXPECT_EQ(members[1].size, 5u);
  EXPECT_EQ(members[1].type.code, TypeCode::Group);
  EXPECT_EQ(members[2].type.code, TypeCode::Dimension);
  EXPECT_EQ(members[2].size, 6u);
  std::vector<GroupMember> inner;
  // A member's descriptor is complete in itself and can be passed back in to go one level down.
  ASSERT_TRUE(group_members(members[1].descriptor, &inner));
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[1].type.code, TypeCode::String);
  EXPECT_EQ(inner[1].type.size, 3);
  EXPECT_FALSE(group_members(scalar_d(TypeCode::Long), &members));
}

// The customer record of the dictionary: every one of its 170 bytes is rewritten.
TEST(ValuesDescriptor, CustomerRecordClearsAllBytes) {
  Bytes cus = group_d({{0, "CUSTOMER_NO", scalar_d(TypeCode::Long)},
                       {4, "NAME", text_d(TypeCode::String, 31)},
                       {35, "ADDRESS1", text_d(TypeCode::String, 31)},
                       {66, "ADDRESS2", text_d(TypeCode::String, 31)},
                       {97, "CITY", text_d(TypeCode::String, 22)},
                       {119, "STATE", text_d(TypeCode::String, 2)},
                       {121, "ZIP", decimal_d(TypeCode::Decimal, 5, 0)},
                       {126, "ZIP_PLUS", decimal_d(TypeCode::Decimal, 3, 0)},
                       {129, "AREA_CODE", decimal_d(TypeCode::Decimal, 2, 0)},
                       {131, "PHONE_NO", decimal_d(TypeCode::Decimal, 4, 0)},
                       {135, "FIRST", text_d(TypeCode::String, 15)},
                       {150, "LAST", text_d(TypeCode::String, 20)}});
  size_t size = 0;
  ASSERT_TRUE(measure_descriptor(cus, &size));
  ASSERT_EQ(size, 170u);
  Bytes v = cleared(cus, 170, 0);
  for (size_t i = 0; i < 170; ++i) {
    // Bytes 4 to 120 and 135 to 169 are STRING fields and become blanks. The LONG at 0 to 3 and
    // the four DECIMAL fields at 121 to 134 become zero bytes.
    bool text = (i >= 4 && i < 121) || i >= 135;
    ASSERT_EQ(v[i], text ? ' ' : 0) << i;
  }
  std::vector<GroupMember> fields;
  ASSERT_TRUE(group_members(cus, &fields));
  ASSERT_EQ(fields.size(), 12u);
  EXPECT_EQ(fields[6].name, "ZIP");
  EXPECT_EQ(fields[6].offset, 121u);
  EXPECT_EQ(fields[6].type.code, TypeCode::Decimal);
  EXPECT_EQ(fields[6].type.size, 5);
}

TEST(ValuesDescriptor, MalformedDescriptorsAreRefusedUntouched) {
  // The buffer must come back unchanged, so clear has to judge the whole descriptor before its
  // first write. An error found only after some members were filled would leave a half-cleared
  // record.
  auto refused = [](const Bytes& d, const std::string& what) {
    // An exact-size copy, so that any read past its end is a sanitizer finding.
    std::vector<uint8_t> copy(d);
    Bytes v(64, 0xAA);
    EXPECT_FALSE(clear(v.data(), std::span<const uint8_t>(copy.data(), copy.size()), 0)) << what;
    EXPECT_EQ(v, Bytes(64, 0xAA)) << what;
    size_t size;
    EXPECT_FALSE(measure_descriptor(copy, &size)) << what;
  };
  Bytes good = nested_record();
  // No proper prefix is complete, not even the one that lacks only the last 0 closing the outer
  // group.
  for (size_t n = 0; n < good.size(); ++n) refused(Bytes(good.begin(), good.begin() + long(n)), "prefix " + std::to_string(n));
  for (int code : {0, 12, 15, 16, 17, 21, 24, 255}) refused({uint8_t(code)}, "code " + std::to_string(code));
  refused(group_d({{0, "A", {12}}}), "member of code 12");
  refused({uint8_t(TypeCode::Group), 0x19, 0, 0, 0, uint8_t(TypeCode::Long), 0}, "member marker");
  // The only member is four bytes long, so at offset 4 it would end at byte 8 of a group whose
  // members add up to 4.
  refused(group_d({{4, "A", scalar_d(TypeCode::Long)}}), "member beyond the group");
  refused(decimal_d(TypeCode::Decimal, 0, 0), "DECIMAL of 0 bytes");
  refused(text_d(TypeCode::String, 0), "STRING of length 0");
  refused({uint8_t(TypeCode::String), 3, 0, 'x'}, "text without its NUL");
  Bytes deep = scalar_d(TypeCode::Byte);
  // Each dimension has one element, so the value would still be a single byte and nothing but the
  // depth can cause the refusal.
  for (int i = 0; i < kMaxDescriptorDepth + 1; ++i) deep = dim_d(1, deep);
  refused(deep, "nesting too deep");
  // Seven descriptor bytes ask for 65535 * 65535 * 8 bytes, about 34 billion, which does not fit
  // in 32 bits.
  Bytes huge = dim_d(65535, dim_d(65535, scalar_d(TypeCode::Real)));
  refused(huge, "too large");

  // Bytes after a complete descriptor are not part of it.
  Bytes trailing = scalar_d(TypeCode::Short);
  trailing.push_back(99);
  size_t size = 0, length = 0;
  EXPECT_TRUE(measure_descriptor(trailing, &size, &length));
  EXPECT_EQ(length, 1u);
  // A dimension of no elements is valid and takes no space, unlike a STRING of length 0, which is
  // refused above.
  Bytes empty_dim = dim_d(0, scalar_d(TypeCode::Long));
  EXPECT_TRUE(measure_descriptor(empty_dim, &size));
  EXPECT_EQ(size, 0u);
}

// Random streams made mostly of descriptor-like bytes: never a read outside the stream, never a
// write outside the size that measure reports.
TEST(ValuesDescriptor, RandomStreamsStayInBounds) {
  // The fixed seed repeats the same streams on each run, so a failure can be reproduced.
  std::mt19937 rng(99);
  const uint8_t likely[] = {0, 1, 2, 3, 6, 9, 10, 11, 14, 18, 19, 20, 22, 23, 0x18, 2, 3};
  int valid = 0;
  for (int i = 0; i < 50000; ++i) {
    std::vector<uint8_t> d(1 + rng() % 24);
    // About three bytes in four come from the table; purely random bytes would seldom form a valid
    // descriptor.
    for (uint8_t& b : d) b = rng() % 4 ? likely[rng() % sizeof likely] : uint8_t(rng());
    size_t size = 0;
    if (!measure_descriptor(d, &size)) {
      uint8_t dummy[1] = {0xAA};
      // clear must refuse whatever measure_descriptor refuses; if it did not, it would write into
      // this one-byte buffer.
      ASSERT_FALSE(clear(dummy, d, 1));
      continue;
    }
    // A few bytes can describe a huge value, so those above 1 MiB are skipped to bound memory and
    // time.
    if (size > (1u << 20)) continue;
    ++valid;
    // The buffer has exactly the measured size, so a write past it is a sanitizer finding. The
    // fill is -1, 0 or 1.
    std::vector<uint8_t> v(size);
    ASSERT_TRUE(clear(v.data(), d, int(rng() % 3) - 1));
  }
  EXPECT_GT(valid, 1000);  // the generator does reach the clearing path
}

}  // namespace
}  // namespace tolveca
