#include "sim/knob_rows.h"

namespace sim::knob {

std::string Number(const std::string& v, uint64_t max, uint64_t* out) {
  if (ParseNumber(v, out, max)) return {};
  return fmt::format("'{}' is not a number from 0 to {}", v, max <= 0xFFFF ? fmt::format("{}", max) : HexNumber(max));
}

std::string Duration(const std::string& v, uint64_t max, uint64_t* out) {
  if (ParseDuration(v, out, max)) return {};
  return fmt::format("'{}' is not a time from 0 to {} ns (a number of ns, or with ns, us, ms or s: 5us, 3ms)", v, max);
}

std::string Switch(const std::string& v, bool* out) {
  if (ParseSwitch(v, out)) return {};
  return fmt::format("'{}' is not on or off", v);
}

std::string Bytes(const std::string& v, std::vector<uint8_t>* out) {
  std::string error;
  if (ParseByteString(v, out, &error)) return {};
  return error;
}

std::string BytesAt(const std::string& v, uint64_t offset, uint64_t limit, const char* what,
                    std::vector<uint8_t>* out) {
  if (std::string e = Bytes(v, out); !e.empty()) return e;
  if (offset >= limit || out->size() > limit - offset)
    return fmt::format("{} bytes at offset {} run past the end of {} ({} bytes)", out->size(), HexNumber(offset), what,
                       limit);
  return {};
}

std::string OnOffText(bool b) { return b ? "on" : "off"; }

std::string DecimalNumber(uint64_t n) { return fmt::format("{}", n); }

}  // namespace sim::knob
