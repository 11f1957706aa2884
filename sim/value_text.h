// The textual forms of values shared by scripts, `set` and machine files:
// numbers in decimal or 0x-hexadecimal, byte strings as one 0x-prefixed hex
// token in memory order ("0x02038005" is the bytes 02 03 80 05), on/off
// switches, modeled times and PCI addresses. A number may group its digits
// with single underscores ("1_000", "0xffff_0000").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Decimal or 0x-hex, no sign; false on anything else or on a value above max.
bool ParseNumber(std::string_view text, uint64_t* out, uint64_t max = UINT64_MAX);
// A modeled time in ns: a number alone counts ns; a suffix ns, us, ms or s
// scales it, with decimals allowed when the result is whole ns ("2.5us").
bool ParseDuration(std::string_view text, uint64_t* ns, uint64_t max = UINT64_MAX);
// A PCI function as B:D.F in hex ("00:1f.2", "1:0.0"): one or two digits
// of bus and device, one of function. Ranges are the caller's to check.
bool ParsePciAddress(std::string_view text, uint32_t* bus, uint32_t* dev, uint32_t* fn);
std::string PciAddressText(uint32_t bus, uint32_t dev, uint32_t fn);  // "00:1f.2"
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
