#include "emu/image_engine.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "emu/engine_impl.h"
#include "sim/firmware_placement.h"
#include "emu/image_coverage.h"
#include "emu/processor_pool.h"

namespace emu {

namespace {

using sim::kEfiAborted;  // what the machine sees when a call into the image stopped on a fault
// Written into the volatile registers after every service: code that
// wrongly expects them preserved across a call breaks here as on hardware.
constexpr uint64_t kClobber = 0xDEADC0DEDEADC0DEULL;
// What the stack watch fills a stack with below its entry.
constexpr uint8_t kStackFill = 0xA5;

constexpr uint64_t kCr0 = 0x80010033;   // PG, WP, NE, ET, MP, PE
constexpr uint64_t kCr4 = 0x00000620;   // OSXMMEXCPT, OSFXSR, PAE
constexpr uint64_t kEfer = 0x00000D00;  // NXE, LMA, LME
constexpr uint32_t kEferMsr = 0xC0000080;
// Flat descriptors: null, 64-bit code, data.
constexpr uint64_t kGdt[] = {0, 0x00AF9B000000FFFFULL, 0x00CF93000000FFFFULL};
constexpr uint16_t kDataSelector = 0x10;  // the data descriptor of kGdt

const char* ExceptionName(uint32_t n) {
  static const char* const kNames[] = {"#DE divide error",
                                       "#DB debug",
                                       "NMI",
                                       "#BP breakpoint",
                                       "#OF overflow",
                                       "#BR bound range",
                                       "#UD invalid opcode",
                                       "#NM no math",
                                       "#DF double fault",
                                       "coprocessor overrun",
                                       "#TS invalid TSS",
                                       "#NP segment not present",
                                       "#SS stack fault",
                                       "#GP general protection",
                                       "#PF page fault",
                                       "reserved",
                                       "#MF math fault",
                                       "#AC alignment check",
                                       "#MC machine check",
                                       "#XM SIMD exception"};
  return n < sizeof(kNames) / sizeof(kNames[0]) ? kNames[n] : "software interrupt";
}

const char* AccessName(uc_mem_type type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED: return "read from unmapped memory";
    case UC_MEM_WRITE_UNMAPPED: return "write to unmapped memory";
    case UC_MEM_FETCH_UNMAPPED: return "instruction fetch from unmapped memory";
    case UC_MEM_WRITE_PROT: return "write to read-only memory";
    case UC_MEM_READ_PROT: return "read from unreadable memory";
    case UC_MEM_FETCH_PROT: return "instruction fetch from non-executable memory";
    default: return "access";
  }
}

Impl& Of(void* user) { return *static_cast<Impl*>(user); }

// --- hooks: every processor access that leaves the image goes to the machine ---

// Instructions are counted a translated block at a time: the block's
// instruction count comes from the emulator's translation cache.
void OnBlock(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  Impl& e = Of(user);
  if (address - e.Guest(area::kStops) < kPageSize || !e.fault.empty()) return;
  uint64_t key = address ^ (static_cast<uint64_t>(size) << 48);
  Impl::BlockCount& c = e.block_icount[(address ^ (address >> 10)) % e.block_icount.size()];
  if (c.key != key) {
    uc_tb tb{};
    c.key = key;
    c.n = uc_ctl_request_cache(uc, address, &tb) == UC_ERR_OK && tb.icount ? tb.icount : 1;
  }
  e.executed += c.n;
  e.since_access += c.n;
#ifdef PLATSMM_IMAGE_EDGE_COUNTERS
  uint64_t size_of_image = e.image.size_of_image;
  if (address - e.smram_base < size_of_image)
    CoverageBlock(address - e.smram_base);
  else if (address - e.boot_base < size_of_image)
    CoverageBlock(address - e.boot_base);
#endif
  if (e.since_access > e.budget) {
    e.SetFault(
        fmt::format("runaway: ran past the instruction budget of {} instructions, at {}", e.budget, e.Where(address)));
    uc_emu_stop(uc);
  }
}

void OnStore(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* user) { ++Of(user).stored; }

// Hooked only where the image's code holds the bytes of rdmsr or wrmsr:
// those instructions act on the machine, not on the emulated processor.
void OnMsr(uc_engine*, uint64_t address, uint32_t size, void* user) {
  Impl& e = Of(user);
  if (!e.fault.empty() || size != 2) return;
  const uint8_t* p = e.HostAt(address);
  if (p[0] != 0x0F || (p[1] != 0x32 && p[1] != 0x30)) return;
  e.Accessing();
  uint32_t index = static_cast<uint32_t>(e.Reg(UC_X86_REG_RCX));
  if (p[1] == 0x32) {  // rdmsr
    uint64_t v = e.m->DriverMsrRead(index);
    e.SetReg(UC_X86_REG_RAX, v & 0xFFFFFFFF);
    e.SetReg(UC_X86_REG_RDX, v >> 32);
  } else {  // wrmsr
    e.m->DriverMsrWrite(index, (e.Reg(UC_X86_REG_RDX) << 32) | (e.Reg(UC_X86_REG_RAX) & 0xFFFFFFFF));
  }
  e.SetReg(UC_X86_REG_RIP, address + 2);  // performed here, not by the emulated processor
}

// Reached before a stop's first instruction. A service's stop is a ret
// and then a hlt: in SMM, where no service runs the image again, the
// service is performed here and its ret returns to the caller without
// leaving the emulator. Anything else goes on at the hlt, which leaves it
// to the run loop (Impl::Call): the SMM base service's Register, which runs
// the SMRAM copy, services outside SMM, stops the firmware does not
// provide, faults. The return to the machine is a hlt of its own.
void OnStop(uc_engine*, uint64_t address, uint32_t, void* user) {
  Impl& e = Of(user);
  uint64_t off = address - e.Guest(area::kStops);
  size_t index = off / kStopSpacing;
  if (off % kStopSpacing != 0 || index == kExitStop) return;  // a hlt
  if (e.fault.empty() && e.m->in_smm() && index < e.stops.size()) {
    const Stop& s = e.stops[index];
    uint64_t back = 0;
    if (s.op && *s.op != sim::FwOp::SmmRegister && e.ServeStop(s, &back, true)) return;
  }
  e.SetReg(UC_X86_REG_RIP, address + kStopHalt);
}

// Entered at cpu::IoPoll8(port, mask, wanted, max_reads): the poll is
// performed as the machine's poll of the port, the same reads accounted
// read by read (Machine::DriverIoPoll, as the native engine performs it),
// and the call returns with its result. A steady status that the machine
// accounts at once then costs no emulated loop. With the stack pointer
// unmapped the function is left to run and fault.
void OnPoll(uc_engine*, uint64_t, uint32_t, void* user) {
  Impl& e = Of(user);
  if (!e.fault.empty()) return;
  static const int kIn[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9, UC_X86_REG_RSP};
  uint64_t in[5];
  e.ReadRegs(kIn, in, 5);
  const uint8_t* top = e.Host(in[4], 8);
  if (top == nullptr) return;
  uint64_t back = 0;
  std::memcpy(&back, top, 8);
  e.Accessing();
  bool hit = e.m->DriverIoPoll(static_cast<uint16_t>(in[0]), static_cast<uint8_t>(in[1]), static_cast<uint8_t>(in[2]),
                               static_cast<uint32_t>(in[3]));
  static const int kOut[] = {UC_X86_REG_RAX, UC_X86_REG_RSP, UC_X86_REG_RIP};
  const uint64_t out[] = {hit ? 1u : 0u, in[4] + 8, back};
  e.WriteRegs(kOut, out, 3);
}

// Entered at cpu::IoPoll8Stalled(port, mask, wanted, tries, timer_port,
// stall_ticks): performed as the machine's poll, as OnPoll performs
// cpu::IoPoll8. The fifth and sixth arguments are on the stack, above the
// return address and the four registers' home space.
void OnPollStalled(uc_engine*, uint64_t, uint32_t, void* user) {
  Impl& e = Of(user);
  if (!e.fault.empty()) return;
  static const int kIn[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9, UC_X86_REG_RSP};
  uint64_t in[5];
  e.ReadRegs(kIn, in, 5);
  constexpr uint64_t kFrame = 0x38;  // return address, home space, two arguments
  const uint8_t* top = e.Host(in[4], kFrame);
  if (top == nullptr) return;
  uint64_t back = 0, timer_port = 0, stall_ticks = 0;
  std::memcpy(&back, top, 8);
  std::memcpy(&timer_port, top + 0x28, 8);
  std::memcpy(&stall_ticks, top + 0x30, 8);
  e.Accessing();
  bool hit = e.m->DriverIoPollStalled(static_cast<uint16_t>(in[0]), static_cast<uint8_t>(in[1]),
                                      static_cast<uint8_t>(in[2]), static_cast<uint32_t>(in[3]),
                                      static_cast<uint16_t>(timer_port), static_cast<uint32_t>(stall_ticks));
  static const int kOut[] = {UC_X86_REG_RAX, UC_X86_REG_RSP, UC_X86_REG_RIP};
  const uint64_t out[] = {hit ? 1u : 0u, in[4] + 8, back};
  e.WriteRegs(kOut, out, 3);
}

uint32_t OnIn(uc_engine*, uint32_t port, int size, void* user) {
  Impl& e = Of(user);
  e.Accessing();
  return e.m->DriverIoRead(static_cast<uint16_t>(port), static_cast<unsigned>(size));
}

void OnOut(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
  Impl& e = Of(user);
  e.Accessing();
  e.m->DriverIoWrite(static_cast<uint16_t>(port), value, static_cast<unsigned>(size));
}

// The machine's physical space is mapped as device ranges without access
// rights, so that the emulator's plain memory keeps its fast path and every
// access here comes to this hook whole, with its exact address, width and
// value, before the emulator performs it on the range. It performs an
// unaligned one in parts, each reported here as well: a write byte by
// byte, a read as the two aligned reads around it, which OnPhysRead answers
// from the machine's answer to the whole.
bool OnPhysAccess(Impl& e, bool write, uint64_t address, int size, int64_t value) {
  if (size <= 0 || size > 8) return true;
  uint64_t n = static_cast<uint64_t>(size);
  if (e.parts_left > 0 && write == e.parts_write && address == e.part_next && n == e.part_size) {
    --e.parts_left;
    e.part_next += n;
    return true;
  }
  e.parts_left = 0;
  e.Accessing();
  if (write) {
    uint64_t v = static_cast<uint64_t>(value);
    if (n < 8) v &= (1ULL << (8 * n)) - 1;
    e.m->DriverMemWrite(address, v, static_cast<unsigned>(n));
  } else {
    e.read_at = address;
    e.read_size = n;
    e.read_value = e.m->DriverMemRead(address, static_cast<unsigned>(n));
  }
  if (n > 1 && (address & (n - 1)) != 0) {
    e.parts_write = write;
    e.parts_left = write ? static_cast<int>(n) : 2;
    e.part_size = write ? 1 : n;
    e.part_next = write ? address : address & ~(n - 1);
  }
  return true;
}

uint64_t OnPhysRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  const auto& piece = *static_cast<const Impl::PhysPiece*>(user);
  const Impl& e = *piece.e;
  uint64_t v = 0;
  for (unsigned i = 0; i < size && i < 8; ++i) {
    uint64_t k = piece.base + offset + i - e.read_at;  // byte k of the machine's answer
    v |= (k < e.read_size ? (e.read_value >> (8 * k)) & 0xFF : 0xFF) << (8 * i);
  }
  return v;
}

