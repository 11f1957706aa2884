// Byte blobs as the familiar grid: an offset header, 16 bytes a row in two
// groups of eight, rows aligned to 16, the ASCII column beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// bytes[0] stands at offset first; offsets print with digits hex digits.
// A byte with hidden[i] set is shown as "--" (a secret, cli/scenario/secrets.h).
std::string HexDump(uint64_t first, const std::vector<uint8_t>& bytes, unsigned digits,
                    const std::vector<bool>& hidden = {});

}  // namespace cli
