#include "sim/native/native_engine.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "startup/startup.h"
#include "state/driver_state.h"
#include "platform/boot_services.h"
#include "platform/host/host_platform.h"
#include "platform/platform_services.h"
#include "platform/smm_services.h"
#include "sim/firmware_placement.h"
#include "sim/fw/fw_core.h"
#include "sim/fw/interface_placement.h"
#include "sim/machine.h"

namespace sim {

// The service tables the host build of the driver is handed, and the
// memory behind them as the firmware core reaches it: a pointer argument is
// a host address, trusted as the driver's own, except null.
struct HostFirmware final : FwMemory {
  explicit HostFirmware(Machine& m);
  ~HostFirmware() override;
  HostFirmware(const HostFirmware&) = delete;
  HostFirmware& operator=(const HostFirmware&) = delete;

  uint8_t* Bytes(uint64_t address, uint64_t size, const char* what) override;
  uint64_t Reach(uint64_t, uint64_t max) override { return max; }
  // The machine address the driver's SMRAM check sees for a host address.
  uint64_t MachineAddressOf(const void* object) const;

  Machine& m;
  FirmwareCore core;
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
  std::array<uint8_t*, kHeapCount> heap_memory{};
  std::string faults;
  // The service function bound to each operation, by host address.
  std::vector<std::pair<uint64_t, FwOp>> operations;
  // Where the machine has the parts of the firmware's own memory
  // (sim/firmware_placement.h); zeros when it has no room for them.
  FirmwarePlacement memory_base{};
};

namespace {

thread_local HostFirmware* tl_fw = nullptr;

template <typename T>
uint64_t Word(T v) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<uintptr_t>(v);
  else
    return static_cast<uint64_t>(v);
}

}  // namespace