void OnPhysWrite(uc_engine*, uint64_t, unsigned, uint64_t, void*) {}  // written whole by OnPhysAccess

bool OnBadAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* user) {
  Impl& e = Of(user);
  if ((type == UC_MEM_READ_PROT || type == UC_MEM_WRITE_PROT) && e.InPhysSpace(address))
    return OnPhysAccess(e, type == UC_MEM_WRITE_PROT, address, size, value);
  bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
  if (fetch && e.fault.empty())
    for (const Impl::PlacedCall& c : e.placed_calls)
      if (c.address == address) {
        e.placed_call = c.op;  // performed by the run loop
        return false;
      }
  if (e.fault.empty() && !fetch)
    e.data_fault = FaultingAccess{type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT, address, size};
  e.SetFault(fmt::format("{}: {} bytes at {}, by ", AccessName(type), size, e.Where(address)));
  if (fetch) e.fault += fmt::format("the instruction at {}", e.Where(e.Reg(UC_X86_REG_RIP)));
  return false;
}

void OnInterrupt(uc_engine* uc, uint32_t intno, void* user) {
  Impl& e = Of(user);
  std::string detail;
  if (intno == 14) detail = fmt::format(", address {}", e.Where(e.Reg(UC_X86_REG_CR2)));
  uint64_t rip = e.Reg(UC_X86_REG_RIP);
  // A breakpoint or overflow trap leaves rip past its one-byte instruction.
  uint64_t at = (intno == 3 || intno == 4) ? rip - 1 : rip;
  e.SetFault(
      fmt::format("exception {} ({}) at {}{}{}", intno, ExceptionName(intno), e.Where(rip), e.Executing(at), detail));
  uc_emu_stop(uc);
}

bool OnInvalid(uc_engine*, void* user) {
  Impl& e = Of(user);
  uint64_t rip = e.Reg(UC_X86_REG_RIP);
  e.SetFault(fmt::format("invalid instruction at {}{}", e.Where(rip), e.Executing(rip)));
  return false;
}

}  // namespace

// --- Impl: memory ---

