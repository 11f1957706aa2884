// SMBIOS tables of the simulated machine: a 2.x entry point and a
// structure table holding the firmware information structure (type 0)
// and the end-of-table structure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct SmbiosFirmwareInfo {
  std::string vendor;   // string 1
  std::string version;  // string 2
  std::string date;     // string 3
  uint8_t bios_major = 0, bios_minor = 0;
  uint8_t ec_major = 0, ec_minor = 0;  // bytes 22 and 23 of the structure
};

struct SmbiosTables {
  std::vector<uint8_t> entry_point;  // 31 bytes, both checksums valid
  std::vector<uint8_t> table;        // the structures, in order
};

// The formatted area of the type 0 structure is 24 bytes long.
constexpr uint8_t kSmbiosType0Length = 24;

// The type 0 structure alone: formatted area, strings, double zero.
std::vector<uint8_t> SmbiosType0(const SmbiosFirmwareInfo& info);
// Entry point describing a structure table at table_address.
SmbiosTables BuildSmbiosTables(const SmbiosFirmwareInfo& info, uint32_t table_address);

}  // namespace sim