HostFirmware::HostFirmware(Machine& machine) : m(machine), core(machine, *this) {
  for (int i = 0; i < kHeapCount; ++i) {
    auto h = static_cast<Heap>(i);
    void* p = mmap(nullptr, HeapSize(h), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("native engine: cannot reserve the pool heaps");
    heap_memory[i] = static_cast<uint8_t*>(p);
    core.AttachHeap(h, heap_memory[i], Word(p));
  }
}

HostFirmware::~HostFirmware() {
  for (int i = 0; i < kHeapCount; ++i)
    if (heap_memory[i] != nullptr) munmap(heap_memory[i], HeapSize(static_cast<Heap>(i)));
}

// The host tables and service functions have no machine addresses of their
// own. For the driver's SMRAM check they stand where the image engine keeps
// the same objects, in the part of the firmware's own memory that holds
// each (tables in 512-byte slots of the part's table area, operations 8
// bytes apart in the SMM part's stops), unless the machine places an
// interface or an operation elsewhere. Any other host address stands for
// itself.
constexpr uint64_t kObjectSlotSize = 0x200;
static_assert(kObjectSlotSize * kFwObjectCount <= kSmmTablesSize && kSmmTablesSize <= kBootTablesSize &&
              kObjectSlotSize >= sizeof(EFI_BOOT_SERVICES) && kObjectSlotSize >= sizeof(EFI_SMM_SYSTEM_TABLE));
static_assert(8 * (kFwOpCount + 1) <= kFirmwareStopsSize);

uint64_t HostFirmware::MachineAddressOf(const void* object) const {
  uint64_t host = Word(object);
  const InterfacePlacements& placements = m.config().placements;
  if (FwObject o = core.ObjectAt(host); o != FwObject::Count) {
    auto i = static_cast<int>(o);
    if (PlaceableInterfaceOf(o) != nullptr && placements[i].structure != 0) return placements[i].structure;
    uint64_t part = memory_base[static_cast<int>(PartOf(o))];
    return part == 0 ? host : part + FirmwareTablesOffset(PartOf(o)) + kObjectSlotSize * i;
  }
  for (const auto& [fn, op] : operations) {
    if (fn != host) continue;
    for (const PlaceableInterface& p : kPlaceableInterfaces)
      for (unsigned k = 0; k < p.operation_count; ++k)
        if (uint64_t at = placements[static_cast<int>(p.object)].operations[k]; p.operations[k].op == op && at != 0)
          return at;
    uint64_t smm = memory_base[static_cast<int>(FirmwarePart::Smm)];
    return smm == 0 ? host : smm + kFirmwareStopsOffset + 8 * (static_cast<uint64_t>(op) + 1);
  }
  return host;
}

uint8_t* HostFirmware::Bytes(uint64_t address, uint64_t size, const char* what) {
  if (address != 0) return reinterpret_cast<uint8_t*>(address);
  faults += fmt::format("{}native fault in {}: {}: 0x{:x} bytes at a null pointer", faults.empty() ? "" : "; ",
                        m.context(), what, size);
  return nullptr;
}

namespace {

// --- CPU forwarding ---

uint32_t OpIoRead(void* ctx, uint16_t port, unsigned size) {
  return static_cast<Machine*>(ctx)->DriverIoRead(port, size);
}
void OpIoWrite(void* ctx, uint16_t port, uint32_t v, unsigned size) {
  static_cast<Machine*>(ctx)->DriverIoWrite(port, v, size);
}
uint64_t OpMemRead(void* ctx, uint64_t a, unsigned size) { return static_cast<Machine*>(ctx)->DriverMemRead(a, size); }
void OpMemWrite(void* ctx, uint64_t a, uint64_t v, unsigned size) {
  static_cast<Machine*>(ctx)->DriverMemWrite(a, v, size);
}
uint64_t OpMsrRead(void* ctx, uint32_t i) { return static_cast<Machine*>(ctx)->DriverMsrRead(i); }
void OpMsrWrite(void* ctx, uint32_t i, uint64_t v) { static_cast<Machine*>(ctx)->DriverMsrWrite(i, v); }
void OpSetIf(void* ctx, bool on) { static_cast<Machine*>(ctx)->SetInterruptFlag(on); }
uint16_t OpReadFlags(void* ctx) { return static_cast<Machine*>(ctx)->interrupts_enabled() ? 0x0202 : 0x0002; }

bool OpIoPoll(void* ctx, uint16_t port, uint8_t mask, uint8_t wanted, uint32_t max_reads) {
  return static_cast<Machine*>(ctx)->DriverIoPoll(port, mask, wanted, max_reads);
}

bool OpIoPollStalled(void* ctx, uint16_t port, uint8_t mask, uint8_t wanted, uint32_t tries, uint16_t timer_port,
                     uint32_t stall_ticks) {
  return static_cast<Machine*>(ctx)->DriverIoPollStalled(port, mask, wanted, tries, timer_port, stall_ticks);
}

uint64_t OpPhysicalAddress(void*, const void* object) {
  return tl_fw != nullptr ? tl_fw->MachineAddressOf(object) : Word(object);
}

const cpu::HostPlatformOps kHostOps = {OpIoRead, OpIoWrite,   OpMemRead, OpMemWrite,      OpMsrRead,        OpMsrWrite,
                                       OpSetIf,  OpReadFlags, OpIoPoll,  OpIoPollStalled, OpPhysicalAddress};

void Enter(Machine& m, HostFirmware* fw) {
  tl_fw = fw;
  cpu::HostPlatformInstall(&kHostOps, &m);
}

// A service function of the host tables: its arguments, as words, go to
// the firmware core's operation.
template <FwOp op, typename R, typename... A>
EFIAPI R Serve(A... a) {
  static_assert(sizeof...(A) <= 8);
  const uint64_t args[8] = {Word(a)...};
  EFI_STATUS s = tl_fw->core.Call(op, args);
  if constexpr (!std::is_void_v<R>) return s;
}

// Sets a table member to the service function of an operation.
template <FwOp op, typename R, typename... A>
void Bind(HostFirmware& f, R(EFIAPI** slot)(A...)) {
  *slot = &Serve<op, R, A...>;
  f.operations.emplace_back(Word(*slot), op);
}

void Build(HostFirmware& f, const Machine& m) {
  // One row per operation: the member of a host table it is reached through.
  Bind<FwOp::BsAllocatePool>(f, &f.boot_services.AllocatePool);
  Bind<FwOp::BsFreePool>(f, &f.boot_services.FreePool);
  Bind<FwOp::BsHandleProtocol>(f, &f.boot_services.HandleProtocol);
  Bind<FwOp::BsLocateProtocol>(f, &f.boot_services.LocateProtocol);
  Bind<FwOp::BsCopyMem>(f, &f.boot_services.CopyMem);
  Bind<FwOp::BsSetMem>(f, &f.boot_services.SetMem);
  Bind<FwOp::SmmRegister>(f, &f.smm_base.Register);
  Bind<FwOp::SmmInSmm>(f, &f.smm_base.InSmm);
  Bind<FwOp::SmmGetSmstLocation>(f, &f.smm_base.GetSmstLocation);
  Bind<FwOp::SmstIoRead>(f, &f.smst.SmmIo.Io.Read);
  Bind<FwOp::SmstIoWrite>(f, &f.smst.SmmIo.Io.Write);
  Bind<FwOp::SmstAllocatePool>(f, &f.smst.SmmAllocatePool);
  Bind<FwOp::SmstFreePool>(f, &f.smst.SmmFreePool);
  Bind<FwOp::RtLocate>(f, &f.boot_locator.Locate);
  Bind<FwOp::SmramLocate>(f, &f.smram_locator.Locate);
  Bind<FwOp::VarGetVariable>(f, &f.variable.GetVariable);
  Bind<FwOp::VarSetVariable>(f, &f.variable.SetVariable);
  Bind<FwOp::FlashWrite>(f, &f.flash.Write);
  Bind<FwOp::FlashErase>(f, &f.flash.Erase);
  Bind<FwOp::SwRegister>(f, &f.sw_dispatch.Register);
  Bind<FwOp::ThunkFarCall>(f, &f.thunk.FarCall);
  Bind<FwOp::ThunkVideoInt>(f, &f.thunk.VideoInt);
  Bind<FwOp::MbConfigure>(f, &f.mailbox_call.Configure);
  Bind<FwOp::MbRegisterCallback>(f, &f.mailbox_call.RegisterCallback);
  Bind<FwOp::AccessGetCapabilities>(f, &f.smm_access.GetCapabilities);

  f.boot_services.Hdr.Signature = 0x56524553544f4f42ULL;  // "BOOTSERV"
  f.system_table.Hdr.Signature = 0x5453595320494249ULL;   // "IBI SYST"
  f.system_table.BootServices = &f.boot_services;
  f.sw_dispatch.MaximumSwiValue = 0xFF;
  f.setup_data.SetupData = m.setup_base();
  f.shared_area.OsLevelArea = m.oslevel_base();
  f.shared_area.MailboxArea = m.mailbox_base();
  f.smst.NumberOfCpus = 1;
  f.device_path = m.config().device_path;
  f.file_path = m.config().file_path;
  f.loaded_image.SystemTable = &f.system_table;
  f.loaded_image.DeviceHandle = &f.device_handle;
  f.loaded_image.FilePath =
      f.file_path.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(f.file_path.data());

  auto place = [&](FwObject o, const void* at) { f.core.Place(o, Word(at)); };
  place(InterfaceObject(ServiceId::SmmBase), &f.smm_base);
  place(InterfaceObject(ServiceId::RuntimeLocator), &f.boot_locator);
  place(InterfaceObject(ServiceId::Variable), &f.variable);
  place(InterfaceObject(ServiceId::Flash), &f.flash);
  place(InterfaceObject(ServiceId::SwDispatch), &f.sw_dispatch);
  place(InterfaceObject(ServiceId::Thunk), &f.thunk);
  place(InterfaceObject(ServiceId::SetupData), &f.setup_data);
  place(InterfaceObject(ServiceId::SharedArea), &f.shared_area);
  place(InterfaceObject(ServiceId::MailboxCall), &f.mailbox_call);
  place(InterfaceObject(ServiceId::SmmAccess), &f.smm_access);
  place(FwObject::SmramLocator, &f.smram_locator);
  place(FwObject::SystemTable, &f.system_table);
  place(FwObject::BootServices, &f.boot_services);
  place(FwObject::Smst, &f.smst);
  place(FwObject::LoadedImage, &f.loaded_image);
  place(FwObject::ImageHandle, &f.image_handle);
  place(FwObject::SmmImageHandle, &f.smm_image_handle);
  place(FwObject::DeviceHandle, &f.device_handle);
  if (!f.device_path.empty()) place(FwObject::DevicePath, f.device_path.data());
}

}  // namespace

void AttachCpu(Machine& m) { cpu::HostPlatformInstall(&kHostOps, &m); }

// Thrown from the machine's access path when a run is past its budget and
// caught where the engine called into the driver. Unwinding through the
// driver is sound: its host library has unwind tables, and its code holds
// nothing a skipped frame would have to release (no destructors, no locks;
// pool buffers belong to HostFirmware, and the interrupt flag is the
// machine's, which it restores when an SMI or call ends).
namespace {
struct RunawayStop {};
}  // namespace

// Defined here, where HostFirmware is complete, because unique_ptr must be able to delete it.
NativeEngine::NativeEngine() = default;
NativeEngine::~NativeEngine() = default;

void NativeEngine::StopRunaway() { throw RunawayStop{}; }

EFI_STATUS NativeEngine::RunEntry(Machine& m) {
  static std::atomic<uint64_t> loads{0};
  fw_ = std::make_unique<HostFirmware>(m);
  load_ = ++loads;
  Build(*fw_, m);
  // A machine with no room for the firmware's own memory is refused, as
  // the image engine refuses it.
  std::string error;
  if (!PlaceFirmwareMemory(m, &fw_->memory_base, &error)) {
    fw_->faults += fmt::format("native fault in {}: {}", m.context(), error);
    return kEfiAborted;
  }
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
  } catch (const RunawayStop&) {}
}