Impl::Impl(PeImage img)
    : image(std::move(img)),
      fw(static_cast<uint8_t*>(
          mmap(nullptr, kFwHostSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
  if (fw == MAP_FAILED) throw std::runtime_error("image engine: cannot reserve emulated memory");
}

Impl::~Impl() {
  StopProcessor();
  munmap(fw, kFwHostSize);
}

uint8_t* Impl::Host(uint64_t guest, uint64_t size) {
  for (const auto& [base, len] : mapped)
    if (guest >= base && guest - base <= len && size <= len - (guest - base)) return HostAt(guest);
  return nullptr;
}

// Bytes from the address to the end of its piece, or 0 outside all pieces; this bounds a scan over
// data whose length is not known beforehand.
uint64_t Impl::Avail(uint64_t guest) const {
  for (const auto& [base, len] : mapped)
    if (guest >= base && guest - base < len) return len - (guest - base);
  return 0;
}

uint8_t* Impl::NeedHost(uint64_t guest, uint64_t size, const char* what) {
  uint8_t* p = Host(guest, size);
  if (p == nullptr && fault.empty())
    SetFault(fmt::format("{}: 0x{:x} bytes at {} are not firmware memory the image may hand over", what, size,
                         Where(guest)));
  return p;
}

uint64_t Impl::TableAlloc(uint64_t size, FirmwarePart part) {
  const FwArea& tables = part == FirmwarePart::Smm ? area::kSmmTables : area::kBootTables;
  uint64_t& next = tables_next[static_cast<int>(part)];
  uint64_t at = (next + 15) & ~uint64_t{15};
  if (at + size > tables.size) throw std::logic_error(fmt::format("image engine: the {} are exhausted", tables.name));
  next = at + size;
  return Guest(tables) + at;
}

const LinkMap& Impl::Map() const {
  if (!map_path.empty()) {
    map = SharedLinkMap(map_path);
    map_path.clear();
  }
  static const LinkMap kNone;
  return map != nullptr ? *map : kNone;
}

std::string Impl::FunctionOf(uint64_t a) const {
  if (boot_base && a - boot_base < image.size_of_image) return Map().FunctionAt(a - boot_base);
  if (smram_base && a - smram_base < image.size_of_image) return Map().FunctionAt(a - smram_base);
  return {};
}

std::string Impl::Executing(uint64_t a) {
  uint64_t n = std::min<uint64_t>(Avail(a), 15);  // the longest x86 instruction
  std::string insn = n != 0 && FunctionOf(a) != "" ? Disassemble(HostAt(a), n, a) : std::string();
  return insn.empty() ? std::string() : fmt::format(", executing '{}'", insn);
}

std::string Impl::Where(uint64_t a) const {
  if (FirmwarePart part = PartAt(a); part != FirmwarePart::Count && !BootPartHidden(a)) {
    uint64_t off = a - part_base[static_cast<int>(part)];
    std::string function = FunctionOf(a);
    if (!function.empty()) function = " in " + function;
    if (boot_base && a - boot_base < image.size_of_image)
      return fmt::format("0x{:x} (boot-time copy +0x{:x}){}", a, a - boot_base, function);
    if (smram_base && a - smram_base < image.size_of_image)
      return fmt::format("0x{:x} (SMRAM copy +0x{:x}){}", a, a - smram_base, function);
    for (const FwArea& st : {area::kBootStack, area::kSmmStack})
      if (st.part == part && off < st.offset && st.offset - off <= kPageSize)
        return fmt::format("0x{:x} (guard page below the {}: stack overflow)", a, st.name);
    for (const FwArea& ar : area::kAll)
      if (ar.part == part && off - ar.offset < ar.size)
        return fmt::format("0x{:x} ({} +0x{:x})", a, ar.name, off - ar.offset);
    return fmt::format("0x{:x} (firmware memory, unmapped)", a);
  }
  if (a < kPhysLimit) return fmt::format("0x{:x} (physical, {})", a, m ? m->memory().NameOf(a) : "machine");
  return fmt::format("0x{:x} (outside all memory)", a);
}

uint64_t Impl::Reg(int reg) const {
  uint64_t v = 0;
  uc_reg_read(uc, reg, &v);
  return v;
}

void Impl::SetReg(int reg, uint64_t v) { uc_reg_write(uc, reg, &v); }

void Impl::ReadRegs(const int* regs, uint64_t* values, int n) {
  void* ptrs[kMaxBatch];
  for (int i = 0; i < n; ++i) ptrs[i] = &values[i];
  uc_reg_read_batch(uc, const_cast<int*>(regs), ptrs, n);
}

void Impl::WriteRegs(const int* regs, const uint64_t* values, int n) {
  void* ptrs[kMaxBatch];
  for (int i = 0; i < n; ++i) ptrs[i] = const_cast<uint64_t*>(&values[i]);
  uc_reg_write_batch(uc, const_cast<int*>(regs), ptrs, n);
}

uint64_t Impl::StackArg(uint64_t rsp, int i) {
  // Above the return address and the 32-byte home area of the four register arguments.
  uint64_t at = rsp + 8 + 8 * static_cast<uint64_t>(i);
  const uint8_t* p = NeedHost(at, 8, "stack argument");
  uint64_t v = 0;
  if (p) std::memcpy(&v, p, 8);
  return v;
}

void Impl::SetFault(std::string message) {
  // The first message is the cause and later ones tend to be its consequences, so they are
  // dropped.
  if (fault.empty()) fault = std::move(message);
}

// --- Impl: processor ---

// Identity-mapping page tables with 2 MB pages: PML4, one PDPT, then one
// page directory per GB.
void Impl::WriteProcessorTables() {
  uint8_t* pt = HostOf(area::kPageTables);
  std::memset(pt, 0, area::kPageTables.size);
  uint64_t pml4 = Guest(area::kPageTables), pdpt = pml4 + kPageSize, pd = pdpt + kPageSize;
  auto put = [&](uint64_t table, unsigned index, uint64_t entry) {
    std::memcpy(pt + (table - pml4) + 8 * index, &entry, 8);
  };
  put(pml4, 0, pdpt | 0x3);
  for (unsigned g = 0; g < kMappedLimit >> 30; ++g) {
    put(pdpt, g, (pd + g * kPageSize) | 0x3);
    for (unsigned i = 0; i < 512; ++i)
      put(pd + g * kPageSize, i, ((static_cast<uint64_t>(g) << 30) + (static_cast<uint64_t>(i) << 21)) | 0x83);
  }
  std::memcpy(HostOf(area::kGdt), kGdt, sizeof kGdt);
  // Stops: the return to the machine a hlt, every other slot a ret and a
  // hlt (see OnStop); the rest of each slot hlt as well.
  uint8_t* stop_page = HostOf(area::kStops);
  std::memset(stop_page, kHlt, area::kStops.size);
  for (uint64_t slot = kStopSpacing; slot < area::kStops.size; slot += kStopSpacing) stop_page[slot] = kRet;
}

bool Impl::StartProcessor(const sim::FirmwarePlacement& bases, std::string* error) {
  StopProcessor();
  part_base = bases;
  uc_err err = uc_open(UC_ARCH_X86, UC_MODE_64, &uc);
  if (err != UC_ERR_OK) {
    *error = fmt::format("cannot start the x86-64 emulator: {}", uc_strerror(err));
    uc = nullptr;
    return false;
  }
  auto check = [&](uc_err e, const char* what) {
    if (e != UC_ERR_OK && error->empty()) *error = fmt::format("emulator set-up ({}): {}", what, uc_strerror(e));
  };
  error->clear();
  // The machine's physical space: everything below kPhysLimit around the
  // SMM part, device ranges that OnPhysAccess serves. The boot-time part,
  // and the SMM part when SMRAM has no room for it, lie past it.
  const uint64_t smm = Guest(area::kPageTables), smm_end = smm + sim::kSmmPartSize;
  const std::pair<uint64_t, uint64_t> pieces[] = {{0, std::min(smm, kPhysLimit)},
                                                  {std::min(smm_end, kPhysLimit), kPhysLimit}};
  static_assert(std::size(pieces) == std::tuple_size_v<decltype(phys_pieces)>);
  for (size_t i = 0; i < phys_pieces.size(); ++i) {
    auto [begin, end] = pieces[i];
    phys_pieces[i] = {this, begin};
    if (begin == end) continue;  // the SMM part at an end of the space, or past it
    check(uc_mmio_map(uc, begin, end - begin, OnPhysRead, &phys_pieces[i], OnPhysWrite, &phys_pieces[i]),
          "physical space");
    check(uc_mem_protect(uc, begin, end - begin, UC_PROT_NONE), "physical space");
  }
  auto map = [&](const FwArea& a, uint32_t prot) {
    check(uc_mem_map_ptr(uc, Guest(a), a.size, prot, HostOf(a)), a.name);
    mapped.emplace_back(Guest(a), a.size);
    if (a.part == FirmwarePart::Boot) boot_maps.push_back({Guest(a), a.size, prot, HostOf(a)});
  };
  mapped.clear();
  mapped_copies.clear();
  boot_maps.clear();
  boot_mapped = true;
  map(area::kPageTables, UC_PROT_READ | UC_PROT_WRITE);
  map(area::kGdt, UC_PROT_READ | UC_PROT_WRITE);
  map(area::kStops, UC_PROT_READ | UC_PROT_EXEC);
  map(area::kSmmTables, UC_PROT_READ | UC_PROT_WRITE);
  map(area::kSmmStack, UC_PROT_READ | UC_PROT_WRITE);
  map(area::kSmmScratch, UC_PROT_READ | UC_PROT_WRITE);
  map(area::kSmmPool, UC_PROT_READ | UC_PROT_WRITE);
  map(area::kBootTables, UC_PROT_READ | UC_PROT_WRITE);
  map(area::kBootStack, UC_PROT_READ | UC_PROT_WRITE);
  map(area::kBootPool, UC_PROT_READ | UC_PROT_WRITE);

  WriteProcessorTables();
  uint64_t pml4 = Guest(area::kPageTables);
  uc_x86_mmr gdtr{0, Guest(area::kGdt), sizeof kGdt - 1, 0};
  check(uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr), "GDTR");
  uint64_t cr4 = kCr4, cr3 = pml4, cr0 = kCr0;
  uc_x86_msr efer{kEferMsr, kEfer};
  check(uc_reg_write(uc, UC_X86_REG_CR4, &cr4), "CR4");
  check(uc_reg_write(uc, UC_X86_REG_MSR, &efer), "EFER");
  check(uc_reg_write(uc, UC_X86_REG_CR3, &cr3), "CR3");
  check(uc_reg_write(uc, UC_X86_REG_CR0, &cr0), "CR0");
  uint64_t ds = kDataSelector;
  for (int seg : {UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_ES}) check(uc_reg_write(uc, seg, &ds), "data selectors");

  auto hook = [&](int type, void* fn, uint64_t begin, uint64_t end, int insn = -1) {
    uc_hook h;
    uc_err e = insn < 0 ? uc_hook_add(uc, &h, type, fn, this, begin, end)
                        : uc_hook_add(uc, &h, type, fn, this, begin, end, insn);
    check(e, "hooks");
    hooks.push_back(h);
  };
  // Every call is bounded by its instructions, counted a translated block
  // at a time: a count, never the host's time, ends a loop that makes no
  // access to the machine.
  hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(OnBlock), 1, 0);
  hook(UC_HOOK_CODE, reinterpret_cast<void*>(OnStop), Guest(area::kStops), Guest(area::kStops) + kPageSize - 1);
  hook(UC_HOOK_INSN, reinterpret_cast<void*>(OnIn), 1, 0, UC_X86_INS_IN);
  hook(UC_HOOK_INSN, reinterpret_cast<void*>(OnOut), 1, 0, UC_X86_INS_OUT);
  hook(UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(OnBadAccess), 1, 0);
  hook(UC_HOOK_INTR, reinterpret_cast<void*>(OnInterrupt), 1, 0);
  hook(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(OnInvalid), 1, 0);
  check(uc_context_alloc(uc, &power_on), "registers");
  if (error->empty()) check(uc_context_save(uc, power_on), "registers");
  if (!error->empty()) {
    StopProcessor();
    return false;
  }
  if (locating) KeepLocations();
  return true;
}

