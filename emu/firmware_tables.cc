// The firmware the image is handed, laid out in emulated memory with the
// driver's own definitions: system table, boot services, the SMM base
// service, the SMM system table, the located services. Each function
// pointer leads to a stop; the service behind it takes its arguments as
// the UEFI x64 convention passes them and calls the same machine operation
// as the native engine's binding.
#include <fmt/format.h>

#include <cstring>

#include "emu/engine_impl.h"
#include "platform/boot_services.h"
#include "platform/guids.h"
#include "platform/platform_services.h"
#include "platform/smm_services.h"

namespace emu {

namespace {

using sim::ServiceId;

// Writes a value through a pointer argument; faults when it is not firmware memory.
template <typename T>
bool Put(Impl& e, uint64_t guest, T v, const char* what) {
  uint8_t* p = e.NeedHost(guest, sizeof(T), what);
  if (p) std::memcpy(p, &v, sizeof(T));
  return p != nullptr;
}
template <typename T>
bool Get(Impl& e, uint64_t guest, T* v, const char* what) {
  const uint8_t* p = e.NeedHost(guest, sizeof(T), what);
  if (p) std::memcpy(v, p, sizeof(T));
  return p != nullptr;
}

uint64_t InterfaceOf(Impl& e, ServiceId id) {
  switch (id) {
    case ServiceId::SmmBase: return e.t.smm_base;
    case ServiceId::RuntimeLocator: return e.m->in_smm() ? e.t.smram_locator : e.t.boot_locator;
    case ServiceId::Variable: return e.t.variable;
    case ServiceId::Flash: return e.t.flash;
    case ServiceId::SwDispatch: return e.t.sw_dispatch;
    case ServiceId::Thunk: return e.t.thunk;
    case ServiceId::SetupData: return e.t.setup_data;
    case ServiceId::SharedArea: return e.t.shared_area;
    case ServiceId::MailboxCall: return e.t.mailbox_call;
    case ServiceId::SmmAccess: return e.t.smm_access;
    default: return 0;
  }
}

// --- Boot services ---

// AllocatePool(type, size, &buffer) from one of the two heaps.
void AllocateFrom(Impl& e, GuestPool& pool, const char* service, const char* what) {
  uint64_t size = e.Arg(1), out = e.Arg(2);
  uint64_t p = pool.Allocate(size);
  EFI_STATUS s = p ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  if (p && !Put(e, out, p, what)) return;
  e.m->NoteServiceCall(service, "AllocatePool", std::to_string(size) + " bytes", s);
  e.ret = s;
}

// FreePool(buffer): a buffer from either heap is taken back by its own.
void FreeTo(Impl& e, GuestPool& first, GuestPool& second) {
  uint64_t p = e.Arg(0);
  if (!first.Free(p)) second.Free(p);
  e.ret = EFI_SUCCESS;
}

void BsAllocatePool(Impl& e) { AllocateFrom(e, e.boot_pool, "boot-services", "AllocatePool buffer pointer"); }
void BsFreePool(Impl& e) { FreeTo(e, e.boot_pool, e.smm_pool); }

void BsHandleProtocol(Impl& e) {
  uint64_t handle = e.Arg(0), guid_at = e.Arg(1), out = e.Arg(2);
  EFI_GUID guid;
  if (!Get(e, guid_at, &guid, "HandleProtocol GUID")) return;
  EFI_STATUS s = EFI_UNSUPPORTED;
  uint64_t iface = 0;
  if ((handle == e.t.image_handle || handle == e.t.smm_image_handle) && GuidEqual(guid, guids::kLoadedImage)) {
    iface = e.t.loaded_image;
    s = EFI_SUCCESS;
  } else if (handle == e.t.device_handle && GuidEqual(guid, guids::kDevicePath) && e.t.device_path != 0) {
    iface = e.t.device_path;
    s = EFI_SUCCESS;
  }
  if (s == EFI_SUCCESS && !Put(e, out, iface, "HandleProtocol interface pointer")) return;
  e.m->NoteServiceCall("boot-services", "HandleProtocol", "", s);
  e.ret = s;
}

void BsLocateProtocol(Impl& e) {
  uint64_t guid_at = e.Arg(0), out = e.Arg(2);
  EFI_GUID guid;
  if (!Get(e, guid_at, &guid, "LocateProtocol GUID")) return;
  ServiceId id;
  EFI_STATUS s = e.m->LocateService(guid, false, &id);
  if (s == EFI_SUCCESS && !Put(e, out, InterfaceOf(e, id), "LocateProtocol interface pointer")) return;
  e.ret = s;
}

void BsCopyMem(Impl& e) {
  uint64_t dest = e.Arg(0), src = e.Arg(1), n = e.Arg(2);
  if (n != 0) {
    uint8_t* d = e.NeedHost(dest, n, "CopyMem destination");
    const uint8_t* s = d ? e.NeedHost(src, n, "CopyMem source") : nullptr;
    if (!d || !s) return;
    std::memmove(d, s, n);
  }
  e.m->NoteServiceCall("boot-services", "CopyMem", std::to_string(n) + " bytes", EFI_SUCCESS);
}

void BsSetMem(Impl& e) {
  uint64_t dest = e.Arg(0), n = e.Arg(1);
  uint8_t value = static_cast<uint8_t>(e.Arg(2));
  if (n == 0) return;
  if (uint8_t* d = e.NeedHost(dest, n, "SetMem destination")) std::memset(d, value, n);
}

// --- SMM base ---

void SmmRegister(Impl& e) {
  uint64_t path = e.Arg(1), handle = e.Arg(4);
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  if (path != 0) {
    uint64_t avail = std::min<uint64_t>(e.Avail(path), 4096);
    bytes = e.NeedHost(path, avail ? avail : 4, "Register device path");
    if (bytes == nullptr) return;
    size = sim::DevicePathBytes(bytes, avail);
  }
  EFI_STATUS s = e.m->SmmBaseRegister(bytes, size);
  if (s == EFI_SUCCESS && handle != 0 && !Put(e, handle, e.t.smm_image_handle, "Register image handle")) return;
  e.ret = s;
}

void SmmInSmm(Impl& e) {
  uint64_t out = e.Arg(1);
  bool v = false;
  EFI_STATUS s = e.m->SmmBaseInSmm(&v);
  if (s == EFI_SUCCESS && !Put<uint8_t>(e, out, v ? 1 : 0, "InSmm flag")) return;
  e.ret = s;
}

void SmmGetSmst(Impl& e) {
  uint64_t out = e.Arg(1);
  EFI_STATUS s = e.m->SmmBaseGetSmst();
  if (s == EFI_SUCCESS && !Put(e, out, e.t.smst, "GetSmstLocation table pointer")) return;
  e.ret = s;
}

// --- SMM system table ---

unsigned WidthBytes(uint64_t w) { return w <= SMM_IO_UINT64 ? 1u << w : 0; }

void SmstIo(Impl& e, bool write) {
  unsigned n = WidthBytes(static_cast<uint32_t>(e.Arg(1)));
  uint64_t address = e.Arg(2), count = e.Arg(3), buffer = e.Arg(4);
  if (n == 0 || n > 4 || buffer == 0) {
    e.ret = EFI_INVALID_PARAMETER;
    return;
  }
  uint8_t* p = e.NeedHost(buffer, count * n, write ? "SMM I/O write buffer" : "SMM I/O read buffer");
  if (p == nullptr) return;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    if (write) {
      std::memcpy(&v, p + i * n, n);
      e.m->DriverIoWrite(static_cast<uint16_t>(address), v, n);
    } else {
      v = e.m->DriverIoRead(static_cast<uint16_t>(address), n);
      std::memcpy(p + i * n, &v, n);
    }
  }
  e.ret = EFI_SUCCESS;
}
void SmstIoRead(Impl& e) { SmstIo(e, false); }
void SmstIoWrite(Impl& e) { SmstIo(e, true); }

void SmstAllocatePool(Impl& e) { AllocateFrom(e, e.smm_pool, "smst", "SmmAllocatePool buffer pointer"); }

void SmstFreePool(Impl& e) {
  FreeTo(e, e.smm_pool, e.boot_pool);
  e.m->NoteServiceCall("smst", "FreePool", "", EFI_SUCCESS);
}

// --- SMM runtime locator, variable and flash services ---

void RtLocate(Impl& e) {
  uint64_t guid_at = e.Arg(0), out = e.Arg(2);
  EFI_GUID guid;
  if (!Get(e, guid_at, &guid, "locator GUID")) return;
  ServiceId id;
  EFI_STATUS s = e.m->LocateService(guid, true, &id);
  uint64_t iface = id == ServiceId::RuntimeLocator ? e.t.smram_locator : InterfaceOf(e, id);
  if (s == EFI_SUCCESS && !Put(e, out, iface, "locator interface pointer")) return;
  e.ret = s;
}

// A variable name: UTF-16, ended by a zero or after 512 characters.
bool Name(Impl& e, uint64_t at, std::u16string* name) {
  for (size_t i = 0; i < 512; ++i) {
    uint16_t c;
    if (!Get(e, at + 2 * i, &c, "variable name")) return false;
    if (c == 0) break;
    *name += static_cast<char16_t>(c);
  }
  return true;
}

void VarGet(Impl& e) {
  uint64_t name_at = e.Arg(0), vendor_at = e.Arg(1), attr_at = e.Arg(2), size_at = e.Arg(3), data_at = e.Arg(4);
  if (name_at == 0 || vendor_at == 0 || size_at == 0) {
    e.ret = EFI_INVALID_PARAMETER;
    return;
  }
  std::u16string name;
  EFI_GUID vendor;
  uint64_t size;
  if (!Name(e, name_at, &name) || !Get(e, vendor_at, &vendor, "variable GUID") || !Get(e, size_at, &size, "variable size"))
    return;
  uint32_t* attributes = nullptr;
  if (attr_at != 0 && (attributes = e.HostAs<uint32_t>(attr_at)) == nullptr) {
    e.NeedHost(attr_at, 4, "variable attributes");
    return;
  }
  uint8_t* data = nullptr;
  if (data_at != 0 && size != 0 && (data = e.NeedHost(data_at, size, "variable data buffer")) == nullptr) return;
  EFI_STATUS s = e.m->VariableGet(name, vendor, attributes, &size, data);
  Put(e, size_at, size, "variable size");
  e.ret = s;
}

void VarSet(Impl& e) {
  uint64_t name_at = e.Arg(0), vendor_at = e.Arg(1), size = e.Arg(3), data_at = e.Arg(4);
  uint32_t attributes = static_cast<uint32_t>(e.Arg(2));
  if (name_at == 0 || vendor_at == 0 || (size && data_at == 0)) {
    e.ret = EFI_INVALID_PARAMETER;
    return;
  }
  std::u16string name;
  EFI_GUID vendor;
  if (!Name(e, name_at, &name) || !Get(e, vendor_at, &vendor, "variable GUID")) return;
  const uint8_t* data = nullptr;
  if (size != 0 && (data = e.NeedHost(data_at, size, "variable data")) == nullptr) return;
  e.ret = e.m->VariableSet(name, vendor, attributes, size, data);
}

void FlashWriteOp(Impl& e) {
  uint64_t address = e.Arg(1), size_at = e.Arg(2), buffer = e.Arg(3);
  if (size_at == 0 || buffer == 0) {
    e.ret = EFI_INVALID_PARAMETER;
    return;
  }
  uint64_t size;
  if (!Get(e, size_at, &size, "flash write size")) return;
  const uint8_t* data = size ? e.NeedHost(buffer, size, "flash write buffer") : e.fw;
  if (data == nullptr) return;
  e.ret = e.m->FlashWrite(address, size, data);
}

void FlashEraseOp(Impl& e) {
  uint64_t address = e.Arg(1), size_at = e.Arg(2);
  if (size_at == 0) {
    e.ret = EFI_INVALID_PARAMETER;
    return;
  }
  uint64_t size;
  if (!Get(e, size_at, &size, "flash erase size")) return;
  e.ret = e.m->FlashErase(address, size);
}

// --- Software-SMI dispatch, legacy-interrupt thunk, mailbox-call service ---

void SwRegister(Impl& e) {
  uint64_t handler = e.Arg(1), context = e.Arg(2), handle = e.Arg(3);
  if (handler == 0 || context == 0) {
    e.ret = EFI_INVALID_PARAMETER;
    return;
  }
  uint64_t value;
  if (!Get(e, context, &value, "dispatch context")) return;
  EFI_STATUS s = e.m->SwDispatchRegister(handler, value);
  if (s == EFI_SUCCESS && handle != 0 && !Put<uint64_t>(e, handle, e.m->sw_smi_handlers().size(), "dispatch handle"))
    return;
  e.ret = s;
}

void ThunkFarCall(Impl& e) { e.ret = EFI_UNSUPPORTED; }

void ThunkVideo(Impl& e) {
  uint64_t regs_at = e.Arg(1);
  if (regs_at == 0) {
    e.ret = EFI_INVALID_PARAMETER;
    return;
  }
  IA32_REGISTER_BLOCK regs;
  if (!Get(e, regs_at, &regs, "video register block")) return;
  e.ret = e.m->ThunkVideoInt(regs);
}

void MbConfigure(Impl& e) {
  sim::MailboxConfigure args{static_cast<uint8_t>(e.Arg(0)), e.Arg(1), e.Arg(2), e.Arg(3),
                             static_cast<uint8_t>(e.Arg(4)), e.Arg(5)};
  if (!e.fault.empty()) return;
  e.ret = e.m->MailboxConfigureCall(args);
}

void MbRegisterCallback(Impl& e) {
  uint64_t handler = e.Arg(0);
  e.ret = handler == 0 ? EFI_INVALID_PARAMETER : e.m->MailboxRegisterCallback(handler);
}

// --- SMM access service ---

void AccessGetCapabilities(Impl& e) {
  uint64_t size_at = e.Arg(1), map_at = e.Arg(2);
  if (size_at == 0) {
    e.ret = EFI_INVALID_PARAMETER;
    return;
  }
  uint64_t size;
  if (!Get(e, size_at, &size, "SMRAM map size")) return;
  uint8_t* map = nullptr;
  if (map_at != 0 && size != 0 && (map = e.NeedHost(map_at, size, "SMRAM map buffer")) == nullptr) return;
  EFI_STATUS s = e.m->SmmAccessGetCapabilities(&size, map);
  if (!Put(e, size_at, size, "SMRAM map size")) return;
  e.ret = s;
}

// Every pointer-sized member of a table still zero after the provided
// services are set leads to a stop that reports the call.
void FillUnprovided(Impl& e, uint64_t table, size_t first, size_t end, const char* what) {
  for (size_t off = first; off + 8 <= end; off += 8) {
    uint64_t* slot = e.HostAs<uint64_t>(table + off);
    if (*slot == 0) *slot = e.StopAddress(e.AddStop(fmt::format("{} member at offset 0x{:x}", what, off), nullptr));
  }
}

template <typename T>
T Fn(Impl& e, const char* name, void (*fn)(Impl&)) {
  return reinterpret_cast<T>(e.StopAddress(e.AddStop(name, fn)));
}

template <typename T>
T* Table(Impl& e, uint64_t* at) {
  *at = e.TableAlloc(sizeof(T));
  return e.HostAs<T>(*at);
}

uint64_t Bytes(Impl& e, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return 0;
  uint64_t at = e.TableAlloc(bytes.size());
  std::memcpy(e.Host(at, bytes.size()), bytes.data(), bytes.size());
  return at;
}

}  // namespace

