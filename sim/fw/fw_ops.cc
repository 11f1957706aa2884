// What each firmware service operation does, with the arguments its
// calling convention passes (fw_core.h). The table at the end gives each
// operation its labels and argument rules.
#include "sim/fw/fw_ops.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "platform/platform_services.h"
#include "platform/smm_services.h"
#include "sim/fw/fw_core.h"
#include "sim/machine.h"

namespace sim {

namespace {

// The longest device path the SMM base service reads from the image.
constexpr uint64_t kMaxDevicePathBytes = 4096;
// The longest variable name read, in UTF-16 characters.
constexpr size_t kMaxVariableNameChars = 512;

// --- Boot services and the SMM system table's pool ---

// AllocatePool(type, size, &buffer), answering as the pool is set to.
EFI_STATUS AllocateFrom(FwCall& c, Heap heap, const char* what, PoolAnswer answer = PoolAnswer::Works) {
  uint64_t size = c.Arg(1), out = c.Arg(2);
  if (answer == PoolAnswer::Null && !c.Put(out, uint64_t{0}, what)) return kEfiAborted;
  PoolHeap& h = c.core.heap(heap);
  uint64_t p = answer == PoolAnswer::Works ? h.Allocate(size) : 0;
  EFI_STATUS s = p || answer == PoolAnswer::Null ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  if (p && !c.Put(out, p, what)) {
    h.Free(p);
    return kEfiAborted;
  }
  c.Log(fmt::format("{} bytes", size), s);
  return s;
}

// FreePool(buffer): a buffer of either heap is taken back by its own.
void FreeTo(FwCall& c, Heap first, Heap second) {
  uint64_t p = c.Arg(0);
  if (!c.core.heap(first).Free(p)) c.core.heap(second).Free(p);
}

EFI_STATUS BsAllocatePool(FwCall& c) { return AllocateFrom(c, Heap::Boot, "AllocatePool buffer pointer"); }

EFI_STATUS BsFreePool(FwCall& c) {
  FreeTo(c, Heap::Boot, Heap::Smm);
  return EFI_SUCCESS;
}

EFI_STATUS SmstAllocatePool(FwCall& c) {
  return AllocateFrom(c, Heap::Smm, "SmmAllocatePool buffer pointer", c.m().config().smm_pool);
}

EFI_STATUS SmstFreePool(FwCall& c) {
  FreeTo(c, Heap::Smm, Heap::Boot);
  c.Log("", EFI_SUCCESS);
  return EFI_SUCCESS;
}

// Which interface each handle carries.
struct HandleRow {
  FwObject handle;
  const EFI_GUID* guid;
  FwObject iface;
};
constexpr HandleRow kHandles[] = {
    {FwObject::ImageHandle, &guids::kLoadedImage, FwObject::LoadedImage},
    {FwObject::SmmImageHandle, &guids::kLoadedImage, FwObject::LoadedImage},
    {FwObject::DeviceHandle, &guids::kDevicePath, FwObject::DevicePath},
};

// HandleProtocol(handle, &guid, &interface). An interface the engine has
// not placed (no device path) is not on its handle.
EFI_STATUS BsHandleProtocol(FwCall& c) {
  uint64_t handle = c.Arg(0), guid_at = c.Arg(1), out = c.Arg(2);
  EFI_GUID guid;
  if (!c.Get(guid_at, &guid, "HandleProtocol GUID")) return kEfiAborted;
  FwObject on = c.core.ObjectAt(handle);
  EFI_STATUS s = EFI_UNSUPPORTED;
  uint64_t iface = 0;
  for (const HandleRow& r : kHandles)
    if (on == r.handle && GuidEqual(guid, *r.guid) && c.core.AddressOf(r.iface) != 0) {
      iface = c.core.AddressOf(r.iface);
      s = EFI_SUCCESS;
      break;
    }
  if (s == EFI_SUCCESS && !c.Put(out, iface, "HandleProtocol interface pointer")) return kEfiAborted;
  c.Log("", s);
  return s;
}

// LocateProtocol(&guid, registration, &interface), through boot services
// (smram false) or the runtime locator. The locator found from SMRAM, or
// from boot services while in SMM, is its SMRAM instance.
EFI_STATUS Locate(FwCall& c, bool smram, const char* guid_what, const char* out_what) {
  uint64_t guid_at = c.Arg(0), out = c.Arg(2);
  EFI_GUID guid;
  if (!c.Get(guid_at, &guid, guid_what)) return kEfiAborted;
  for (int i = 0; i < kServiceCount; ++i) {
    auto id = static_cast<ServiceId>(i);
    if (!GuidEqual(guid, ServiceGuid(id))) continue;
    bool listed = smram ? ServiceInSmramDatabase(id) : ServiceInBootDatabase(id);
    ServiceMode mode = c.m().mode(id);
    bool installed = mode != ServiceMode::Absent && (mode != ServiceMode::Late || c.m().booted());
    EFI_STATUS s = (!listed || !installed) ? EFI_NOT_FOUND : EFI_SUCCESS;
    c.Log(ServiceName(id), s);
    if (s != EFI_SUCCESS) return s;
    FwObject iface = InterfaceObject(id);
    if (id == ServiceId::RuntimeLocator && (smram || c.m().in_smm())) iface = FwObject::SmramLocator;
    if (!c.Put(out, c.core.AddressOf(iface), out_what)) return kEfiAborted;
    return s;
  }
  c.Log("unknown guid", EFI_NOT_FOUND);
  return EFI_NOT_FOUND;
}

EFI_STATUS BsLocateProtocol(FwCall& c) {
  return Locate(c, false, "LocateProtocol GUID", "LocateProtocol interface pointer");
}
EFI_STATUS RtLocate(FwCall& c) { return Locate(c, true, "locator GUID", "locator interface pointer"); }

// CopyMem(dest, src, length): overlapping ranges copy as memmove does.
EFI_STATUS BsCopyMem(FwCall& c) {
  uint64_t dest = c.Arg(0), src = c.Arg(1), n = c.Arg(2);
  if (n != 0) {
    uint8_t* d = c.Bytes(dest, n, "CopyMem destination");
    const uint8_t* s = d ? c.Bytes(src, n, "CopyMem source") : nullptr;
    if (!d || !s) return kEfiAborted;
    std::memmove(d, s, n);
  }
  c.Log(fmt::format("{} bytes", n), EFI_SUCCESS);
  return EFI_SUCCESS;
}

// SetMem(dest, length, value).
EFI_STATUS BsSetMem(FwCall& c) {
  uint64_t dest = c.Arg(0), n = c.Arg(1);
  auto value = static_cast<uint8_t>(c.Arg(2));
  if (n == 0) return EFI_SUCCESS;
  uint8_t* d = c.Bytes(dest, n, "SetMem destination");
  if (d == nullptr) return kEfiAborted;
  std::memset(d, value, n);
  return EFI_SUCCESS;
}

// --- SMM base ---

// Register(this, path, source, source size, &image handle, legacy): loads
// the SMRAM copy of the image and runs its entry, once, from outside SMM.
EFI_STATUS SmmRegister(FwCall& c) {
  uint64_t path = c.Arg(1), handle = c.Arg(4);
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  if (path != 0) {
    uint64_t avail = c.core.memory().Reach(path, kMaxDevicePathBytes);
    bytes = c.Bytes(path, avail ? avail : 4, "Register device path");
    if (bytes == nullptr) return kEfiAborted;
    size = DevicePathBytes(bytes, avail);
  }
  c.m().NoteRegisteredPath(bytes, size);
  if (c.Failing() || c.m().in_smm()) {
    c.Log("", EFI_DEVICE_ERROR);
    return EFI_DEVICE_ERROR;
  }
  c.Log(fmt::format("path of {} bytes", size), EFI_SUCCESS);
  c.m().RunSmmCopy();
  if (handle != 0 && !c.Put(handle, c.core.AddressOf(FwObject::SmmImageHandle), "Register image handle"))
    return kEfiAborted;
  return EFI_SUCCESS;
}

// InSmm(this, &flag).
EFI_STATUS SmmInSmm(FwCall& c) {
  bool in = c.m().in_smm();
  c.Log(in ? "in smm" : "outside smm", EFI_SUCCESS);
  if (!c.Put<uint8_t>(c.Arg(1), in ? 1 : 0, "InSmm flag")) return kEfiAborted;
  return EFI_SUCCESS;
}

// GetSmstLocation(this, &table).
EFI_STATUS SmmGetSmstLocation(FwCall& c) {
  c.Log("", EFI_SUCCESS);
  if (!c.Put(c.Arg(1), c.core.AddressOf(FwObject::Smst), "GetSmstLocation table pointer")) return kEfiAborted;
  return EFI_SUCCESS;
}

// --- SMM CPU I/O ---

// Io.Read / Io.Write(this, width, port, count, buffer): count transfers of
// 1, 2 or 4 bytes each; the 64-bit width and unknown codes are refused, as
// is a count whose buffer would not fit the address space.
EFI_STATUS SmstIo(FwCall& c, bool write) {
  auto width = static_cast<uint32_t>(c.Arg(1));
  uint64_t address = c.Arg(2), count = c.Arg(3), buffer = c.Arg(4);
  unsigned n = width < SMM_IO_UINT64 ? 1u << width : 0;
  if (n == 0 || count > std::numeric_limits<uint64_t>::max() / n) return EFI_INVALID_PARAMETER;
  uint8_t* p = c.Bytes(buffer, count * n, write ? "SMM I/O write buffer" : "SMM I/O read buffer");
  if (p == nullptr) return kEfiAborted;
  auto port = static_cast<uint16_t>(address);
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    if (write) {
      std::memcpy(&v, p + i * n, n);
      c.m().DriverIoWrite(port, v, n);
    } else {
      v = c.m().DriverIoRead(port, n);
      std::memcpy(p + i * n, &v, n);
    }
  }
  return EFI_SUCCESS;
}
EFI_STATUS SmstIoRead(FwCall& c) { return SmstIo(c, false); }
EFI_STATUS SmstIoWrite(FwCall& c) { return SmstIo(c, true); }

// --- SMM variable service ---

// A variable name: UTF-16, ended by a zero or after kMaxVariableNameChars.
bool ReadName(FwCall& c, uint64_t at, std::u16string* name) {
  for (size_t i = 0; i < kMaxVariableNameChars; ++i) {
    uint16_t ch;
    if (!c.Get(at + 2 * i, &ch, "variable name")) return false;
    if (ch == 0) break;
    *name += static_cast<char16_t>(ch);
  }
  return true;
}

// GetVariable(name, &vendor, &attributes or null, &size, data).
EFI_STATUS VarGetVariable(FwCall& c) {
  uint64_t name_at = c.Arg(0), vendor_at = c.Arg(1), attr_at = c.Arg(2), size_at = c.Arg(3), data_at = c.Arg(4);
  std::u16string name;
  EFI_GUID vendor;
  uint64_t size;
  uint32_t attributes = 0;
  if (!ReadName(c, name_at, &name) || !c.Get(vendor_at, &vendor, "variable GUID") ||
      !c.Get(size_at, &size, "variable size") || (attr_at != 0 && !c.Get(attr_at, &attributes, "variable attributes")))
    return kEfiAborted;
  uint8_t* data = nullptr;
  if (data_at != 0 && size != 0 && (data = c.Bytes(data_at, size, "variable data buffer")) == nullptr)
    return kEfiAborted;
  EFI_STATUS s = c.Failing() ? EFI_DEVICE_ERROR
                             : c.m().variables().Get(name, vendor, attr_at ? &attributes : nullptr, &size, data);
  c.Log(VariableStore::Key(name, vendor) + fmt::format(" size {}", size), s);
  if (!c.Put(size_at, size, "variable size") || (attr_at != 0 && !c.Put(attr_at, attributes, "variable attributes")))
    return kEfiAborted;
  return s;
}

// SetVariable(name, &vendor, attributes, size, data).
EFI_STATUS VarSetVariable(FwCall& c) {
  uint64_t name_at = c.Arg(0), vendor_at = c.Arg(1), size = c.Arg(3), data_at = c.Arg(4);
  auto attributes = static_cast<uint32_t>(c.Arg(2));
  std::u16string name;
  EFI_GUID vendor;
  if (!ReadName(c, name_at, &name) || !c.Get(vendor_at, &vendor, "variable GUID")) return kEfiAborted;
  const uint8_t* data = nullptr;
  if (size != 0 && (data = c.Bytes(data_at, size, "variable data")) == nullptr) return kEfiAborted;
  EFI_STATUS s = c.Failing() ? EFI_DEVICE_ERROR : c.m().variables().Set(name, vendor, attributes, size, data);
  c.Log(VariableStore::Key(name, vendor) + fmt::format(" attributes 0x{:x} size {}", attributes, size), s);
  return s;
}

// --- SMM flash service ---
// The failing mode and the device's answer are the machine's FlashWrite and
// FlashErase, which take plain arguments.

// Write(this, address, &size, buffer).
EFI_STATUS FlashWrite(FwCall& c) {
  uint64_t address = c.Arg(1), size_at = c.Arg(2), buffer = c.Arg(3);
  uint64_t size;
  if (!c.Get(size_at, &size, "flash write size")) return kEfiAborted;
  static const uint8_t kNothing = 0;
  const uint8_t* data = size ? c.Bytes(buffer, size, "flash write buffer") : &kNothing;
  if (data == nullptr) return kEfiAborted;
  EFI_STATUS s = c.m().FlashWrite(address, size, data);
  c.Log(fmt::format("0x{:08x} size 0x{:x}", address, size), s);
  return s;
}

// Erase(this, address, &size).
EFI_STATUS FlashErase(FwCall& c) {
  uint64_t address = c.Arg(1), size_at = c.Arg(2);
  uint64_t size;
  if (!c.Get(size_at, &size, "flash erase size")) return kEfiAborted;
  EFI_STATUS s = c.m().FlashErase(address, size);
  c.Log(fmt::format("0x{:08x} size 0x{:x}", address, size), s);
  return s;
}

// --- Software-SMI dispatch, legacy-interrupt thunk, mailbox-call service ---

// Register(this, handler, &context, &handle): the handle written back is
// the registration's number, from 1.
EFI_STATUS SwRegister(FwCall& c) {
  uint64_t handler = c.Arg(1), context = c.Arg(2), handle = c.Arg(3);
  uint64_t value;
  if (!c.Get(context, &value, "dispatch context")) return kEfiAborted;
  c.m().AddSwSmiHandler(handler, value);
  c.Log(fmt::format("handler for SMI value 0x{:02x}", value), EFI_SUCCESS);
  if (handle != 0 && !c.Put<uint64_t>(handle, c.m().sw_smi_handlers().size(), "dispatch handle")) return kEfiAborted;
  return EFI_SUCCESS;
}

EFI_STATUS ThunkFarCall(FwCall&) { return EFI_UNSUPPORTED; }

// VideoInt(this, &registers).
EFI_STATUS ThunkVideoInt(FwCall& c) {
  IA32_REGISTER_BLOCK regs;
  if (!c.Get(c.Arg(1), &regs, "video register block")) return kEfiAborted;
  c.m().AddThunkCall(regs);
  c.Log(fmt::format("eax 0x{:08x} ebx 0x{:08x} ecx 0x{:08x}", regs.Eax, regs.Ebx, regs.Ecx), EFI_SUCCESS);
  return EFI_SUCCESS;
}

// Configure(port, reserved, block, block size, arg5, mailbox).
EFI_STATUS MbConfigure(FwCall& c) {
  MailboxConfigure args{static_cast<uint8_t>(c.Arg(0)), c.Arg(1), c.Arg(2), c.Arg(3),
                        static_cast<uint8_t>(c.Arg(4)), c.Arg(5)};
  c.m().AddMailboxConfigure(args);
  c.Log(fmt::format("port 0x{:02x}, 0x{:x}, block 0x{:x}+0x{:x}, 0x{:02x}, mailbox 0x{:x}", args.smi_port,
                    args.reserved, args.block_address, args.block_size, args.arg5, args.mailbox),
        EFI_SUCCESS);
  return EFI_SUCCESS;
}

// RegisterCallback(handler).
EFI_STATUS MbRegisterCallback(FwCall& c) {
  c.m().SetMailboxCallback(c.Arg(0));
  c.Log("", EFI_SUCCESS);
  return EFI_SUCCESS;
}

// --- SMM access service ---

// GetCapabilities(this, &size, map): the machine's SMRAM regions as
// descriptors of four 64-bit fields, when the caller's buffer holds them
// all; otherwise EFI_BUFFER_TOO_SMALL with the size needed.
EFI_STATUS AccessGetCapabilities(FwCall& c) {
  uint64_t size_at = c.Arg(1), map_at = c.Arg(2);
  uint64_t buffer;
  if (!c.Get(size_at, &buffer, "SMRAM map size")) return kEfiAborted;
  uint8_t* map = nullptr;
  if (map_at != 0 && buffer != 0 && (map = c.Bytes(map_at, buffer, "SMRAM map buffer")) == nullptr) return kEfiAborted;
  const std::vector<SmramRegion>& regions = c.m().config().smram_map;
  uint64_t need = regions.size() * kSmramRegionBytes;
  SmmAccessAnswer answer{true, EFI_SUCCESS, buffer, buffer, 0};
  if (c.Failing()) {
    answer.status = EFI_DEVICE_ERROR;
  } else if (buffer < need) {
    answer.status = EFI_BUFFER_TOO_SMALL;
    answer.reported_size = need;
  } else if (map == nullptr && need != 0) {
    answer.status = EFI_INVALID_PARAMETER;
  } else {
    for (size_t i = 0; i < regions.size(); ++i) {
      const SmramRegion& r = regions[i];
      const uint64_t fields[4] = {r.physical_start, r.cpu_start, r.size, r.state};
      std::memcpy(map + i * kSmramRegionBytes, fields, sizeof fields);
    }
    answer.regions_given = regions.size();
    answer.reported_size = c.m().config().smram_map_reported_size.value_or(need);
  }
  c.m().NoteSmmAccessAnswer(answer);
  c.Log(fmt::format("buffer {} bytes, {} regions", buffer, regions.size()), answer.status);
  if (!c.Put(size_at, answer.reported_size, "SMRAM map size")) return kEfiAborted;
  return answer.status;
}

constexpr uint8_t Args(std::initializer_list<int> indexes) {
  uint8_t mask = 0;
  for (int i : indexes) mask = static_cast<uint8_t>(mask | 1u << i);
  return mask;
}

constexpr ServiceId kNoService = ServiceId::Count;
using enum FailRule;

// op, service and operation labels, owner, failing rule, argument count,
// non-null arguments, non-null when sized, the sizing argument, returns a
// status, operation.
constexpr FwOpRow kOps[] = {
    {FwOp::BsAllocatePool, "boot-services", "AllocatePool", kNoService, Never, 3, 0, 0, 0, true, BsAllocatePool},
    {FwOp::BsFreePool, "boot-services", "FreePool", kNoService, Never, 1, 0, 0, 0, true, BsFreePool},
    {FwOp::BsHandleProtocol, "boot-services", "HandleProtocol", kNoService, Never, 3, 0, 0, 0, true, BsHandleProtocol},
    {FwOp::BsLocateProtocol, "boot-services", "locate", kNoService, Never, 3, 0, 0, 0, true, BsLocateProtocol},
    {FwOp::BsCopyMem, "boot-services", "CopyMem", kNoService, Never, 3, 0, 0, 0, false, BsCopyMem},
    {FwOp::BsSetMem, "boot-services", "SetMem", kNoService, Never, 3, 0, 0, 0, false, BsSetMem},
    {FwOp::SmmRegister, "smm-base", "Register", ServiceId::SmmBase, InOp, 6, 0, 0, 0, true, SmmRegister},
    {FwOp::SmmInSmm, "smm-base", "InSmm", ServiceId::SmmBase, Early, 2, 0, 0, 0, true, SmmInSmm},
    {FwOp::SmmGetSmstLocation, "smm-base", "GetSmstLocation", ServiceId::SmmBase, Early, 2, 0, 0, 0, true,
     SmmGetSmstLocation},
    {FwOp::SmstIoRead, "smst", "Io.Read", kNoService, Never, 5, Args({4}), 0, 0, true, SmstIoRead},
    {FwOp::SmstIoWrite, "smst", "Io.Write", kNoService, Never, 5, Args({4}), 0, 0, true, SmstIoWrite},
    {FwOp::SmstAllocatePool, "smst", "AllocatePool", kNoService, Never, 3, 0, 0, 0, true, SmstAllocatePool},
    {FwOp::SmstFreePool, "smst", "FreePool", kNoService, Never, 1, 0, 0, 0, true, SmstFreePool},
    {FwOp::RtLocate, "runtime-locator", "locate", ServiceId::RuntimeLocator, Early, 3, 0, 0, 0, true, RtLocate},
    {FwOp::VarGetVariable, "variable", "GetVariable", ServiceId::Variable, InOp, 5, Args({0, 1, 3}), 0, 0, true,
     VarGetVariable},
    {FwOp::VarSetVariable, "variable", "SetVariable", ServiceId::Variable, InOp, 5, Args({0, 1}), Args({4}), 3, true,
     VarSetVariable},
    {FwOp::FlashWrite, "flash", "Write", ServiceId::Flash, InOp, 4, Args({2, 3}), 0, 0, true, FlashWrite},
    {FwOp::FlashErase, "flash", "Erase", ServiceId::Flash, InOp, 3, Args({2}), 0, 0, true, FlashErase},
    {FwOp::SwRegister, "sw-dispatch", "Register", ServiceId::SwDispatch, Early, 4, Args({1, 2}), 0, 0, true,
     SwRegister},
    {FwOp::ThunkFarCall, "thunk", "FarCall", ServiceId::Thunk, Never, 4, 0, 0, 0, true, ThunkFarCall},
    {FwOp::ThunkVideoInt, "thunk", "VideoInt", ServiceId::Thunk, Early, 2, Args({1}), 0, 0, true, ThunkVideoInt},
    {FwOp::MbConfigure, "mailbox-call", "Configure", ServiceId::MailboxCall, Early, 6, 0, 0, 0, true, MbConfigure},
    {FwOp::MbRegisterCallback, "mailbox-call", "RegisterCallback", ServiceId::MailboxCall, Early, 1, Args({0}), 0, 0,
     true, MbRegisterCallback},
    {FwOp::AccessGetCapabilities, "smm-access", "GetCapabilities", ServiceId::SmmAccess, InOp, 3, Args({1}), 0, 0, true,
     AccessGetCapabilities},
    {FwOp::SmramLocate, "runtime-locator", "locate", ServiceId::RuntimeLocator, Early, 3, 0, 0, 0, true, RtLocate},
};
static_assert(sizeof kOps / sizeof kOps[0] == kFwOpCount);

constexpr bool InOrder() {
  for (int i = 0; i < kFwOpCount; ++i)
    if (static_cast<int>(kOps[i].op) != i) return false;
  return true;
}
static_assert(InOrder(), "kOps rows follow the order of FwOp");

}  // namespace

const FwOpRow& FwOpInfo(FwOp op) { return kOps[static_cast<int>(op)]; }

}  // namespace sim