void Impl::StopProcessor() {
  ++lease;  // a state saved on this processor is no state of the next
  lease_taken = false;
  if (power_on != nullptr) uc_context_free(power_on);
  power_on = nullptr;
  if (uc != nullptr) uc_close(uc);
  uc = nullptr;
  faulted = false;
  hooks.clear();
  block_icount.fill({});
  mapped.clear();
  mapped_copies.clear();
  boot_maps.clear();
  boot_mapped = true;
  store_hook = 0;
  boot_base = smram_base = 0;
}

bool Impl::Reusable() const {
  return uc != nullptr && power_on != nullptr && !faulted && depth == 0 && !locating && store_hook == 0;
}

void Impl::PowerOff() {
  // Every page back to zeros as the kernel hands them out again; the
  // emulator's mappings of them stay.
  madvise(fw, kFwHostSize, MADV_DONTNEED);
  WriteProcessorTables();
  uc_context_restore(uc, power_on);
  // The page-table root back in CR3. Unicorn 2.0.1 keeps its TLB and its
  // translated code across the load; both stay right, since a processor is
  // taken over only with the same placement over the same host memory.
  uint64_t cr3 = Guest(area::kPageTables);
  uc_reg_write(uc, UC_X86_REG_CR3, &cr3);
  ReachBootPart(true);
  core.reset();
  m = nullptr;
  stats = nullptr;
  budget = kDefaultInstructionBudget;
  tables_next = {};
  stops.clear();
  sw_context = 0;
  boot_base = smram_base = 0;
  executed = since_access = stored = 0;
  fault.clear();
  data_fault.reset();
  faults.clear();
  ret = 0;
  read_at = read_size = read_value = 0;
  parts_left = 0;
  stack_watch = false;
  stack_deepest = 0;
  ++lease;
}

