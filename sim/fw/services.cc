#include "sim/fw/services.h"

#include "platform/guids.h"

namespace sim {

namespace {

struct ServiceRow {
  ServiceId id;
  const char* name;
  const EFI_GUID* guid;
  bool boot_database;
  bool smram_database;
};

constexpr ServiceRow kServices[] = {
    {ServiceId::SmmBase, "smm-base", &guids::kSmmBase, true, false},
    {ServiceId::RuntimeLocator, "runtime-locator", &guids::kSmmRuntimeLocator, true, true},
    {ServiceId::Variable, "variable", &guids::kSmmVariable, false, true},
    {ServiceId::Flash, "flash", &guids::kSmmFlash, false, true},
    {ServiceId::SwDispatch, "sw-dispatch", &guids::kSmmSwDispatch, true, false},
    {ServiceId::Thunk, "thunk", &guids::kLegacyThunk, true, false},
    {ServiceId::SetupData, "setup-data", &guids::kSetupData, true, false},
    {ServiceId::SharedArea, "shared-area", &guids::kSharedArea, true, false},
    {ServiceId::MailboxCall, "mailbox-call", &guids::kMailboxCall, true, true},
    {ServiceId::SmmAccess, "smm-access", &guids::kSmmAccess, true, false},
};
// Catches a missing or extra row, but not two rows that changed places.
static_assert(sizeof kServices / sizeof kServices[0] == kServiceCount);

constexpr const char* kModeNames[] = {"present", "absent", "failing", "late"};

}  // namespace

const char* ServiceName(ServiceId id) { return kServices[static_cast<int>(id)].name; }
const EFI_GUID& ServiceGuid(ServiceId id) { return *kServices[static_cast<int>(id)].guid; }
bool ServiceInBootDatabase(ServiceId id) { return kServices[static_cast<int>(id)].boot_database; }
bool ServiceInSmramDatabase(ServiceId id) { return kServices[static_cast<int>(id)].smram_database; }

// A 12-byte node followed by the end node gives 12 + 4 = 16; with max 15 the end node no longer
// fits and the result is 0.
uint64_t DevicePathBytes(const uint8_t* path, uint64_t max) {
  uint64_t off = 0;
  while (path != nullptr && off + 4 <= max) {
    const uint8_t* n = path + off;
    if ((n[0] & 0x7F) == 0x7F && n[1] == 0xFF) return off + 4;
    uint16_t len = static_cast<uint16_t>(n[2] | n[3] << 8);
    // A length below the 4-byte header cannot be stepped over properly, and a length of 0 would
    // keep the loop on the same node forever.
    if (len < 4) return 0;
    off += len;
  }
  return 0;
}

bool ParseServiceName(const std::string& name, ServiceId* id) {
  for (const ServiceRow& r : kServices)
    if (name == r.name) {
      *id = r.id;
      return true;
    }
  return false;
}

const char* ServiceModeName(ServiceMode mode) { return kModeNames[static_cast<int>(mode)]; }

bool ParseServiceMode(const std::string& name, ServiceMode* mode) {
  for (int i = 0; i < static_cast<int>(sizeof kModeNames / sizeof kModeNames[0]); ++i)
    if (name == kModeNames[i]) {
      *mode = static_cast<ServiceMode>(i);
      return true;
    }
  return false;
}

}  // namespace sim