uint8_t NativeEngine::RunMailboxHandler(Machine& m, uint64_t handler, uint8_t code) {
  Enter(m, fw_.get());
  try {
    return reinterpret_cast<MAILBOX_CALL_HANDLER>(handler)(code);
  } catch (const RunawayStop&) {
    return 0xFF;
  }
}

// The driver's state is its global aggregate and the pool blocks it holds;
// the service tables it points into stay where they are while fw_ lives.
struct NativeState final : EngineState {
  const HostFirmware* fw;
  uint64_t load;
  DriverState driver;
  std::array<PoolHeap, kHeapCount> heaps;
  std::vector<std::vector<uint8_t>> blocks;  // the live blocks' bytes, heap by heap, in offset order
  std::string faults;
};

std::shared_ptr<const EngineState> NativeEngine::SaveState() {
  if (fw_ == nullptr) return nullptr;
  auto s = std::make_shared<NativeState>();
  s->fw = fw_.get();
  s->load = load_;
  s->driver = gDriver;
  for (int i = 0; i < kHeapCount; ++i) {
    const PoolHeap& h = fw_->core.heap(static_cast<Heap>(i));
    s->heaps[i] = h;
    for (const auto& [offset, size] : h.live()) s->blocks.emplace_back(h.host() + offset, h.host() + offset + size);
  }
  s->faults = fw_->faults;
  return s;
}

bool NativeEngine::RestoreState(const EngineState& state) {
  const auto& s = static_cast<const NativeState&>(state);
  if (fw_.get() != s.fw || load_ != s.load) return false;
  gDriver = s.driver;
  size_t block = 0;
  for (int i = 0; i < kHeapCount; ++i) {
    PoolHeap& h = fw_->core.heap(static_cast<Heap>(i));
    h = s.heaps[i];
    for (const auto& [offset, size] : h.live()) std::memcpy(h.host() + offset, s.blocks[block++].data(), size);
  }
  fw_->faults = s.faults;
  return true;
}

std::string NativeEngine::TakeFault() {
  if (fw_ == nullptr) return {};
  std::string f = std::move(fw_->faults);
  fw_->faults.clear();
  return f;
}

}  // namespace sim