// A copy mapped at an earlier boot of this processor is only loaded again:
// the same bytes at the same place, so its translated code stays valid.
bool Impl::MapCopy(const FwArea& a, uint64_t* base, std::string* error) {
  uint64_t load = Guest(a);
  uint8_t* dest = HostOf(a);
  if (!LoadPeImage(image, load, dest, error)) return false;
  if (std::find(mapped_copies.begin(), mapped_copies.end(), load) != mapped_copies.end()) {
    *base = load;
    return true;
  }
  std::vector<std::pair<uint64_t, uint64_t>> pieces;
  auto round = [&](uint64_t v) { return (v + image.section_alignment - 1) & ~uint64_t{image.section_alignment - 1}; };
  auto map = [&](uint64_t rva, uint64_t size, uint32_t prot) {
    if (size == 0) return true;
    uc_err e = uc_mem_map_ptr(uc, load + rva, size, prot, dest + rva);
    if (e != UC_ERR_OK) {
      *error = fmt::format("cannot map the {} at 0x{:x}: {}", a.name, load + rva, uc_strerror(e));
      return false;
    }
    pieces.emplace_back(load + rva, size);
    if (a.part == FirmwarePart::Boot) boot_maps.push_back({load + rva, size, prot, dest + rva});
    return true;
  };
  if (!map(0, round(image.size_of_headers), UC_PROT_READ)) return false;
  for (const PeSection& s : image.sections) {
    uint32_t prot = UC_PROT_NONE;
    if (s.characteristics & kSectionRead) prot |= UC_PROT_READ;
    if (s.characteristics & kSectionWrite) prot |= UC_PROT_WRITE;
    if (s.characteristics & kSectionExecute) prot |= UC_PROT_EXEC | UC_PROT_READ;
    if (!map(s.rva, round(s.virtual_size), prot)) return false;
  }
  for (const auto& p : pieces) mapped.push_back(p);
  // Candidate addresses of rdmsr and wrmsr in the code; a candidate that is
  // not the start of an instruction is never reached.
  std::vector<uc_hook> special;
  for (const PeSection& s : image.sections) {
    if ((s.characteristics & kSectionExecute) == 0) continue;
    for (uint64_t i = 0; i + 1 < s.virtual_size; ++i) {
      const uint8_t* p = dest + s.rva + i;
      if (p[0] != 0x0F || (p[1] != 0x30 && p[1] != 0x32)) continue;
      uc_hook h;
      uint64_t at = load + s.rva + i;
      if (uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(OnMsr), this, at, at) != UC_ERR_OK) {
        *error = fmt::format("cannot hook the {} at 0x{:x}", a.name, at);
        return false;
      }
      special.push_back(h);
    }
  }
  // The port polls, where the link map names them.
  const struct {
    const char* function;
    void* hook;
  } polls[] = {{"cpu::IoPoll8", reinterpret_cast<void*>(OnPoll)},
               {"cpu::IoPoll8Stalled", reinterpret_cast<void*>(OnPollStalled)}};
  for (const auto& p : polls) {
    uint64_t poll = 0;
    if (!Map().Find(p.function, &poll)) continue;
    uc_hook h;
    uint64_t at = load + poll;
    if (uc_hook_add(uc, &h, UC_HOOK_CODE, p.hook, this, at, at) != UC_ERR_OK) {
      *error = fmt::format("cannot hook the {}'s {} at 0x{:x}", a.name, p.function, at);
      return false;
    }
    special.push_back(h);
  }
  hooks.insert(hooks.end(), special.begin(), special.end());
  mapped_copies.push_back(load);
  *base = load;
  return true;
}

// The emulator drops its translations of the addresses it unmaps and
// their entries in its TLB, so nothing of the boot-time part that a boot
// pass read or ran outlives the unmapping (loading CR3 would not empty
// them); the host bytes stay as they are.
void Impl::MapBootPart(bool reach) {
  boot_mapped = reach;
  // Nor do the services take a pointer into it while it is unmapped.
  mapped.erase(std::remove_if(mapped.begin(), mapped.end(), [&](const auto& a) { return InBootPart(a.first); }),
               mapped.end());
  for (const Mapping& b : boot_maps) {
    if (reach) mapped.emplace_back(b.guest, b.size);
    uc_err err = reach ? uc_mem_map_ptr(uc, b.guest, b.size, b.prot, b.host) : uc_mem_unmap(uc, b.guest, b.size);
    if (err != UC_ERR_OK) {
      faulted = true;  // the next boot starts a fresh processor
      SetFault(fmt::format("cannot {} the boot-time part at 0x{:x}: {}", reach ? "map" : "unmap", b.guest,
                           uc_strerror(err)));
    }
  }
}

// A data fault stops the emulator with the program counter at the start of
// the translated block (see fault_locator.h).
std::string Impl::FaultingInstruction(uint64_t block, const FaultingAccess& access) {
  uc_tb tb{};
  LocatorRegisters regs{};
  for (size_t i = 0; i < regs.size(); ++i) regs[i] = Reg(kLocatorRegisters[i]);
  constexpr uint64_t kLongestInstruction = 15;
  std::vector<uint64_t> at;
  if (uc_ctl_request_cache(uc, block, &tb) == UC_ERR_OK && tb.size > 0)
    if (const uint8_t* code = Host(block, 1))
      at = LocateFault(code, block, std::min<uint64_t>(tb.size + kLongestInstruction, Avail(block)), block, tb.size,
                       regs, access);
  if (at.empty()) return fmt::format("an instruction of the block at {}", Where(block));
  if (at.size() == 1) return fmt::format("the instruction at {}{}", Where(at[0]), Executing(at[0]));
  std::string text = fmt::format("one of the instructions at {}", Where(at[0]));
  for (size_t i = 1; i < at.size(); ++i) text += fmt::format(", {}", Where(at[i]));
  return text;
}

// The emulator keeps the program counter exact only from block to block,
// unless a hook runs before each instruction: this one does nothing else.
// Code translated before is dropped.
void Impl::KeepLocations() {
  uc_hook h;
  auto nothing = +[](uc_engine*, uint64_t, uint32_t, void*) {};
  if (uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(nothing), this, 1, 0) == UC_ERR_OK) hooks.push_back(h);
  RemoveTranslations();
}

