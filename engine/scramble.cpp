// Scrambling (OWNER and ENCRYPT files). The key is a 16-bit value derived from the owner password by
// k = 0x5A3C; for each byte c: k = rotl16(k, 5) ^ c, k = k * 0x9E37 + 1 (mod 2^16). A block is
// scrambled by XOR with a key stream restarted at the block's first byte: s = key ^ 0xA5A5; for each
// byte s = s * 25173 + 13849 (mod 2^16), byte ^= high byte of s. XOR makes it its own inverse and it
// keeps the length. Blocks are header bytes 4 to 84, each descriptor and picture entry, and the
// record data of an ENCRYPT file; the record prefix is never scrambled. The header check value is
// a CRC-16 (polynomial 0x1021, start 0xFFFF) over the 85 header bytes in the clear with the check
// field zeroed, XOR the key, stored before scrambling; a wrong password fails it at OPEN (36).
#include "engine/data_file_internal.h"

namespace tolveca {

// ---- Scrambling --------------------------------------------------------------------------------

uint16_t scramble_key_of(std::string_view password) {
  uint16_t k = 0x5A3C;
  for (unsigned char c : password) {
    k = static_cast<uint16_t>(((k << 5) | (k >> 11)) ^ c);
    k = static_cast<uint16_t>(k * 0x9E37u + 1u);
  }
  return k;
}

void scramble(uint8_t* bytes, size_t length, uint16_t key) {
  uint16_t s = key ^ 0xA5A5;
  for (size_t i = 0; i < length; ++i) {
    s = static_cast<uint16_t>(s * 25173u + 13849u);
    bytes[i] ^= static_cast<uint8_t>(s >> 8);
  }
}

uint16_t header_check_value(const DataHeader& header, uint16_t key) {
  DataHeader h = header;
  h.check = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < kHeaderSize; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc ^ key;
}

}  // namespace tolveca
