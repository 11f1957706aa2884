// The interfaces whose operations the driver's handlers call, which a
// machine can have the firmware place elsewhere than its own memory
// (MachineConfig::placements): a structure or an operation's code in
// memory the operating system can write is the classic SMM call-out. Both
// engines place them alike, and the firmware core reports a call of an
// operation so placed outside SMRAM.
#pragma once

#include <cstdint>
#include <string>

#include "sim/fw/fw_ops.h"
#include "sim/fw/services.h"

namespace sim {

class Machine;

struct PlaceableOperation {
  FwOp op;
  unsigned member;   // its 8-byte slot in the structure
  const char* name;  // in the knob service.NAME.NAME.at
};
struct PlaceableInterface {
  ServiceId service;
  uint64_t size;  // of the structure
  PlaceableOperation operations[2];
  unsigned operation_count;
};
extern const PlaceableInterface kPlaceableInterfaces[4];

// The row of a service; null for one that cannot be placed.
const PlaceableInterface* PlaceableInterfaceOf(ServiceId id);

// True when [address, address + size) lies in SMRAM as the machine reports
// it to the driver's start-up (sim/firmware_placement.h's ReportedSmram).
bool InReportedSmram(const Machine& m, uint64_t address, uint64_t size);

// Why a call of op is a call-out: its service's structure or the op's code
// is placed outside the SMRAM the machine reports ("thunk VideoInt called
// through an interface at 0x10f00000, outside SMRAM"); empty when it is not.
std::string CallOutOf(const Machine& m, FwOp op);

// For the boot report: each placeable interface the machine places
// somewhere, where, and whether that lies in SMRAM.
std::string DescribePlacements(const Machine& m);

}  // namespace sim