bool Impl::ServeStop(const Stop& s, uint64_t* back, bool resume) {
  // The caller's flags, its register arguments and its stack pointer, read
  // at once: the emulator's register calls are a good part of a service's cost.
  static const int kIn[] = {UC_X86_REG_EFLAGS, UC_X86_REG_RCX, UC_X86_REG_RDX,
                            UC_X86_REG_R8,     UC_X86_REG_R9,  UC_X86_REG_RSP};
  uint64_t in[6];
  ReadRegs(kIn, in, 6);
  ret = kClobber;
  m->SetInterruptFlag((in[0] & kInterruptFlag) != 0);
  uint64_t sp = in[5];
  Serve(*s.op, &in[1], sp);
  if (!fault.empty()) return false;
  const uint8_t* top = Host(sp, 8);
  if (top == nullptr) {
    SetFault(fmt::format("return from {}: stack pointer {} is not mapped", s.name, Where(sp)));
    return false;
  }
  std::memcpy(back, top, 8);
  // The result, with the volatile registers clobbered; with resume the
  // stop's ret returns, else the return address is popped here.
  static const int kOut[] = {UC_X86_REG_RAX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8,
                             UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11, UC_X86_REG_RSP};
  const uint64_t out[] = {ret, kClobber, kClobber, kClobber, kClobber, kClobber, kClobber, sp + 8};
  WriteRegs(kOut, out, resume ? 7 : 8);
  return true;
}

// A call from the machine, made while another runs (a service of the
// running image calls back into it): the processor state and the run state
// of the outer call are kept aside for its time and put back when it ends.
namespace {

class NestedCallScope {
 public:
  explicit NestedCallScope(Impl& e)
      : e_(e),
        outer_fault_(std::move(e.fault)),
        outer_executed_(e.executed),
        outer_since_access_(e.since_access),
        outer_stored_(e.stored),
        outer_boot_mapped_(e.boot_mapped) {
    if (e_.depth > 0) {
      uc_context_alloc(e_.uc, &saved_);
      uc_context_save(e_.uc, saved_);
    } else {
      // An unaligned access cut short by the last call's stop is no part of this one.
      e_.parts_left = 0;
      e_.read_at = e_.read_size = e_.read_value = 0;
    }
    ++e_.depth;
    e_.fault.clear();
    e_.executed = e_.since_access = e_.stored = 0;
  }
  ~NestedCallScope() {
    --e_.depth;
    if (saved_ != nullptr) {
      uc_context_restore(e_.uc, saved_);
      uc_context_free(saved_);
      e_.ReachBootPart(outer_boot_mapped_);
    }
    e_.fault = std::move(outer_fault_);
    e_.executed = outer_executed_;
    e_.since_access = outer_since_access_;
    e_.stored = outer_stored_;
  }
  NestedCallScope(const NestedCallScope&) = delete;
  NestedCallScope& operator=(const NestedCallScope&) = delete;

 private:
  Impl& e_;
  uc_context* saved_ = nullptr;
  std::string outer_fault_;
  uint64_t outer_executed_, outer_since_access_, outer_stored_;
  bool outer_boot_mapped_;
};

}  // namespace

uint64_t Impl::PushExitStop(const FwArea& stack) {
  // 16-byte aligned before the call, then the return address: the image
  // sees rsp = 8 mod 16 at entry, with the 32-byte home area above it.
  uint64_t rsp = Guest(stack) + stack.size - 0x40 - 8;
  uint64_t exit = StopAddress(kExitStop);
  std::memcpy(HostAt(rsp), &exit, 8);
  return rsp;
}

void Impl::SetUpRegisters(std::initializer_list<uint64_t> args, uint64_t rsp) {
  static const int kGprs[] = {UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RSI,
                              UC_X86_REG_RDI, UC_X86_REG_RBP, UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10,
                              UC_X86_REG_R11, UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};
  // Every general register cleared but the arguments (rcx, rdx, r8, r9),
  // then the stack pointer and the flags: in one call to the emulator.
  constexpr int kGprCount = sizeof(kGprs) / sizeof(kGprs[0]);
  int regs[kGprCount + 2];
  uint64_t values[kGprCount + 2] = {};
  std::copy(std::begin(kGprs), std::end(kGprs), regs);
  static const int kArgSlots[] = {2, 3, 7, 8};  // rcx, rdx, r8, r9 in kGprs
  int i = 0;
  for (uint64_t a : args) values[kArgSlots[i++]] = a;
  regs[kGprCount] = UC_X86_REG_RSP;
  values[kGprCount] = rsp;
  regs[kGprCount + 1] = UC_X86_REG_EFLAGS;
  values[kGprCount + 1] = m->interrupts_enabled() ? 0x202 : 0x002;
  WriteRegs(regs, values, kGprCount + 2);
}

bool Impl::RunToExit(uint64_t pc, uint64_t* result, uint64_t* flags) {
  const uint64_t stops = Guest(area::kStops);
  // Where the run stopped, and the result and flags an exit hands back, in
  // one call to the emulator.
  static const int kStopped[] = {UC_X86_REG_RIP, UC_X86_REG_RAX, UC_X86_REG_EFLAGS};
  uint64_t stopped[3];
  for (;;) {
    emulating = true;
    // Until an address never executed: the SMM pool's last byte.
    uc_err err = uc_emu_start(uc, pc, Guest(area::kSmmPool) + area::kSmmPool.size - 1, 0, 0);
    emulating = false;
    ReadRegs(kStopped, stopped, 3);
    uint64_t rip = stopped[0];
    if (data_fault) fault += FaultingInstruction(rip, *data_fault);
    data_fault.reset();
    if (!fault.empty()) return false;
    if (std::optional<sim::FwOp> op = std::exchange(placed_call, std::nullopt)) {
      const sim::FwOpRow& row = sim::FwOpInfo(*op);
      if (!ServeStop({fmt::format("{} {} at {}", row.service, row.operation, Where(rip)), op}, &pc, false))
        return false;
      continue;
    }
    if (err != UC_ERR_OK) {
      SetFault(fmt::format("emulation stopped ({}) at {}", uc_strerror(err), Where(rip)));
      return false;
    }
    uint64_t at = rip - 1;  // a stop's hlt has executed
    if (at - stops >= kPageSize) {
      SetFault(fmt::format("processor halted at {}", Where(at)));
      return false;
    }
    size_t index = (at - stops) / kStopSpacing;
    uint64_t slot = stops + index * kStopSpacing;
    if (at - slot != (index == kExitStop ? 0 : kStopHalt) || index >= this->stops.size()) {
      // A slot's hlt is reached from its entry: named by the entry.
      SetFault(fmt::format("jump into the service stops at {}", Where(at - slot == kStopHalt ? slot : at)));
      return false;
    }
    if (index == kExitStop) {
      *result = stopped[1];
      *flags = stopped[2];
      return true;
    }
    const Stop& s = this->stops[index];
    if (!s.op) {
      SetFault(fmt::format("call of {}, which the firmware does not provide", s.name));
      return false;
    }
    if (!ServeStop(s, &pc, false)) return false;
  }
}

void Impl::FillStack(const FwArea& stack, uint64_t rsp) {
  if (stack_watch) std::memset(HostOf(stack), kStackFill, rsp - Guest(stack));
}

