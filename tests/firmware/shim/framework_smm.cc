// The framework SMM base, SMM system table and software-SMI dispatch, built
// on OVMF's PI SMM: the base answers "in SMM" and hands out a framework
// table whose I/O and pool forward to the version-2 table; dispatch keeps
// the registered handlers and a root SMI handler calls them by the value
// written to port 0xB2.
#include "platform/cpu.h"
#include "shim.h"

namespace shim {

namespace {

constexpr uint32_t kMaxSwHandlers = 8;

struct SwHandler {
  EFI_SMM_SW_DISPATCH handler;
  EFI_SMM_SW_DISPATCH_CONTEXT context;
};

struct DispatchState {
  SwHandler handlers[kMaxSwHandlers];
  uint32_t count;
};

DispatchState gDispatch;
EFI_SMM_SYSTEM_TABLE gFrameworkSmst;

EFI_STATUS EFIAPI InSmm(EFI_SMM_BASE_PROTOCOL*, BOOLEAN* inSmm) {
  if (inSmm == nullptr) return EFI_INVALID_PARAMETER;
  *inSmm = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetSmstLocation(EFI_SMM_BASE_PROTOCOL*, EFI_SMM_SYSTEM_TABLE** smst) {
  if (smst == nullptr) return EFI_INVALID_PARAMETER;
  *smst = &gFrameworkSmst;
  return EFI_SUCCESS;
}

// The shim is loaded by the SMM core itself; it loads nothing else.
EFI_STATUS EFIAPI Register(EFI_SMM_BASE_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, EFI_HANDLE*, BOOLEAN) {
  return EFI_UNSUPPORTED;
}

EFI_SMM_BASE_PROTOCOL gSmmBase = {Register, nullptr, nullptr, nullptr, InSmm, nullptr, nullptr, GetSmstLocation};

pi::CpuIo2* Io2() { return &gBindings.smst2->SmmIo; }
EFI_STATUS EFIAPI MemRead(EFI_SMM_CPU_IO_INTERFACE*, EFI_SMM_IO_WIDTH w, uint64_t a, UINTN n, void* b) {
  return Io2()->Mem.Read(Io2(), w, a, n, b);
}
EFI_STATUS EFIAPI MemWrite(EFI_SMM_CPU_IO_INTERFACE*, EFI_SMM_IO_WIDTH w, uint64_t a, UINTN n, void* b) {
  return Io2()->Mem.Write(Io2(), w, a, n, b);
}
EFI_STATUS EFIAPI IoRead(EFI_SMM_CPU_IO_INTERFACE*, EFI_SMM_IO_WIDTH w, uint64_t a, UINTN n, void* b) {
  return Io2()->Io.Read(Io2(), w, a, n, b);
}
EFI_STATUS EFIAPI IoWrite(EFI_SMM_CPU_IO_INTERFACE*, EFI_SMM_IO_WIDTH w, uint64_t a, UINTN n, void* b) {
  return Io2()->Io.Write(Io2(), w, a, n, b);
}
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  return gBindings.smst2->SmmAllocatePool(type, size, buffer);
}
EFI_STATUS EFIAPI FreePool(void* buffer) { return gBindings.smst2->SmmFreePool(buffer); }

EFI_STATUS EFIAPI SwRegister(EFI_SMM_SW_DISPATCH_PROTOCOL*, EFI_SMM_SW_DISPATCH handler,
                             EFI_SMM_SW_DISPATCH_CONTEXT* context, EFI_HANDLE* dispatchHandle) {
  if (handler == nullptr || context == nullptr || dispatchHandle == nullptr) return EFI_INVALID_PARAMETER;
  if (context->SwSmiInputValue > 0xFF) return EFI_INVALID_PARAMETER;
  if (gDispatch.count >= kMaxSwHandlers) return EFI_OUT_OF_RESOURCES;
  SwHandler& h = gDispatch.handlers[gDispatch.count++];
  h = {handler, *context};
  *dispatchHandle = &h;
  Say("platsmm-shim: software SMI ");
  SayHex(context->SwSmiInputValue);
  Say(" handler registered at ");
  SayHex(reinterpret_cast<uint64_t>(handler));
  SayLine("");
  return EFI_SUCCESS;
}

EFI_SMM_SW_DISPATCH_PROTOCOL gSwDispatch = {SwRegister, nullptr, 0xFF};

void SaySmi(uint8_t value, uint8_t sub, const char* what) {
  Say("platsmm-shim: software SMI ");
  SayHex(value);
  Say(" sub-function ");
  SayHex(sub);
  Say(" ");
  Say(what);
}

}  // namespace

EFI_SMM_BASE_PROTOCOL* FrameworkSmmBase() { return &gSmmBase; }
EFI_SMM_SW_DISPATCH_PROTOCOL* FrameworkSwDispatch() { return &gSwDispatch; }

void BuildFrameworkSmst() {
  EFI_SMM_SYSTEM_TABLE& t = gFrameworkSmst;
  const pi::SmmSystemTable2& v2 = *gBindings.smst2;
  t.Hdr = v2.Hdr;
  t.SmmFirmwareVendor = v2.SmmFirmwareVendor;
  t.SmmFirmwareRevision = v2.SmmFirmwareRevision;
  t.SmmIo = {{MemRead, MemWrite}, {IoRead, IoWrite}};
  t.SmmAllocatePool = AllocatePool;
  t.SmmFreePool = FreePool;
  t.CurrentlyExecutingCpu = v2.CurrentlyExecutingCpu;
  t.NumberOfCpus = v2.NumberOfCpus;
}

// Caution: outside input (the value in port 0xB2).
EFI_STATUS EFIAPI RootSmiHandler(EFI_HANDLE, const void*, void*, UINTN*) {
  uint8_t value = cpu::IoRead8(kApmControlPort);
  if (value == kMailboxCallSmi) {
    DeliverMailboxCall();
    return pi::kWarnSourceQuiesced;
  }
  bool served = false;
  for (uint32_t i = 0; i < gDispatch.count && i < kMaxSwHandlers; ++i) {
    SwHandler& h = gDispatch.handlers[i];
    if (h.context.SwSmiInputValue != value) continue;
    // Said before the handler runs, so that a handler that never returns
    // (a fault in SMM hangs the machine) is named on the console.
    uint8_t sub = cpu::IoRead8(kApmDataPort);
    SaySmi(value, sub, "entered");
    SayLine("");
    h.handler(&h, &h.context);
    SaySmi(value, sub, "returned, port 0xb3 now ");
    SayHex(cpu::IoRead8(kApmDataPort));
    SayLine("");
    served = true;
  }
  return served ? pi::kWarnSourceQuiesced : pi::kWarnSourcePending;
}

}  // namespace shim
