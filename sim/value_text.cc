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
  bool hex = HasHexPrefix(text);
  std::string_view digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.front() == '_' || digits.back() == '_') return false;
  uint64_t base = hex ? 16 : 10;
  uint64_t v = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    char c = digits[i];
    if (c == '_') {
      if (digits[i - 1] == '_') return false;
      continue;
    }
    int d = hex ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return false;
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / base) return false;
    v = v * base + static_cast<uint64_t>(d);
  }
  if (v > max) return false;
  *out = v;
  return true;
}

bool ParseDuration(std::string_view text, uint64_t* ns, uint64_t max) {
  struct Unit {
    const char* suffix;
    uint64_t ns;
  };
  static constexpr Unit kUnits[] = {{"ns", 1}, {"us", 1000}, {"ms", 1000000}, {"s", 1000000000}};
  uint64_t scale = 1;
  for (const Unit& u : kUnits) {
    std::string_view sv(u.suffix);
    if (text.size() > sv.size() && text.substr(text.size() - sv.size()) == sv) {
      text.remove_suffix(sv.size());
      scale = u.ns;
      break;
    }
  }
  if (HasHexPrefix(text)) return scale == 1 && ParseNumber(text, ns, max);
  std::string_view whole = text, fraction;
  if (size_t dot = text.find('.'); dot != std::string_view::npos) {
    whole = text.substr(0, dot);
    fraction = text.substr(dot + 1);
    if (fraction.empty()) return false;
  }
  uint64_t w, f = 0;
  if (!ParseNumber(whole, &w)) return false;
  // The decimals must end within whole ns: at most as many as the scale has zeros.
  uint64_t rest = scale;
  for (char c : fraction) {
    if (c < '0' || c > '9' || rest == 1) return false;
    rest /= 10;
    f += static_cast<uint64_t>(c - '0') * rest;
  }
  if (w > (UINT64_MAX - f) / scale) return false;
  uint64_t v = w * scale + f;
  if (v > max) return false;
  *ns = v;
  return true;
}

bool ParsePciAddress(std::string_view text, uint32_t* bus, uint32_t* dev, uint32_t* fn) {
  size_t colon = text.find(':');
  size_t dot = text.find('.', colon == std::string_view::npos ? 0 : colon);
  if (colon == std::string_view::npos || dot == std::string_view::npos) return false;
  std::string_view parts[] = {text.substr(0, colon), text.substr(colon + 1, dot - colon - 1), text.substr(dot + 1)};
  uint32_t values[3];
  for (int i = 0; i < 3; ++i) {
    if (parts[i].empty() || parts[i].size() > (i < 2 ? 2u : 1u)) return false;
    uint32_t v = 0;
    for (char c : parts[i]) {
      int d = HexDigit(c);
      if (d < 0) return false;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    values[i] = v;
  }
  *bus = values[0];
  *dev = values[1];
  *fn = values[2];
  return true;
}

std::string PciAddressText(uint32_t bus, uint32_t dev, uint32_t fn) {
  return fmt::format("{:02x}:{:02x}.{:x}", bus, dev, fn);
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