void Impl::MeasureStack(const FwArea& stack, uint64_t rsp) {
  if (!stack_watch) return;
  const uint8_t* stack_low = HostOf(stack);
  uint64_t below = rsp - Guest(stack), untouched = 0;
  while (untouched < below && stack_low[untouched] == kStackFill) ++untouched;
  stack_deepest = std::max(stack_deepest, below - untouched);
}

void Impl::CountStores() {
  if (store_hook != 0) return;
  for (int p = 0; p < sim::kFirmwarePartCount; ++p) {
    uc_hook h = 0;
    uint64_t size = sim::FirmwarePartSize(static_cast<FirmwarePart>(p));
    if (uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(OnStore), this, part_base[p],
                    part_base[p] + size - 1) != UC_ERR_OK)
      continue;
    hooks.push_back(h);
    store_hook = h;
  }
  RemoveTranslations();  // code translated before the hooks does not call them
}

void Impl::RemoveTranslations() {
  for (int p = 0; p < sim::kFirmwarePartCount; ++p)
    uc_ctl_remove_cache(uc, part_base[p], part_base[p] + sim::FirmwarePartSize(static_cast<FirmwarePart>(p)));
}

void Impl::AccountCall(const std::string& label, bool ok) {
  if (!ok) faults += fmt::format("{}image fault in {}: {}", faults.empty() ? "" : "; ", label, fault);
  faulted |= !ok;
  if (stats) stats->push_back({label, executed, stored});
}

bool Impl::Call(uint64_t fn, std::initializer_list<uint64_t> args, const FwArea& stack, bool boot_pass,
                uint64_t* result) {
  std::string label = m->context();
  if (uc == nullptr) {
    faults += fmt::format("{}image fault in {}: the image is not loaded", faults.empty() ? "" : "; ", label);
    return false;
  }
  if (emulating) {
    // A port write of the running image raised an SMI: the processor is
    // busy with the interrupted code, so the handler cannot run now.
    SetFault(
        fmt::format("the image raised a software SMI outside SMM ({}); the image engine cannot run it nested", label));
    uc_emu_stop(uc);
    return false;
  }
  NestedCallScope scope(*this);
  ReachBootPart(boot_pass);
  if (stats != nullptr) CountStores();
  CoverageStartCall();
  uint64_t rsp = PushExitStop(stack);
  FillStack(stack, rsp);
  SetUpRegisters(args, rsp);
  uint64_t flags = 0;
  bool ok = RunToExit(fn, result, &flags);
  if (ok)
    m->SetInterruptFlag((flags & kInterruptFlag) != 0);
  else
    SyncInterruptFlag();  // a fault's report may have run the processor again
  MeasureStack(stack, rsp);
  AccountCall(label, ok);
  return ok;
}

// --- ImageEngine ---

std::unique_ptr<ImageEngine> ImageEngine::Open(const std::string& path, std::string* error) {
  PeImage image;
  if (!ReadPeFile(path, &image, error)) return nullptr;
  std::string map_path = LinkMapPath(path);
  std::unique_ptr<Impl> impl = TakeIdleProcessor(image, map_path);
  try {
    if (impl == nullptr) {
      impl = std::make_unique<Impl>(std::move(image));
      impl->map_path = impl->map_source = map_path;
    }
    return std::unique_ptr<ImageEngine>(new ImageEngine(std::move(impl)));
  } catch (const std::exception& e) {
    *error = e.what();
    return nullptr;
  }
}

bool ImageEngine::LoadLinkMap(const std::string& path, std::string* error) {
  Impl& e = *impl_;
  // The copies' hooks follow the names of the map they were mapped with:
  // another map needs a fresh processor.
  if (path != e.map_source && !e.mapped_copies.empty()) e.StopProcessor();
  auto map = std::make_shared<LinkMap>();
  bool ok = map->Load(path, error);
  e.map = std::move(map);
  e.map_path.clear();
  e.map_source = path;
  return ok;
}

std::string ImageEngine::CodeLocation() {
  Impl& e = *impl_;
  if (e.uc == nullptr || e.depth == 0) return {};
  uint64_t rip = e.Reg(UC_X86_REG_RIP);
  // The return address on top of the stack: the caller of a service stop,
  // or of a CPU primitive (leaf functions that leave the stack alone).
  const uint8_t* back = e.Host(e.Reg(UC_X86_REG_RSP), 8);
  uint64_t ret = 0;
  if (back != nullptr) std::memcpy(&ret, back, 8);
  std::string caller = e.FunctionOf(ret);
  // At a stop (served by its hook, or by the run loop after its hlt).
  uint64_t stops = e.Guest(area::kStops);
  if (rip - stops < kPageSize) {
    size_t index = (rip - stops) / kStopSpacing;
    std::string service = index < e.stops.size() ? e.stops[index].name : std::string("a service");
    return caller.empty() ? service : fmt::format("{} via {}", caller, service);
  }
  std::string function = e.FunctionOf(rip);
  if (function.rfind("cpu::", 0) == 0 && !caller.empty()) return caller;
  return function;
}

ImageEngine::ImageEngine(PeImage image) : impl_(std::make_unique<Impl>(std::move(image))) {}
ImageEngine::ImageEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ImageEngine::~ImageEngine() { KeepIdleProcessor(std::move(impl_)); }

bool ImageEngine::StartStackWatch() {
  set_stack_watch(true);
  reset_deepest_stack();
  return true;
}

uint64_t ImageEngine::StopStackWatch() {
  set_stack_watch(false);
  return deepest_stack();
}

void ImageEngine::set_stack_watch(bool on) { impl_->stack_watch = on; }
uint64_t ImageEngine::deepest_stack() const { return impl_->stack_deepest; }
void ImageEngine::reset_deepest_stack() { impl_->stack_deepest = 0; }
void ImageEngine::set_count_instructions(bool on) { impl_->stats = on ? &stats_ : nullptr; }

void ImageEngine::LocateAccesses() {
  if (impl_->locating) return;
  impl_->locating = true;
  if (impl_->uc != nullptr) impl_->KeepLocations();
}

uint64_t ImageEngine::smm_part_base() const {
  return impl_->uc != nullptr ? impl_->part_base[static_cast<int>(FirmwarePart::Smm)] : 0;
}
uint64_t ImageEngine::boot_part_base() const {
  return impl_->uc != nullptr ? impl_->part_base[static_cast<int>(FirmwarePart::Boot)] : 0;
}
bool ImageEngine::took_over_processor() const { return impl_->lease_taken; }
uint64_t ImageEngine::boot_copy_base() const { return impl_->boot_base; }
uint64_t ImageEngine::smram_copy_base() const { return impl_->smram_base; }

