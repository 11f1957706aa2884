#include "sim/native/native_engine.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/startup.h"
#include "driver_state.h"
#include "platform/boot_services.h"
#include "platform/guids.h"
#include "platform/host/host_platform.h"
#include "platform/platform_services.h"
#include "platform/smm_services.h"
#include "sim/machine.h"

namespace sim {

// The service tables the host build of the driver is handed.
struct HostFirmware {
  EFI_SYSTEM_TABLE system_table{};
  EFI_BOOT_SERVICES boot_services{};
  EFI_SMM_BASE_PROTOCOL smm_base{};
  SMM_RUNTIME_LOCATOR_PROTOCOL boot_locator{};
  SMM_RUNTIME_LOCATOR_PROTOCOL smram_locator{};
  SMM_VARIABLE_PROTOCOL variable{};
  SMM_FLASH_PROTOCOL flash{};
  EFI_SMM_SW_DISPATCH_PROTOCOL sw_dispatch{};
  LEGACY_THUNK_PROTOCOL thunk{};
  SETUP_DATA_PROTOCOL setup_data{};
  SHARED_AREA_PROTOCOL shared_area{};
  MAILBOX_CALL_PROTOCOL mailbox_call{};
  EFI_SMM_ACCESS_PROTOCOL smm_access{};
  EFI_SMM_SYSTEM_TABLE smst{};
  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
  std::vector<uint8_t> device_path;
  std::vector<uint8_t> file_path;
  int image_handle = 0, device_handle = 0, smm_image_handle = 0;
  std::vector<void*> pool;

