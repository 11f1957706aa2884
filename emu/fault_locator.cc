/*
 * Runs the instructions of a block one at a time in a private Unicorn engine and collects the
 * addresses of those whose recorded accesses cover the faulting address. The hooks and LocateFault
 * share one Sandbox, reset before each run: one hook gives the length to step by, one the accesses
 * to compare, one the memory they land in.
 */
#include "emu/fault_locator.h"

namespace emu {

namespace {

constexpr uint64_t kPage = 0x1000;
constexpr int kMaxBlankPages = 64;  // bounds what one instruction can make the sandbox map

struct Sandbox {
  uint32_t insn_size = 0;  // of the instruction run
  std::vector<FaultingAccess> accesses;
  int blank_pages = 0;
};

void OnCode(uc_engine*, uint64_t, uint32_t size, void* user) {
  auto& s = *static_cast<Sandbox*>(user);
  if (s.insn_size == 0) s.insn_size = size;
}

void OnAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  static_cast<Sandbox*>(user)->accesses.push_back({type == UC_MEM_WRITE, address, size});
}

// Data the instruction reaches is blank memory, mapped as it is reached.
bool OnUnmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
  auto& s = *static_cast<Sandbox*>(user);
  // A fetch outside the mapped code ends the run, and so does the 65th blank page.
  if (type == UC_MEM_FETCH_UNMAPPED || ++s.blank_pages > kMaxBlankPages) return false;
  return uc_mem_map(uc, address & ~(kPage - 1), kPage, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK;
}

}  // namespace

std::vector<uint64_t> LocateFault(const uint8_t* code, uint64_t code_base, uint64_t code_size, uint64_t block,
                                  uint64_t block_size, const LocatorRegisters& regs, const FaultingAccess& access) {
  std::vector<uint64_t> found;
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_64, &uc) != UC_ERR_OK) return found;
  Sandbox s;
  uint64_t first = code_base & ~(kPage - 1), end = (code_base + code_size + kPage - 1) & ~(kPage - 1);
  uc_hook h;
  // A failed step skips the loop but still reaches uc_close. The code hook's end address is
  // inclusive, hence the -1; the range 1, 0 stands for all addresses.
  bool ready = uc_mem_map(uc, first, end - first, UC_PROT_ALL) == UC_ERR_OK &&
               uc_mem_write(uc, code_base, code, code_size) == UC_ERR_OK &&
               uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(OnCode), &s, block, block + block_size - 1) ==
                   UC_ERR_OK &&
               uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(OnAccess), &s, 1, 0) ==
                   UC_ERR_OK &&
               uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(OnUnmapped), &s, 1, 0) == UC_ERR_OK;
  for (uint64_t at = block; ready && at < block + block_size;) {
    for (size_t i = 0; i < regs.size(); ++i) uc_reg_write(uc, kLocatorRegisters[i], &regs[i]);
    s.insn_size = 0;
    s.accesses.clear();
    s.blank_pages = 0;
    uc_emu_start(uc, at, end, 0, 1);
    // The unsigned difference checks both ends at once: for 8 bytes at 0x1000, a fault at 0x1004
    // gives 4 and matches, while one at 0xfff wraps to a huge value and does not.
    for (const FaultingAccess& a : s.accesses)
      if (a.write == access.write && access.address - a.address < static_cast<uint64_t>(a.size)) {
        found.push_back(at);
        break;
      }
    // Without a length the next instruction cannot be found, so the scan ends with the candidates
    // it has.
    if (s.insn_size == 0) break;
    at += s.insn_size;
  }
  uc_close(uc);
  return found;
}

}  // namespace emu
