// Every operation of the simulated firmware's services, and the rules that
// hold for it whichever engine the driver runs on: its labels in the
// service log, the arguments that must not be null, which service's mode
// governs it, and what it does. An engine binds each operation to its
// world's calling convention with one marshalling row; nothing else of a
// service is engine business.
#pragma once

#include <cstdint>

#include "platform/uefi_types.h"
#include "sim/fw/services.h"

namespace sim {

enum class FwOp : uint8_t {
  BsAllocatePool,
  BsFreePool,
  BsHandleProtocol,
  BsLocateProtocol,
  BsCopyMem,
  BsSetMem,
  SmmRegister,
  SmmInSmm,
  SmmGetSmstLocation,
  SmstIoRead,
  SmstIoWrite,
  SmstAllocatePool,
  SmstFreePool,
  RtLocate,
  VarGetVariable,
  VarSetVariable,
  FlashWrite,
  FlashErase,
  SwRegister,
  ThunkFarCall,
  ThunkVideoInt,
  MbConfigure,
  MbRegisterCallback,
  AccessGetCapabilities,
  SmramLocate,  // Locate of the SMRAM instance of the runtime locator (RtLocate: of the boot-time one)
  Count
};
constexpr int kFwOpCount = static_cast<int>(FwOp::Count);

// How a failing service (ServiceMode::Failing) answers an operation.
enum class FailRule : uint8_t {
  Early,  // EFI_DEVICE_ERROR before the operation runs, logged without detail
  InOp,   // the operation answers EFI_DEVICE_ERROR itself and logs its usual detail
  Never,  // the operation does not depend on the service's mode
};

class FwCall;

struct FwOpRow {
  FwOp op;
  const char* service;  // service log labels
  const char* operation;
  ServiceId owner;  // whose mode governs it; ServiceId::Count for boot services and the SMM system table
  FailRule fail;
  uint8_t argc;              // arguments in the calling convention, the service pointer included
  uint8_t nonnull;           // bit i: a null argument i answers EFI_INVALID_PARAMETER
  uint8_t nonnull_if_sized;  // bit i: the same, when argument sized_by is nonzero
  uint8_t sized_by;
  bool returns_status;  // false for the two boot services that return nothing
  EFI_STATUS (*run)(FwCall& c);
};

const FwOpRow& FwOpInfo(FwOp op);

}  // namespace sim
