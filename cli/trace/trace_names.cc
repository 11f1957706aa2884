#include "cli/trace/trace_names.h"

#include <fmt/format.h>

#include <cstring>

#include "cli/help/catalogue.h"
#include "sw_smi/turbo_control.h"
#include "hw/smram_record.h"
#include "setup/setup_data.h"

namespace cli {

namespace {

struct Field {
  uint32_t offset, width;
  const char* name;
};

#define FIELD(name, width) \
  { name, width, #name }

// SetupData's fields (driver/setup/setup_data.h).
constexpr Field kSetupFields[] = {
    FIELD(kSetupStorageSelector, 1), FIELD(kSetupOsLevelYear, 2),
    FIELD(kSetupModeByte, 1),        FIELD(kSetupOptionInverted, 1),
    FIELD(kSetupTurboReenable, 1),   FIELD(kSetupTurboControl, 1),
    FIELD(kSetupBootModeLock, 1),    FIELD(kSetupOption589, 1),
    FIELD(kSetupCapability, 1),      FIELD(kSetupFeatureCodesWithheld, 1),
    FIELD(kSetupAcpiRsdp, 4),        FIELD(kSetupDsdtImage, 4),
    FIELD(kSetupDsdtImageLength, 4), FIELD(kSetupSmbiosEntry, 4),
    FIELD(kSetupSmbiosTable, 4),     FIELD(kSetupKeyTable, 4),
};

// The MSRs the driver reads and writes (driver/hw/smram_record.h,
// driver/sw_smi/turbo_control.h).
constexpr Field kMsrs[] = {
    FIELD(hw::kMsrMtrrCap, 8),
    FIELD(hw::kMsrSmrrPhysBase, 8),
    FIELD(hw::kMsrSmrrPhysMask, 8),
    FIELD(core::kMsrMiscEnable, 8),
};

#undef FIELD

std::string Within(uint64_t offset, uint32_t at, uint32_t width, const char* name) {
  if (offset < at || offset - at >= width) return {};
  return offset == at ? std::string(name) : fmt::format("{}+{}", name, offset - at);
}

}  // namespace

std::string MailboxFieldName(uint64_t offset) {
  for (const MailboxField& f : MailboxMap()) {
    std::string n = Within(offset, f.offset, f.width, f.name);
    if (!n.empty()) return n;
  }
  return {};
}

std::string SetupFieldName(uint64_t offset) {
  for (const Field& f : kSetupFields) {
    std::string n = Within(offset, f.offset, f.width, f.name);
    if (!n.empty()) return n;
  }
  return {};
}

const char* MsrName(uint64_t index) {
  for (const Field& f : kMsrs)
    if (f.offset == index) {
      const char* colons = std::strrchr(f.name, ':');
      return colons != nullptr ? colons + 1 : f.name;
    }
  return nullptr;
}

}  // namespace cli
