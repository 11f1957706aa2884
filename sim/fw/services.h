// The firmware services of the simulated machine, independent of how the
// driver reaches them (native host structs or emulated memory): which are
// present, absent or failing, and what each operation does to the machine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/uefi_types.h"

namespace sim {

enum class ServiceId : uint8_t {
  SmmBase,
  RuntimeLocator,
  Variable,
  Flash,
  SwDispatch,
  Thunk,
  SetupData,
  SharedArea,
  MailboxCall,
  SmmAccess,
  Count
};
constexpr int kServiceCount = static_cast<int>(ServiceId::Count);

// Absent: its locate answers EFI_NOT_FOUND. Failing: located, but every
// operation answers EFI_DEVICE_ERROR. Late: installed once the driver has
// started: absent to every locate of the start-up passes, present after.
enum class ServiceMode : uint8_t { Present, Absent, Failing, Late };

const char* ServiceName(ServiceId id);  // "smm-base", "runtime-locator", ...
bool ParseServiceName(const std::string& name, ServiceId* id);
const char* ServiceModeName(ServiceMode mode);
bool ParseServiceMode(const std::string& name, ServiceMode* mode);
const EFI_GUID& ServiceGuid(ServiceId id);
// Where a service is found: through boot services LocateProtocol, or
// through the SMM runtime locator (the SMRAM database).
bool ServiceInBootDatabase(ServiceId id);
bool ServiceInSmramDatabase(ServiceId id);

using ServiceModes = std::array<ServiceMode, kServiceCount>;

// Size of a device path including its end node, walking at most max bytes;
// 0 when no end node is found or a node is shorter than its header.
uint64_t DevicePathBytes(const uint8_t* path, uint64_t max);

// One software-SMI handler registration.
struct SwSmiRegistration {
  uint64_t handler;  // engine-specific address of the handler
  uint64_t value;    // SMI input value from the context
};

// The six arguments of the mailbox-call service's Configure.
struct MailboxConfigure {
  uint8_t smi_port;
  uint64_t reserved;
  uint64_t block_address;
  uint64_t block_size;
  uint8_t arg5;
  uint64_t mailbox;
};

// One region of the SMM access service's map: the four fields of an
// EFI_SMRAM_DESCRIPTOR.
struct SmramRegion {
  uint64_t physical_start, cpu_start, size, state;
};
constexpr uint64_t kSmramRegionBytes = 32;
// The state the default regions report: closed and cacheable.
constexpr uint64_t kSmramStateClosedCacheable = 0x0A;

// What the SMM access service's GetCapabilities last answered.
struct SmmAccessAnswer {
  bool asked = false;
  EFI_STATUS status = 0;
  uint64_t buffer_size = 0;    // the size the caller offered
  uint64_t reported_size = 0;  // the size written back
  size_t regions_given = 0;    // regions copied into the caller's buffer
};

// What a firmware service was asked, in order, for `platsmm boot` and logs.
struct ServiceCall {
  std::string service;
  std::string operation;
  std::string detail;
  EFI_STATUS status;
};

}  // namespace sim
