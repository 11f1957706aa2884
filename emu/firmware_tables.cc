// The firmware the image is handed, laid out in emulated memory with the
// driver's own definitions: system table, boot services, the SMM base
// service, the SMM system table, the located services. Each function
// pointer leads to a stop; reaching it hands the arguments, as the UEFI x64
// convention passes them, to the firmware core, which performs the
// operation as it does for the native engine.
#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "emu/engine_impl.h"
#include "sim/fw/interface_placement.h"
#include "platform/boot_services.h"
#include "platform/platform_services.h"
#include "platform/smm_services.h"

namespace emu {

namespace {

using sim::FwObject;
using sim::FwOp;
using sim::InterfaceObject;
using sim::ServiceId;

// One row per operation: the table member it is reached through, and the
// name of its stop in fault messages.
struct ServiceRow {
  FwObject table;
  size_t member;  // offset in the table
  FwOp op;
  const char* stop;
};
constexpr ServiceRow kServiceRows[] = {
    {FwObject::BootServices, offsetof(EFI_BOOT_SERVICES, AllocatePool), FwOp::BsAllocatePool,
     "boot services AllocatePool"},
    {FwObject::BootServices, offsetof(EFI_BOOT_SERVICES, FreePool), FwOp::BsFreePool, "boot services FreePool"},
    {FwObject::BootServices, offsetof(EFI_BOOT_SERVICES, HandleProtocol), FwOp::BsHandleProtocol,
     "boot services HandleProtocol"},
    {FwObject::BootServices, offsetof(EFI_BOOT_SERVICES, LocateProtocol), FwOp::BsLocateProtocol,
     "boot services LocateProtocol"},
    {FwObject::BootServices, offsetof(EFI_BOOT_SERVICES, CopyMem), FwOp::BsCopyMem, "boot services CopyMem"},
    {FwObject::BootServices, offsetof(EFI_BOOT_SERVICES, SetMem), FwOp::BsSetMem, "boot services SetMem"},
    {InterfaceObject(ServiceId::SmmBase), offsetof(EFI_SMM_BASE_PROTOCOL, Register), FwOp::SmmRegister,
     "SMM base Register"},
    {InterfaceObject(ServiceId::SmmBase), offsetof(EFI_SMM_BASE_PROTOCOL, InSmm), FwOp::SmmInSmm, "SMM base InSmm"},
    {InterfaceObject(ServiceId::SmmBase), offsetof(EFI_SMM_BASE_PROTOCOL, GetSmstLocation), FwOp::SmmGetSmstLocation,
     "SMM base GetSmstLocation"},
    {InterfaceObject(ServiceId::RuntimeLocator), offsetof(SMM_RUNTIME_LOCATOR_PROTOCOL, Locate), FwOp::RtLocate,
     "runtime locator Locate"},
    {FwObject::SmramLocator, offsetof(SMM_RUNTIME_LOCATOR_PROTOCOL, Locate), FwOp::SmramLocate,
     "SMRAM runtime locator Locate"},
    {InterfaceObject(ServiceId::Variable), offsetof(SMM_VARIABLE_PROTOCOL, GetVariable), FwOp::VarGetVariable,
     "variable GetVariable"},
    {InterfaceObject(ServiceId::Variable), offsetof(SMM_VARIABLE_PROTOCOL, SetVariable), FwOp::VarSetVariable,
     "variable SetVariable"},
    {InterfaceObject(ServiceId::Flash), offsetof(SMM_FLASH_PROTOCOL, Write), FwOp::FlashWrite, "flash Write"},
    {InterfaceObject(ServiceId::Flash), offsetof(SMM_FLASH_PROTOCOL, Erase), FwOp::FlashErase, "flash Erase"},
    {InterfaceObject(ServiceId::SwDispatch), offsetof(EFI_SMM_SW_DISPATCH_PROTOCOL, Register), FwOp::SwRegister,
     "software-SMI dispatch Register"},
    {InterfaceObject(ServiceId::Thunk), offsetof(LEGACY_THUNK_PROTOCOL, FarCall), FwOp::ThunkFarCall, "thunk FarCall"},
    {InterfaceObject(ServiceId::Thunk), offsetof(LEGACY_THUNK_PROTOCOL, VideoInt), FwOp::ThunkVideoInt,
     "thunk VideoInt"},
    {InterfaceObject(ServiceId::MailboxCall), offsetof(MAILBOX_CALL_PROTOCOL, Configure), FwOp::MbConfigure,
     "mailbox-call Configure"},
    {InterfaceObject(ServiceId::MailboxCall), offsetof(MAILBOX_CALL_PROTOCOL, RegisterCallback),
     FwOp::MbRegisterCallback, "mailbox-call RegisterCallback"},
    {InterfaceObject(ServiceId::SmmAccess), offsetof(EFI_SMM_ACCESS_PROTOCOL, GetCapabilities),
     FwOp::AccessGetCapabilities, "SMM access GetCapabilities"},
    {FwObject::Smst, offsetof(EFI_SMM_SYSTEM_TABLE, SmmIo.Io.Read), FwOp::SmstIoRead, "SMM CPU I/O Io.Read"},
    {FwObject::Smst, offsetof(EFI_SMM_SYSTEM_TABLE, SmmIo.Io.Write), FwOp::SmstIoWrite, "SMM CPU I/O Io.Write"},
    {FwObject::Smst, offsetof(EFI_SMM_SYSTEM_TABLE, SmmAllocatePool), FwOp::SmstAllocatePool, "SMM AllocatePool"},
    {FwObject::Smst, offsetof(EFI_SMM_SYSTEM_TABLE, SmmFreePool), FwOp::SmstFreePool, "SMM FreePool"},
};

// Every pointer-sized member of a table still zero after the provided
// services are set leads to a stop that reports the call.
void FillUnprovided(Impl& e, uint64_t table, size_t first, size_t end, const char* what) {
  for (size_t off = first; off + 8 <= end; off += 8) {
    uint64_t* slot = e.HostAs<uint64_t>(table + off);
    if (slot == nullptr) throw std::logic_error(fmt::format("image engine: the {} table is not firmware memory", what));
    if (*slot == 0) *slot = e.StopAddress(e.AddStop(fmt::format("{} member at offset 0x{:x}", what, off)));
  }
}

// A zeroed table in the table area of the part that holds object o,
// placed with the core.
template <typename T>
T* Table(Impl& e, FwObject o) {
  uint64_t at = e.TableAlloc(sizeof(T), sim::PartOf(o));
  e.core->Place(o, at);
  return e.HostAs<T>(at);
}

// The bytes in the boot-time table area; 0 for none.
uint64_t CopyIn(Impl& e, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return 0;
  uint64_t at = e.TableAlloc(bytes.size(), FirmwarePart::Boot);
  std::memcpy(e.Host(at, bytes.size()), bytes.data(), bytes.size());
  return at;
}

// The structures and operations the machine has the firmware place outside
// its own memory: a placed operation's member leads to its address, where
// no code is: the run loop performs the operation when the image jumps
// there (Impl::placed_calls), as its stop would; a placed structure is
// copied into the machine's memory at its address, where the image reads
// it as it reads any machine memory, and is located there.
bool PlaceInterfaces(Impl& e, std::string* error) {
  const sim::InterfacePlacements& placements = e.m->config().placements;
  e.placed_calls.clear();
  for (const sim::PlaceableInterface& p : sim::kPlaceableInterfaces) {
    const sim::InterfacePlacement& at = placements[static_cast<int>(p.object)];
    uint64_t table = e.core->AddressOf(p.object);
    for (unsigned i = 0; i < p.operation_count; ++i) {
      uint64_t code = at.operations[i];
      if (code == 0) continue;
      *e.HostAs<uint64_t>(table + p.operations[i].member) = code;
      e.placed_calls.push_back({code, p.operations[i].op});
    }
    if (at.structure == 0) continue;
    if (std::any_of(area::kAll, std::end(area::kAll), [&](const FwArea& a) {
          return at.structure < e.Guest(a) + a.size && e.Guest(a) < at.structure + p.size;
        })) {
      *error = fmt::format("the {} interface placed at 0x{:x}, in the firmware's own memory", p.name, at.structure);
      return false;
    }
    const uint8_t* bytes = e.HostAs<uint8_t>(table);
    e.m->WriteBytes(at.structure, std::vector<uint8_t>(bytes, bytes + p.size));
    e.core->Place(p.object, at.structure);
  }
  return true;
}

}  // namespace

size_t Impl::AddStop(std::string name, std::optional<sim::FwOp> op) {
  if ((stops.size() + 1) * kStopSpacing > area::kStops.size)
    throw std::logic_error("image engine: too many service stops");
  stops.push_back({std::move(name), op});
  return stops.size() - 1;
}

uint8_t* Impl::Bytes(uint64_t address, uint64_t size, const char* what) { return NeedHost(address, size, what); }

uint64_t Impl::Reach(uint64_t address, uint64_t max) { return std::min(Avail(address), max); }

void Impl::Serve(sim::FwOp op, const uint64_t* reg_args, uint64_t rsp) {
  const sim::FwOpRow& row = sim::FwOpInfo(op);
  uint64_t args[8] = {};
  for (int i = 0; i < row.argc && i < 8; ++i) args[i] = i < 4 ? reg_args[i] : StackArg(rsp, i);
  if (!fault.empty()) return;
  EFI_STATUS s = core->Call(op, args);
  if (fault.empty() && row.returns_status) ret = s;
}

bool Impl::BuildFirmware(std::string* error) {
  // Firmware memory starts as zeros; only what the tables took since is
  // cleared, and the stacks, which the kernel zeroes page by page as the
  // next calls touch them: a boot reads nothing an earlier one left.
  std::memset(HostOf(area::kSmmTables), 0, tables_next[static_cast<int>(FirmwarePart::Smm)]);
  std::memset(HostOf(area::kBootTables), 0, tables_next[static_cast<int>(FirmwarePart::Boot)]);
  std::memset(HostOf(area::kSmmScratch), 0, area::kSmmScratch.size);
  for (const FwArea& a : {area::kBootStack, area::kSmmStack}) madvise(HostOf(a), a.size, MADV_DONTNEED);
  tables_next = {};
  core = std::make_unique<sim::FirmwareCore>(*m, *this);
  core->AttachHeap(sim::Heap::Boot, HostOf(area::kBootPool), Guest(area::kBootPool));
  core->AttachHeap(sim::Heap::Smm, HostOf(area::kSmmPool), Guest(area::kSmmPool));
  stops.clear();
  AddStop("return to the machine");

  auto* bs = Table<EFI_BOOT_SERVICES>(*this, FwObject::BootServices);
  bs->Hdr.Signature = 0x56524553544f4f42ULL;  // "BOOTSERV"
  bs->Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  auto* st = Table<EFI_SYSTEM_TABLE>(*this, FwObject::SystemTable);
  st->Hdr.Signature = 0x5453595320494249ULL;  // "IBI SYST"
  st->Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  st->BootServices = reinterpret_cast<EFI_BOOT_SERVICES*>(core->AddressOf(FwObject::BootServices));
  Table<EFI_SMM_BASE_PROTOCOL>(*this, InterfaceObject(ServiceId::SmmBase));
  Table<SMM_RUNTIME_LOCATOR_PROTOCOL>(*this, InterfaceObject(ServiceId::RuntimeLocator));
  Table<SMM_RUNTIME_LOCATOR_PROTOCOL>(*this, FwObject::SmramLocator);
  Table<SMM_VARIABLE_PROTOCOL>(*this, InterfaceObject(ServiceId::Variable));
  Table<SMM_FLASH_PROTOCOL>(*this, InterfaceObject(ServiceId::Flash));
  Table<EFI_SMM_SW_DISPATCH_PROTOCOL>(*this, InterfaceObject(ServiceId::SwDispatch))->MaximumSwiValue = 0xFF;
  Table<LEGACY_THUNK_PROTOCOL>(*this, InterfaceObject(ServiceId::Thunk));
  Table<SETUP_DATA_PROTOCOL>(*this, InterfaceObject(ServiceId::SetupData))->SetupData = m->setup_base();
  auto* shared = Table<SHARED_AREA_PROTOCOL>(*this, InterfaceObject(ServiceId::SharedArea));
  shared->OsLevelArea = m->oslevel_base();
  shared->MailboxArea = m->mailbox_base();
  Table<MAILBOX_CALL_PROTOCOL>(*this, InterfaceObject(ServiceId::MailboxCall));
  Table<EFI_SMM_ACCESS_PROTOCOL>(*this, InterfaceObject(ServiceId::SmmAccess));
  auto* smst = Table<EFI_SMM_SYSTEM_TABLE>(*this, FwObject::Smst);
  smst->Hdr.HeaderSize = sizeof(EFI_SMM_SYSTEM_TABLE);
  smst->NumberOfCpus = 1;

  for (const ServiceRow& r : kServiceRows)
    *HostAs<uint64_t>(core->AddressOf(r.table) + r.member) = StopAddress(AddStop(r.stop, r.op));

  // Filled before any structure is placed in machine memory, so a placed
  // copy carries the stops of its unprovided members too.
  FillUnprovided(*this, core->AddressOf(FwObject::BootServices), sizeof(EFI_TABLE_HEADER), sizeof(EFI_BOOT_SERVICES),
                 "boot services");
  FillUnprovided(*this, core->AddressOf(InterfaceObject(ServiceId::SmmBase)), 0, sizeof(EFI_SMM_BASE_PROTOCOL),
                 "SMM base");
  FillUnprovided(*this, core->AddressOf(InterfaceObject(ServiceId::Variable)), 0, sizeof(SMM_VARIABLE_PROTOCOL),
                 "SMM variable service");
  FillUnprovided(*this, core->AddressOf(InterfaceObject(ServiceId::Flash)), 0, sizeof(SMM_FLASH_PROTOCOL),
                 "SMM flash service");
  FillUnprovided(*this, core->AddressOf(InterfaceObject(ServiceId::SwDispatch)), 0,
                 offsetof(EFI_SMM_SW_DISPATCH_PROTOCOL, MaximumSwiValue), "software-SMI dispatch");
  FillUnprovided(*this, core->AddressOf(InterfaceObject(ServiceId::SmmAccess)), 0,
                 offsetof(EFI_SMM_ACCESS_PROTOCOL, LockState), "SMM access service");
  smst->SmmIo.Mem.Read = reinterpret_cast<EFI_SMM_CPU_IO>(StopAddress(AddStop("SMM CPU I/O Mem.Read")));
  smst->SmmIo.Mem.Write = reinterpret_cast<EFI_SMM_CPU_IO>(StopAddress(AddStop("SMM CPU I/O Mem.Write")));
  for (void** slot :
       {&smst->SmmInstallConfigurationTable, &smst->SmmAllocatePages, &smst->SmmFreePages, &smst->SmmStartupThisAp})
    *slot = reinterpret_cast<void*>(
        StopAddress(AddStop(fmt::format("SMM system table member at offset 0x{:x}",
                                        reinterpret_cast<uint8_t*>(slot) - reinterpret_cast<uint8_t*>(smst)))));
  if (!PlaceInterfaces(*this, error)) return false;

  for (FwObject handle : {FwObject::ImageHandle, FwObject::DeviceHandle, FwObject::SmmImageHandle})
    core->Place(handle, TableAlloc(16, sim::PartOf(handle)));
  core->Place(FwObject::DevicePath, CopyIn(*this, m->config().device_path));
  uint64_t file_path = CopyIn(*this, m->config().file_path);
  auto* li = Table<EFI_LOADED_IMAGE_PROTOCOL>(*this, FwObject::LoadedImage);
  li->SystemTable = reinterpret_cast<EFI_SYSTEM_TABLE*>(core->AddressOf(FwObject::SystemTable));
  li->DeviceHandle = reinterpret_cast<EFI_HANDLE>(core->AddressOf(FwObject::DeviceHandle));
  li->FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(file_path);
  sw_context = Guest(area::kSmmScratch);
  return true;
}

}  // namespace emu