size_t Impl::AddStop(std::string name, void (*fn)(Impl&)) {
  if ((stops.size() + 1) * kStopSpacing > area::kStops.size) throw std::logic_error("image engine: too many service stops");
  stops.push_back({std::move(name), fn});
  return stops.size() - 1;
}

void Impl::BuildFirmware() {
  std::memset(fw + area::kTables.offset, 0, area::kTables.size);
  std::memset(fw + area::kSmmScratch.offset, 0, area::kSmmScratch.size);
  tables_next = 0;
  boot_pool.Reset();
  smm_pool.Reset();
  stops.clear();
  AddStop("return to the machine", nullptr);
  t = {};

  auto* bs = Table<EFI_BOOT_SERVICES>(*this, &t.boot_services);
  bs->Hdr.Signature = 0x56524553544f4f42ULL;  // "BOOTSERV"
  bs->Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  bs->AllocatePool = Fn<EFI_ALLOCATE_POOL>(*this, "boot services AllocatePool", BsAllocatePool);
  bs->FreePool = Fn<EFI_FREE_POOL>(*this, "boot services FreePool", BsFreePool);
  bs->HandleProtocol = Fn<EFI_HANDLE_PROTOCOL>(*this, "boot services HandleProtocol", BsHandleProtocol);
  bs->LocateProtocol = Fn<EFI_LOCATE_PROTOCOL>(*this, "boot services LocateProtocol", BsLocateProtocol);
  bs->CopyMem = Fn<EFI_COPY_MEM>(*this, "boot services CopyMem", BsCopyMem);
  bs->SetMem = Fn<EFI_SET_MEM>(*this, "boot services SetMem", BsSetMem);
  FillUnprovided(*this, t.boot_services, sizeof(EFI_TABLE_HEADER), sizeof(EFI_BOOT_SERVICES), "boot services");

  auto* st = Table<EFI_SYSTEM_TABLE>(*this, &t.system_table);
  st->Hdr.Signature = 0x5453595320494249ULL;  // "IBI SYST"
  st->Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  st->BootServices = reinterpret_cast<EFI_BOOT_SERVICES*>(t.boot_services);

  auto* smm = Table<EFI_SMM_BASE_PROTOCOL>(*this, &t.smm_base);
  smm->Register = Fn<EFI_SMM_REGISTER_HANDLER>(*this, "SMM base Register", SmmRegister);
  smm->InSmm = Fn<EFI_SMM_INSIDE_OUT>(*this, "SMM base InSmm", SmmInSmm);
  smm->GetSmstLocation = Fn<EFI_SMM_GET_SMST_LOCATION>(*this, "SMM base GetSmstLocation", SmmGetSmst);
  FillUnprovided(*this, t.smm_base, 0, sizeof(EFI_SMM_BASE_PROTOCOL), "SMM base");

  Table<SMM_RUNTIME_LOCATOR_PROTOCOL>(*this, &t.boot_locator)->Locate =
      Fn<SMM_RT_LOCATE>(*this, "runtime locator Locate", RtLocate);
  Table<SMM_RUNTIME_LOCATOR_PROTOCOL>(*this, &t.smram_locator)->Locate =
      Fn<SMM_RT_LOCATE>(*this, "SMRAM runtime locator Locate", RtLocate);

  auto* var = Table<SMM_VARIABLE_PROTOCOL>(*this, &t.variable);
  var->GetVariable = Fn<SMM_GET_VARIABLE>(*this, "variable GetVariable", VarGet);
  var->SetVariable = Fn<SMM_SET_VARIABLE>(*this, "variable SetVariable", VarSet);
  FillUnprovided(*this, t.variable, 0, sizeof(SMM_VARIABLE_PROTOCOL), "SMM variable service");

  auto* flash = Table<SMM_FLASH_PROTOCOL>(*this, &t.flash);
  flash->Write = Fn<SMM_FLASH_WRITE>(*this, "flash Write", FlashWriteOp);
  flash->Erase = Fn<SMM_FLASH_ERASE>(*this, "flash Erase", FlashEraseOp);
  FillUnprovided(*this, t.flash, 0, sizeof(SMM_FLASH_PROTOCOL), "SMM flash service");

  auto* sw = Table<EFI_SMM_SW_DISPATCH_PROTOCOL>(*this, &t.sw_dispatch);
  sw->Register = Fn<EFI_SMM_SW_REGISTER>(*this, "software-SMI dispatch Register", SwRegister);
  sw->MaximumSwiValue = 0xFF;
  FillUnprovided(*this, t.sw_dispatch, 0, offsetof(EFI_SMM_SW_DISPATCH_PROTOCOL, MaximumSwiValue),
                 "software-SMI dispatch");

  auto* thunk = Table<LEGACY_THUNK_PROTOCOL>(*this, &t.thunk);
  thunk->FarCall = Fn<LEGACY_THUNK_FAR_CALL>(*this, "thunk FarCall", ThunkFarCall);
  thunk->VideoInt = Fn<LEGACY_THUNK_VIDEO_INT>(*this, "thunk VideoInt", ThunkVideo);

  Table<SETUP_DATA_PROTOCOL>(*this, &t.setup_data)->SetupData = m->setup_base();
  auto* shared = Table<SHARED_AREA_PROTOCOL>(*this, &t.shared_area);
  shared->OsLevelArea = m->oslevel_base();
  shared->MailboxArea = m->mailbox_base();

  auto* mb = Table<MAILBOX_CALL_PROTOCOL>(*this, &t.mailbox_call);
  mb->Configure = Fn<MAILBOX_CONFIGURE>(*this, "mailbox-call Configure", MbConfigure);
  mb->RegisterCallback = Fn<MAILBOX_REGISTER_CALLBACK>(*this, "mailbox-call RegisterCallback", MbRegisterCallback);

  auto* access = Table<EFI_SMM_ACCESS_PROTOCOL>(*this, &t.smm_access);
  access->GetCapabilities = Fn<EFI_SMM_ACCESS_CAPABILITIES>(*this, "SMM access GetCapabilities", AccessGetCapabilities);
  FillUnprovided(*this, t.smm_access, 0, offsetof(EFI_SMM_ACCESS_PROTOCOL, LockState), "SMM access service");

  auto* smst = Table<EFI_SMM_SYSTEM_TABLE>(*this, &t.smst);
  smst->Hdr.HeaderSize = sizeof(EFI_SMM_SYSTEM_TABLE);
  smst->SmmIo.Io.Read = Fn<EFI_SMM_CPU_IO>(*this, "SMM CPU I/O Io.Read", SmstIoRead);
  smst->SmmIo.Io.Write = Fn<EFI_SMM_CPU_IO>(*this, "SMM CPU I/O Io.Write", SmstIoWrite);
  smst->SmmIo.Mem.Read = Fn<EFI_SMM_CPU_IO>(*this, "SMM CPU I/O Mem.Read", nullptr);
  smst->SmmIo.Mem.Write = Fn<EFI_SMM_CPU_IO>(*this, "SMM CPU I/O Mem.Write", nullptr);
  smst->SmmAllocatePool = Fn<EFI_SMM_ALLOCATE_POOL>(*this, "SMM AllocatePool", SmstAllocatePool);
  smst->SmmFreePool = Fn<EFI_SMM_FREE_POOL>(*this, "SMM FreePool", SmstFreePool);
  smst->NumberOfCpus = 1;
  for (void** slot : {&smst->SmmInstallConfigurationTable, &smst->SmmAllocatePages, &smst->SmmFreePages,
                      &smst->SmmStartupThisAp})
    *slot = reinterpret_cast<void*>(StopAddress(AddStop(
        fmt::format("SMM system table member at offset 0x{:x}",
                    reinterpret_cast<uint8_t*>(slot) - reinterpret_cast<uint8_t*>(smst)),
        nullptr)));

  t.image_handle = TableAlloc(16);
  t.device_handle = TableAlloc(16);
  t.smm_image_handle = TableAlloc(16);
  t.device_path = Bytes(*this, m->config().device_path);
  uint64_t file_path = Bytes(*this, m->config().file_path);
  auto* li = Table<EFI_LOADED_IMAGE_PROTOCOL>(*this, &t.loaded_image);
  li->SystemTable = reinterpret_cast<EFI_SYSTEM_TABLE*>(t.system_table);
  li->DeviceHandle = reinterpret_cast<EFI_HANDLE>(t.device_handle);
  li->FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(file_path);
  t.sw_context = Guest(area::kSmmScratch);
}

}  // namespace emu
