/*
 * Converts values to and from their textual forms: numbers, byte strings and switches are parsed
 * from a string view, and numbers and bytes are written back as lowercase hexadecimal. The parsers
 * work on locals and store through out only once the whole text has been accepted, so a refused
 * text leaves the caller's value as it was. Both hex parsers share one digit decoder, whose -1
 * marks a character that is no digit.
 */
#include "sim/value_text.h"

#include <fmt/format.h>

namespace sim {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HasHexPrefix(std::string_view t) { return t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'); }

}  // namespace

bool ParseNumber(std::string_view text, uint64_t* out, uint64_t max) {
  uint64_t v = 0;
  if (HasHexPrefix(text)) {
    std::string_view digits = text.substr(2);
    if (digits.empty()) return false;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return false;
      // A bit set in the top four would be lost by the shift. The test looks at the value, not the
      // digit count, so extra leading zeros are accepted.
      if (v > (UINT64_MAX >> 4)) return false;
      v = v << 4 | static_cast<uint64_t>(d);
    }
  } else {
    if (text.empty()) return false;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      uint64_t d = static_cast<uint64_t>(c - '0');
      // Tests v * 10 + d against the limit without overflowing: for v = 1844674407370955161, d = 5
      // gives exactly UINT64_MAX and passes, while d = 6 is refused.
      if (v > (UINT64_MAX - d) / 10) return false;
      v = v * 10 + d;
    }
  }
  if (v > max) return false;
  *out = v;
  return true;
}

bool ParseByteString(std::string_view text, std::vector<uint8_t>* out, std::string* error, bool allow_empty) {
  if (!HasHexPrefix(text)) {
    *error = fmt::format("byte string '{}' does not start with 0x", text);
    return false;
  }
  std::string_view digits = text.substr(2);
  if (digits.empty() && !allow_empty) {
    *error = "empty byte string '0x'";
    return false;
  }
  if (digits.size() % 2 != 0) {
    *error = fmt::format("byte string '{}' has an odd number of hex digits", text);
    return false;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  // The even length checked above keeps digits[i + 1] in range.
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = HexDigit(digits[i]);
    int lo = HexDigit(digits[i + 1]);
    if (hi < 0 || lo < 0) {
      *error = fmt::format("byte string '{}' has a non-hex digit", text);
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  *out = std::move(bytes);
  return true;
}

bool ParseSwitch(std::string_view text, bool* out) {
  if (text == "on" || text == "true" || text == "yes" || text == "1") {
    *out = true;
    return true;
  }
  if (text == "off" || text == "false" || text == "no" || text == "0") {
    *out = false;
    return true;
  }
  return false;
}

std::string HexNumber(uint64_t value) { return fmt::format("0x{:x}", value); }
std::string HexByte(uint8_t value) { return fmt::format("0x{:02x}", value); }

std::string HexBytes(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s = "0x";
  s.reserve(2 + 2 * count);
  for (size_t i = 0; i < count; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

}  // namespace sim
