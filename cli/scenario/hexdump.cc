#include "cli/scenario/hexdump.h"

#include <fmt/format.h>

namespace cli {

std::string HexDump(uint64_t first, const std::vector<uint8_t>& bytes, unsigned digits,
                    const std::vector<bool>& hidden) {
  std::string out = fmt::format("  {:{}} ", "", digits);
  for (unsigned i = 0; i < 16; ++i) out += fmt::format("{}{:02x} ", i == 8 ? " " : "", i);
  out += " 0123456789abcdef\n";
  uint64_t lead = first & 15;  // blank cells before the first byte in its row
  uint64_t rows = (lead + bytes.size() + 15) / 16;
  for (uint64_t r = 0; r < rows; ++r) {
    std::string hex, ascii;
    for (uint64_t k = 0; k < 16; ++k) {
      if (k == 8) hex += ' ';
      uint64_t i = r * 16 + k;  // cell index from the first row's start
      if (i < lead || i - lead >= bytes.size()) {
        hex += "   ";
        ascii += ' ';
        continue;
      }
      uint8_t b = bytes[i - lead];
      if (i - lead < hidden.size() && hidden[i - lead]) {
        hex += "-- ";
        ascii += '.';
        continue;
      }
      hex += fmt::format("{:02x} ", b);
      ascii += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
    }
    std::string line = fmt::format("  {:0{}x} {} {}", first - lead + r * 16, digits, hex, ascii);
    out += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  }
  return out;
}

}  // namespace cli
