// The structures whose operations the driver's handlers call, which a
// machine can have the firmware place elsewhere than its own memory
// (MachineConfig::placements): the interfaces of the thunk, the
// mailbox-call, variable and flash services, the SMRAM instance of the
// runtime locator, and the SMM system table. A structure or an operation's
// code in memory the operating system can write is the classic SMM
// call-out. Both engines place them alike, and the firmware core reports a
// call of an operation so placed outside SMRAM.
#pragma once

#include <cstdint>
#include <string>

#include "sim/fw/fw_object.h"
#include "sim/fw/fw_ops.h"

namespace sim {

class Machine;

struct PlaceableOperation {
  FwOp op;
  unsigned member;   // its byte offset in the structure
  const char* name;  // in the knob service.NAME.OPERATION.at
};
struct PlaceableInterface {
  FwObject object;
  const char* name;  // in the knobs service.NAME.at and service.NAME.OPERATION.at
  uint64_t size;     // of the structure
  PlaceableOperation operations[3];
  unsigned operation_count;
  // The service-log entry of the call that hands it to the driver: its
  // service (null: any) and operation labels and its detail.
  const char* handed_by_service;
  const char* handed_by_operation;
  const char* handed_detail;
};
extern const PlaceableInterface kPlaceableInterfaces[6];

// The row of an object, or of a knob's name; null for one that cannot be placed.
const PlaceableInterface* PlaceableInterfaceOf(FwObject object);
const PlaceableInterface* PlaceableInterfaceNamed(const std::string& name);

// True when [address, address + size) lies in SMRAM as the machine reports
// it to the driver's start-up (sim/firmware_placement.h's ReportedSmram).
bool InReportedSmram(const Machine& m, uint64_t address, uint64_t size);

// Why a call of op is a call-out: its structure or the op's code is placed
// outside the SMRAM the machine reports ("thunk VideoInt called through an
// interface at 0x10f00000, outside SMRAM"); empty when it is not, and
// during a boot: the start-up passes run while the firmware still owns all
// memory (they call boot services too), and only what the handlers call
// once the operating system runs must lie in SMRAM.
std::string CallOutOf(const Machine& m, FwOp op);

}  // namespace sim