  void* Allocate(uint64_t size) {
    void* p = std::calloc(1, size ? size : 1);
    pool.push_back(p);
    return p;
  }
  void Free(void* p) {
    for (auto& q : pool)
      if (q == p) {
        std::free(p);
        q = nullptr;
        return;
      }
  }
  ~HostFirmware() {
    for (void* p : pool) std::free(p);
  }
};

namespace {

thread_local Machine* tl_machine = nullptr;
thread_local HostFirmware* tl_fw = nullptr;

// --- CPU forwarding ---

uint32_t OpIoRead(void* ctx, uint16_t port, unsigned size) { return static_cast<Machine*>(ctx)->DriverIoRead(port, size); }
void OpIoWrite(void* ctx, uint16_t port, uint32_t v, unsigned size) { static_cast<Machine*>(ctx)->DriverIoWrite(port, v, size); }
uint64_t OpMemRead(void* ctx, uint64_t a, unsigned size) { return static_cast<Machine*>(ctx)->DriverMemRead(a, size); }
void OpMemWrite(void* ctx, uint64_t a, uint64_t v, unsigned size) { static_cast<Machine*>(ctx)->DriverMemWrite(a, v, size); }
uint64_t OpMsrRead(void* ctx, uint32_t i) { return static_cast<Machine*>(ctx)->DriverMsrRead(i); }
void OpMsrWrite(void* ctx, uint32_t i, uint64_t v) { static_cast<Machine*>(ctx)->DriverMsrWrite(i, v); }
void OpSetIf(void* ctx, bool on) { static_cast<Machine*>(ctx)->SetInterruptFlag(on); }
uint16_t OpReadFlags(void* ctx) { return static_cast<Machine*>(ctx)->interrupts_enabled() ? 0x0202 : 0x0002; }

const cpu::HostPlatformOps kHostOps = {OpIoRead, OpIoWrite, OpMemRead, OpMemWrite, OpMsrRead, OpMsrWrite, OpSetIf, OpReadFlags};

void Enter(Machine& m, HostFirmware* fw) {
  tl_machine = &m;
  tl_fw = fw;
  cpu::HostPlatformInstall(&kHostOps, &m);
}

void* InterfaceOf(ServiceId id) {
  HostFirmware& f = *tl_fw;
  switch (id) {
    case ServiceId::SmmBase: return &f.smm_base;
    case ServiceId::RuntimeLocator: return tl_machine->in_smm() ? &f.smram_locator : &f.boot_locator;
    case ServiceId::Variable: return &f.variable;
    case ServiceId::Flash: return &f.flash;
    case ServiceId::SwDispatch: return &f.sw_dispatch;
    case ServiceId::Thunk: return &f.thunk;
    case ServiceId::SetupData: return &f.setup_data;
    case ServiceId::SharedArea: return &f.shared_area;
    case ServiceId::MailboxCall: return &f.mailbox_call;
    case ServiceId::SmmAccess: return &f.smm_access;
    default: return nullptr;
  }
}

// --- Boot services ---

EFI_STATUS EFIAPI BsAllocatePool(EFI_MEMORY_TYPE, UINTN size, void** buffer) {
  *buffer = tl_fw->Allocate(size);
  tl_machine->NoteServiceCall("boot-services", "AllocatePool", std::to_string(size) + " bytes", EFI_SUCCESS);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BsFreePool(void* buffer) {
  tl_fw->Free(buffer);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BsHandleProtocol(EFI_HANDLE handle, const EFI_GUID* guid, void** iface) {
  HostFirmware& f = *tl_fw;
  EFI_STATUS s = EFI_UNSUPPORTED;
  if ((handle == &f.image_handle || handle == &f.smm_image_handle) && GuidEqual(*guid, guids::kLoadedImage)) {
    *iface = &f.loaded_image;
    s = EFI_SUCCESS;
  } else if (handle == &f.device_handle && GuidEqual(*guid, guids::kDevicePath) && !f.device_path.empty()) {
    *iface = f.device_path.data();
    s = EFI_SUCCESS;
  }
  tl_machine->NoteServiceCall("boot-services", "HandleProtocol", "", s);
  return s;
}
EFI_STATUS EFIAPI BsLocateProtocol(const EFI_GUID* guid, void*, void** iface) {
  ServiceId id;
  EFI_STATUS s = tl_machine->LocateService(*guid, false, &id);
  if (s == EFI_SUCCESS) *iface = InterfaceOf(id);
  return s;
}
void EFIAPI BsCopyMem(void* dest, const void* src, UINTN length) {
  if (length != 0) std::memmove(dest, src, length);
  tl_machine->NoteServiceCall("boot-services", "CopyMem", std::to_string(length) + " bytes", EFI_SUCCESS);
}
void EFIAPI BsSetMem(void* dest, UINTN length, uint8_t value) { std::memset(dest, value, length); }

// --- SMM base ---

EFI_STATUS EFIAPI SmmRegister(EFI_SMM_BASE_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL* path, void*, UINTN, EFI_HANDLE* handle,
                              BOOLEAN) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(path);
  uint64_t size = DevicePathBytes(bytes, 4096);
  EFI_STATUS s = tl_machine->SmmBaseRegister(bytes, size);
  if (s == EFI_SUCCESS && handle) *handle = &tl_fw->smm_image_handle;
  return s;
}
EFI_STATUS EFIAPI SmmInSmm(EFI_SMM_BASE_PROTOCOL*, BOOLEAN* in) {
  bool v = false;
  EFI_STATUS s = tl_machine->SmmBaseInSmm(&v);
  if (s == EFI_SUCCESS) *in = v ? 1 : 0;
  return s;
}
EFI_STATUS EFIAPI SmmGetSmst(EFI_SMM_BASE_PROTOCOL*, EFI_SMM_SYSTEM_TABLE** smst) {
  EFI_STATUS s = tl_machine->SmmBaseGetSmst();
  if (s == EFI_SUCCESS) *smst = &tl_fw->smst;
  return s;
}

// --- SMM system table ---

unsigned WidthBytes(EFI_SMM_IO_WIDTH w) { return w <= SMM_IO_UINT64 ? 1u << w : 0; }

EFI_STATUS EFIAPI SmstIoRead(EFI_SMM_CPU_IO_INTERFACE*, EFI_SMM_IO_WIDTH w, uint64_t address, UINTN count, void* buffer) {
  unsigned n = WidthBytes(w);
  if (n == 0 || n > 4 || buffer == nullptr) return EFI_INVALID_PARAMETER;
  auto* out = static_cast<uint8_t*>(buffer);
  for (UINTN i = 0; i < count; ++i) {
    uint32_t v = tl_machine->DriverIoRead(static_cast<uint16_t>(address), n);
    std::memcpy(out + i * n, &v, n);
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SmstIoWrite(EFI_SMM_CPU_IO_INTERFACE*, EFI_SMM_IO_WIDTH w, uint64_t address, UINTN count, void* buffer) {
  unsigned n = WidthBytes(w);
  if (n == 0 || n > 4 || buffer == nullptr) return EFI_INVALID_PARAMETER;
  const auto* in = static_cast<const uint8_t*>(buffer);
  for (UINTN i = 0; i < count; ++i) {
    uint32_t v = 0;
    std::memcpy(&v, in + i * n, n);
    tl_machine->DriverIoWrite(static_cast<uint16_t>(address), v, n);
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SmstAllocatePool(EFI_MEMORY_TYPE, UINTN size, void** buffer) {
  *buffer = tl_fw->Allocate(size);
  tl_machine->NoteServiceCall("smst", "AllocatePool", std::to_string(size) + " bytes", EFI_SUCCESS);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SmstFreePool(void* buffer) {
  tl_fw->Free(buffer);
  tl_machine->NoteServiceCall("smst", "FreePool", "", EFI_SUCCESS);
  return EFI_SUCCESS;
}

// --- SMM runtime locator, variable, flash ---

EFI_STATUS EFIAPI RtLocate(const EFI_GUID* guid, void*, void** iface) {
  ServiceId id;
  EFI_STATUS s = tl_machine->LocateService(*guid, true, &id);
  if (s == EFI_SUCCESS) *iface = id == ServiceId::RuntimeLocator ? &tl_fw->smram_locator : InterfaceOf(id);
  return s;
}

std::u16string Utf16(const CHAR16* name) {
  std::u16string s;
  for (size_t i = 0; name && name[i] && i < 512; ++i) s += static_cast<char16_t>(name[i]);
  return s;
}
EFI_STATUS EFIAPI VarGet(const CHAR16* name, const EFI_GUID* vendor, uint32_t* attributes, UINTN* size, void* data) {
  if (name == nullptr || vendor == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  uint64_t sz = *size;
  EFI_STATUS s = tl_machine->VariableGet(Utf16(name), *vendor, attributes, &sz, static_cast<uint8_t*>(data));
  *size = sz;
  return s;
}
EFI_STATUS EFIAPI VarSet(const CHAR16* name, const EFI_GUID* vendor, uint32_t attributes, UINTN size, const void* data) {
  if (name == nullptr || vendor == nullptr || (size && data == nullptr)) return EFI_INVALID_PARAMETER;
  return tl_machine->VariableSet(Utf16(name), *vendor, attributes, size, static_cast<const uint8_t*>(data));
}
EFI_STATUS EFIAPI FlashWriteOp(SMM_FLASH_PROTOCOL*, uint64_t address, UINTN* size, const void* buffer) {
  if (size == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  return tl_machine->FlashWrite(address, *size, static_cast<const uint8_t*>(buffer));
}
EFI_STATUS EFIAPI FlashEraseOp(SMM_FLASH_PROTOCOL*, uint64_t address, UINTN* size) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  return tl_machine->FlashErase(address, *size);
}

// --- Software-SMI dispatch, thunk, mailbox-call ---

EFI_STATUS EFIAPI SwRegister(EFI_SMM_SW_DISPATCH_PROTOCOL*, EFI_SMM_SW_DISPATCH handler,
                             EFI_SMM_SW_DISPATCH_CONTEXT* context, EFI_HANDLE* handle) {
  if (handler == nullptr || context == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS s = tl_machine->SwDispatchRegister(reinterpret_cast<uint64_t>(handler), context->SwSmiInputValue);
  if (s == EFI_SUCCESS && handle) *handle = reinterpret_cast<EFI_HANDLE>(tl_machine->sw_smi_handlers().size());
  return s;
}
EFI_STATUS EFIAPI ThunkFarCall(LEGACY_THUNK_PROTOCOL*, uint16_t, uint16_t, IA32_REGISTER_BLOCK*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ThunkVideo(LEGACY_THUNK_PROTOCOL*, IA32_REGISTER_BLOCK* regs) {
  if (regs == nullptr) return EFI_INVALID_PARAMETER;
  return tl_machine->ThunkVideoInt(*regs);
}
EFI_STATUS EFIAPI MbConfigure(uint8_t port, uint64_t reserved, uint64_t block, uint64_t size, uint8_t arg5, uint64_t mailbox) {
  return tl_machine->MailboxConfigureCall({port, reserved, block, size, arg5, mailbox});
}
EFI_STATUS EFIAPI MbRegisterCallback(MAILBOX_CALL_HANDLER handler) {
  if (handler == nullptr) return EFI_INVALID_PARAMETER;
  return tl_machine->MailboxRegisterCallback(reinterpret_cast<uint64_t>(handler));
}

EFI_STATUS EFIAPI AccessGetCapabilities(EFI_SMM_ACCESS_PROTOCOL*, UINTN* size, EFI_SMRAM_DESCRIPTOR* map) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  uint64_t sz = *size;
  EFI_STATUS s = tl_machine->SmmAccessGetCapabilities(&sz, reinterpret_cast<uint8_t*>(map));
  *size = sz;
  return s;
}

void Build(HostFirmware& f, const Machine& m) {
  f.boot_services.Hdr.Signature = 0x56524553544f4f42ULL;  // "BOOTSERV"
  f.boot_services.AllocatePool = BsAllocatePool;
  f.boot_services.FreePool = BsFreePool;
  f.boot_services.HandleProtocol = BsHandleProtocol;
  f.boot_services.LocateProtocol = BsLocateProtocol;
  f.boot_services.CopyMem = BsCopyMem;
  f.boot_services.SetMem = BsSetMem;
  f.system_table.Hdr.Signature = 0x5453595320494249ULL;  // "IBI SYST"
  f.system_table.BootServices = &f.boot_services;
  f.smm_base.Register = SmmRegister;
  f.smm_base.InSmm = SmmInSmm;
  f.smm_base.GetSmstLocation = SmmGetSmst;
  f.boot_locator.Locate = RtLocate;
  f.smram_locator.Locate = RtLocate;
  f.variable.GetVariable = VarGet;
  f.variable.SetVariable = VarSet;
  f.flash.Write = FlashWriteOp;
  f.flash.Erase = FlashEraseOp;
  f.sw_dispatch.Register = SwRegister;
  f.sw_dispatch.MaximumSwiValue = 0xFF;
  f.thunk.FarCall = ThunkFarCall;
  f.thunk.VideoInt = ThunkVideo;
  f.setup_data.SetupData = m.setup_base();
  f.shared_area.OsLevelArea = m.oslevel_base();
  f.shared_area.MailboxArea = m.mailbox_base();
  f.mailbox_call.Configure = MbConfigure;
  f.mailbox_call.RegisterCallback = MbRegisterCallback;
  f.smm_access.GetCapabilities = AccessGetCapabilities;
  f.smst.SmmIo.Io.Read = SmstIoRead;
  f.smst.SmmIo.Io.Write = SmstIoWrite;
  f.smst.SmmAllocatePool = SmstAllocatePool;
  f.smst.SmmFreePool = SmstFreePool;
  f.smst.NumberOfCpus = 1;
  f.device_path = m.config().device_path;
  f.file_path = m.config().file_path;
  f.loaded_image.SystemTable = &f.system_table;
  f.loaded_image.DeviceHandle = &f.device_handle;
  f.loaded_image.FilePath =
      f.file_path.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(f.file_path.data());
}

}  // namespace

void AttachCpu(Machine& m) {
  tl_machine = &m;
  cpu::HostPlatformInstall(&kHostOps, &m);
}

// Thrown from the machine's access path when a run is past its budget and
// caught where the engine called into the driver. Unwinding through the
// driver is sound: its host library has unwind tables, and its code holds
// nothing a skipped frame would have to release (no destructors, no locks;
// pool buffers belong to HostFirmware, and the interrupt flag is the
// machine's, which it restores when an SMI or call ends).
namespace {
struct RunawayStop {};
}  // namespace

NativeEngine::NativeEngine() = default;
NativeEngine::~NativeEngine() = default;

void NativeEngine::StopRunaway() { throw RunawayStop{}; }

EFI_STATUS NativeEngine::RunEntry(Machine& m) {
  fw_ = std::make_unique<HostFirmware>();
  Build(*fw_, m);
  Enter(m, fw_.get());
  DriverStateReset();
  try {
    return PlatSmmEntry(&fw_->image_handle, &fw_->system_table);
  } catch (const RunawayStop&) {
    return kEfiAborted;
  }
}

EFI_STATUS NativeEngine::LoadSmmCopy(Machine& m) {
  Enter(m, fw_.get());
  // The SMRAM copy is a fresh load of the image: its state starts at zero.
  DriverStateReset();
  try {
    return PlatSmmEntry(&fw_->smm_image_handle, &fw_->system_table);
  } catch (const RunawayStop&) {
    return kEfiAborted;
  }
}

void NativeEngine::RunSwSmiHandler(Machine& m, const SwSmiRegistration& r) {
  Enter(m, fw_.get());
  EFI_SMM_SW_DISPATCH_CONTEXT context = {r.value};
  try {
    reinterpret_cast<EFI_SMM_SW_DISPATCH>(r.handler)(nullptr, &context);
  } catch (const RunawayStop&) {
  }
}

uint8_t NativeEngine::RunMailboxHandler(Machine& m, uint64_t handler, uint8_t code) {
  Enter(m, fw_.get());
  try {
    return reinterpret_cast<MAILBOX_CALL_HANDLER>(handler)(code);
  } catch (const RunawayStop&) {
    return 0xFF;
  }
}

}  // namespace sim
