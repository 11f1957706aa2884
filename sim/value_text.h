// The textual forms of values shared by scripts, `set` and machine files:
// numbers in decimal or 0x-hexadecimal, byte strings as one 0x-prefixed hex
// token in memory order ("0x02038005" is the bytes 02 03 80 05), and
// on/off switches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Decimal or 0x-hex, no sign; false on anything else or on a value above max.
bool ParseNumber(std::string_view text, uint64_t* out, uint64_t max = UINT64_MAX);
// 0x followed by an even number of hex digits, at least two unless
// allow_empty ("0x" is then no bytes). error says what is wrong.
bool ParseByteString(std::string_view text, std::vector<uint8_t>* out, std::string* error, bool allow_empty = false);
// on/off, true/false, yes/no, 1/0.
bool ParseSwitch(std::string_view text, bool* out);

std::string HexNumber(uint64_t value);                     // "0x1a0"
std::string HexByte(uint8_t value);                        // "0x0a"
std::string HexBytes(const uint8_t* bytes, size_t count);  // "0x0203"; "0x" when empty
inline std::string HexBytes(const std::vector<uint8_t>& bytes) { return HexBytes(bytes.data(), bytes.size()); }

}  // namespace sim