EFI_STATUS ImageEngine::RunEntry(sim::Machine& m) {
  Impl& e = *impl_;
  e.m = &m;
  e.budget = budget_;
  std::string error;
  // One processor serves boot after boot until a call into the image
  // faults or the machine's SMRAM moves its firmware memory.
  sim::FirmwarePlacement bases{};
  if (!sim::PlaceFirmwareMemory(m, &bases, &error)) {
    e.StopProcessor();
    e.faults += fmt::format("{}image fault in {}: {}", e.faults.empty() ? "" : "; ", m.context(), error);
    return kEfiAborted;
  }
  bool ready = e.uc != nullptr && !e.faulted && e.part_base == bases;
  if (ready) e.ReachBootPart(true);  // the boot-time part, built anew
  if (!(ready || e.StartProcessor(bases, &error)) || !e.BuildFirmware(&error) ||
      !e.MapCopy(area::kBootImage, &e.boot_base, &error)) {
    e.faults += fmt::format("{}image fault in {}: {}", e.faults.empty() ? "" : "; ", m.context(), error);
    return kEfiAborted;
  }
  uint64_t status = kEfiAborted;
  e.Call(e.boot_base + e.image.entry_rva,
         {e.core->AddressOf(sim::FwObject::ImageHandle), e.core->AddressOf(sim::FwObject::SystemTable)},
         area::kBootStack, true, &status);
  return status;
}

EFI_STATUS ImageEngine::LoadSmmCopy(sim::Machine& m) {
  Impl& e = *impl_;
  e.m = &m;
  std::string error;
  if (!e.MapCopy(area::kSmramImage, &e.smram_base, &error)) {
    e.faults += fmt::format("{}image fault in {}: {}", e.faults.empty() ? "" : "; ", m.context(), error);
    return kEfiAborted;
  }
  uint64_t status = kEfiAborted;
  e.Call(e.smram_base + e.image.entry_rva,
         {e.core->AddressOf(sim::FwObject::SmmImageHandle), e.core->AddressOf(sim::FwObject::SystemTable)},
         area::kSmmStack, true, &status);
  return status;
}

void ImageEngine::RunSwSmiHandler(sim::Machine& m, const sim::SwSmiRegistration& r) {
  Impl& e = *impl_;
  e.m = &m;
  e.budget = budget_;
  if (uint64_t* ctx = e.HostAs<uint64_t>(e.sw_context)) *ctx = r.value;
  uint64_t ignored = 0;
  e.Call(r.handler, {0, e.sw_context}, area::kSmmStack, false, &ignored);
}

uint8_t ImageEngine::RunMailboxHandler(sim::Machine& m, uint64_t handler, uint8_t code) {
  Impl& e = *impl_;
  e.m = &m;
  e.budget = budget_;
  uint64_t result = 0xFF;
  if (!e.Call(handler, {code}, area::kSmmStack, false, &result)) return 0xFF;
  return static_cast<uint8_t>(result);
}

void ImageEngine::StopRunaway() {
  Impl& e = *impl_;
  if (e.depth == 0) return;
  e.SetFault(fmt::format("runaway: past the machine's budget of {} accesses", e.m->config().runaway_budget));
  if (e.emulating) uc_emu_stop(e.uc);
}

// The driver's state as the engine holds it, for one processor and one
// load: the processor's registers, both copies of the image (their data),
// the firmware tables, the SMM stack and scratch, the live pool blocks
// and the pools' records. Every byte a later call can read comes back, so
// a call after a restore runs as it ran after the save, whatever ran in
// between (the rest of the pools reads as zeros when handed out).
struct ImageState final : sim::EngineState {
  ~ImageState() override {
    if (cpu != nullptr) uc_context_free(cpu);
  }
  const Impl* engine;
  uint64_t lease;  // which processor and engine it was saved on
  uint64_t smram_base;
  uc_context* cpu = nullptr;
  struct Bytes {
    uint64_t offset;  // in the engine's host block
    std::vector<uint8_t> bytes;
  };
  std::vector<Bytes> areas;
  std::array<sim::PoolHeap, sim::kHeapCount> heaps;
  std::vector<std::vector<uint8_t>> blocks;  // the live blocks' bytes, heap by heap, in offset order
  std::string faults;
};

std::shared_ptr<const sim::EngineState> ImageEngine::SaveState() {
  Impl& e = *impl_;
  if (e.uc == nullptr || e.smram_base == 0 || e.core == nullptr || e.depth != 0) return nullptr;
  auto s = std::make_shared<ImageState>();
  s->engine = &e;
  s->lease = e.lease;
  s->smram_base = e.smram_base;
  if (uc_context_alloc(e.uc, &s->cpu) != UC_ERR_OK || uc_context_save(e.uc, s->cpu) != UC_ERR_OK) return nullptr;
  auto keep = [&](const FwArea& a, uint64_t size) {
    const uint8_t* at = e.HostOf(a);
    s->areas.push_back({static_cast<uint64_t>(at - e.fw), std::vector<uint8_t>(at, at + size)});
  };
  keep(area::kSmmTables, e.tables_next[static_cast<int>(FirmwarePart::Smm)]);
  keep(area::kBootTables, e.tables_next[static_cast<int>(FirmwarePart::Boot)]);
  if (e.boot_base != 0) keep(area::kBootImage, e.image.size_of_image);
  keep(area::kSmramImage, e.image.size_of_image);
  for (const FwArea& a : {area::kSmmStack, area::kSmmScratch}) keep(a, a.size);
  for (int i = 0; i < sim::kHeapCount; ++i) {
    const sim::PoolHeap& h = e.core->heap(static_cast<sim::Heap>(i));
    s->heaps[i] = h;
    for (const auto& [offset, size] : h.live()) s->blocks.emplace_back(h.host() + offset, h.host() + offset + size);
  }
  s->faults = e.faults;
  return s;
}

bool ImageEngine::RestoreState(const sim::EngineState& state) {
  Impl& e = *impl_;
  const auto& s = static_cast<const ImageState&>(state);
  if (&e != s.engine || e.lease != s.lease || e.smram_base != s.smram_base || e.core == nullptr || e.depth != 0)
    return false;
  if (uc_context_restore(e.uc, s.cpu) != UC_ERR_OK) return false;
  for (const ImageState::Bytes& a : s.areas) std::memcpy(e.fw + a.offset, a.bytes.data(), a.bytes.size());
  size_t block = 0;
  for (int i = 0; i < sim::kHeapCount; ++i) {
    sim::PoolHeap& h = e.core->heap(static_cast<sim::Heap>(i));
    h = s.heaps[i];
    for (const auto& [offset, size] : h.live()) std::memcpy(h.host() + offset, s.blocks[block++].data(), size);
  }
  e.faults = s.faults;
  return true;
}

std::string ImageEngine::TakeFault() {
  std::string f = std::move(impl_->faults);
  // A moved-from string may hold anything, so it is cleared to keep old text from being reported
  // twice.
  impl_->faults.clear();
  return f;
}

}  // namespace emu
