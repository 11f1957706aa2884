#include "fuzz/oracles.h"

#include <fmt/format.h>

#include <algorithm>

#include "protocol/caller_protocol.h"
#include "sim/devices/acpi_pm.h"
#include "sim/devices/cmos_regs.h"
#include "sim/devices/ec_regs.h"
#include "sim/devices/kbc_regs.h"
#include "sim/devices/legacy_regs.h"
#include "sim/devices/graphics_regs.h"
#include "sim/devices/pci_regs.h"
#include "sim/fw/acpi_tables.h"
#include "sim/smram_map.h"

namespace fuzz {

std::vector<Range> SmramRanges(const sim::Machine& m) {
  std::vector<Range> out;
  for (const sim::SmramRange& r : sim::SmramRanges(m)) out.push_back({r.first, r.last - r.first + 1});
  return out;
}

std::vector<Range> AimedRanges(sim::Machine& m) { return AimedRanges(m, sim::WalkAcpiTables(m)); }

std::vector<Range> AimedRanges(sim::Machine& m, const std::vector<sim::AcpiTableView>& tables) {
  constexpr uint64_t kWindow = 0x10000;
  std::vector<Range> out;
  auto read = [&](uint64_t a, unsigned n) { return m.ExternalMemRead(a, n); };
  auto aim = [&](uint64_t a, uint64_t size) { out.push_back({a, std::max(size, kWindow)}); };
  uint64_t setup = m.setup_base();
  for (uint32_t field : {603u, 623u, 627u, 631u}) aim(read(setup + field, 4), 0);
  aim(read(setup + 607, 4), read(setup + 611, 4));
  for (uint32_t bdf : {sim::kEhciBdf, sim::kXhciBdf, sim::kNetworkBdf}) {
    uint64_t bar = m.dev().pci.Read(bdf, sim::kPciBar0, 4);
    aim(bar, 0);
    aim(bar & ~uint64_t{0xF}, 0);
    if (bdf == sim::kXhciBdf) {
      aim((bar & ~uint64_t{0xF}) | uint64_t{m.dev().pci.Read(bdf, sim::kPciBar0 + 4, 4)} << 32, 0);
      aim(bar & sim::kXhciWindowMask, 0);  // the USB step takes the window's base
    }
  }
  aim(m.dev().pci.Read(sim::kIntegratedGraphicsBdf, sim::kIgdOpRegionRegister, 4), 0);
  uint64_t rsdp = read(setup + sim::kSetupRsdpAddress, 4);
  aim(read(rsdp + sim::kRsdpRsdtOffset, 4), 0);
  aim(read(rsdp + sim::kRsdpXsdtOffset, 8), 0);
  for (unsigned width : {4u, 8u})
    for (uint64_t entry : sim::AcpiListEntries(m, width)) {
      aim(entry, 0);
      aim(entry & 0xFFFFFFFF, 0);  // an XSDT entry is followed by its low 32 bits
    }
  Range copy = ImageDestination(m);  // the alternative image is copied there
  if (copy.size != 0) aim(copy.base, copy.size);
  for (const sim::AcpiTableView& t : tables)
    if (t.signature == "FACP") {
      aim(read(t.address + sim::kFadtDsdtOffset, 4), 0);
      aim(read(t.address + sim::kFadtXDsdtOffset, 8), 0);
    }
  return out;
}

void AddressWatch::Note(sim::Machine& m, sim::AccessKind kind, uint64_t address, unsigned size) {
  if (!finding_.empty() || (kind != sim::AccessKind::MemRead && kind != sim::AccessKind::MemWrite)) return;
  const char* what = kind == sim::AccessKind::MemRead ? "read" : "write";
  for (const Range& r : smram_) {
    if (!r.Overlaps(address, size)) continue;
    finding_ = fmt::format("the driver made a {}-byte {} at 0x{:x}, in SMRAM 0x{:x}..0x{:x}", size, what, address,
                           r.base, r.base + r.size - 1);
    return;
  }
  if (address + size >= address && m.memory().IsMapped(address, size)) return;
  if (Aimed(address, size)) return;
  Aim(AimedRanges(m));  // moved during the run
  if (Aimed(address, size)) return;
  finding_ = fmt::format("the driver made a {}-byte {} at 0x{:x}, where nothing is mapped and nothing aimed it", size,
                         what, address);
}

void AddressWatch::Aim(const std::vector<Range>& ranges) {
  for (const Range& r : ranges)
    if (std::none_of(aimed_.begin(), aimed_.end(),
                     [&](const Range& a) { return a.base == r.base && a.size == r.size; }))
      aimed_.push_back(r);
}

bool AddressWatch::Aimed(uint64_t address, unsigned size) const {
  if (address + size < address) return false;
  auto holds = [&](const Range& r) { return address >= r.base && address + size <= r.base + r.size; };
  if (last_aimed_ < aimed_.size() && holds(aimed_[last_aimed_])) return true;  // a run of accesses stays in one
  auto it = std::find_if(aimed_.begin(), aimed_.end(), holds);
  if (it == aimed_.end()) return false;
  last_aimed_ = it - aimed_.begin();
  return true;
}

// The reads each wait polls with: the EC's status (an answer is awaited at
// most 0xFFFFFF reads, behind an input wait of 65536), the keyboard
// controller's status (65536 reads a wait, up to four timed-out waits in a
// row, 32 identification attempts of them), the refresh toggle between the SMBus polls (10 x 67 x 255 reads a
// delay, 600 polls), and the flash erases and programs (their modeled time).
const WaitRow kWaits[] = {
    {Wait::EcAnswer, "EC answer bound", 0xFFFFFF + 0x10000 + 1},
    {Wait::KbcAttempts, "pointing-device attempts", 4 * 0x10000},
    {Wait::SmbusPolls, "SMBus polls", 10 * 67 * 255},
    {Wait::Flash, "flash erase and program", 0},
};

void WaitWatch::Start(const sim::Machine&) {
  ns_ = {};
  run_ = {};
  current_ = -1;
  in_kbc_wait_ = false;
  stall_ended_ = false;
  finding_.clear();
}

void WaitWatch::Poll(Wait w, uint64_t cost_ns, uint64_t count) {
  int i = static_cast<int>(w);
  if (current_ != i) run_[i] = 0;
  current_ = i;
  ns_[i] += cost_ns * count;
  run_[i] += count;
  if (run_[i] > kWaits[i].max_polls && finding_.empty())
    finding_ = fmt::format("the {} went past {} reads", kWaits[i].name, kWaits[i].max_polls);
}

void WaitWatch::Note(const sim::Machine&, sim::AccessKind kind, uint64_t address, uint64_t value, uint64_t cost_ns,
                     uint64_t count) {
  if (kind == sim::AccessKind::IoRead) {
    uint16_t port = static_cast<uint16_t>(address);
    if (sim::IsEcCommandPort(port)) return Poll(Wait::EcAnswer, cost_ns, count);
    if (port == sim::kKbcCommandPort) {
      in_kbc_wait_ = true;
      stall_ended_ = false;
      return Poll(Wait::KbcAttempts, cost_ns, count);
    }
    if (port == sim::kSystemControlPort) return Poll(Wait::SmbusPolls, cost_ns, count);
    // The stall between two status reads, on the timer port firmware reads
    // wherever the PM block is. A reading no 24-bit timer gives (the port
    // not decoded) ends the stall: the reads after it are no known wait.
    if (port == sim::kFirmwarePmTimerPort && in_kbc_wait_) {
      uint64_t known = stall_ended_ ? 0 : value > sim::kPmTimerMax ? 1 : count;
      stall_ended_ = stall_ended_ || value > sim::kPmTimerMax;
      ns_[static_cast<int>(Wait::KbcAttempts)] += cost_ns * known;
      return;
    }
  }
  current_ = -1;
  in_kbc_wait_ = false;
}

namespace {

uint64_t FlashNs(const sim::Machine& m, size_t log_from) {
  const auto& log = m.dev().flash.log;
  const sim::CostModel& c = m.config().costs;
  uint64_t ns = 0;
  for (size_t i = log_from; i < log.size(); ++i) {
    const sim::FlashOp& op = log[i];
    if (op.result != sim::FlashResult::Done) continue;
    ns +=
        op.erase ? c.flash_erase_4k_ns * ((op.size + 4095) / 4096) : c.flash_program_page_ns * ((op.size + 255) / 256);
  }
  return ns;
}

}  // namespace

void WaitWatch::AddFlash(const sim::Machine& m, size_t log_from) {
  ns_[static_cast<int>(Wait::Flash)] += FlashNs(m, log_from);
}

uint64_t WaitWatch::KnownSoFar(const sim::Machine& m, size_t log_from) const {
  return known_ns() + (log_from <= m.dev().flash.log.size() ? FlashNs(m, log_from) : 0);
}

uint64_t WaitWatch::known_ns() const {
  uint64_t sum = 0;
  for (uint64_t n : ns_) sum += n;
  return sum;
}

Wait WaitWatch::longest() const { return static_cast<Wait>(std::max_element(ns_.begin(), ns_.end()) - ns_.begin()); }

// --- Password gate ---

uint32_t GateModel::Apply(sim::Machine& m) {
  using namespace proto;
  uint64_t mbox = m.mailbox_base();
  uint32_t s = static_cast<uint32_t>(m.ExternalMemRead(mbox + kGateStatus, 4));
  uint8_t length = static_cast<uint8_t>(m.ExternalMemRead(mbox + kGateTextLength, 1));
  auto unit = [&](unsigned i) { return static_cast<uint16_t>(m.ExternalMemRead(mbox + kGateText + 2 * i, 2)); };
  auto grant = [&] {
    failures_ = 0;
    unlocked_ = true;
    return kGateGranted;
  };
  auto fail = [&] {
    ++failures_;
    unlocked_ = false;
    return uint32_t{failures_};
  };
  if (s == kGateQuery) {
    if (unlocked_) return kGateUnlocked;
    if (failures_ >= kGateMaxFailures) return kGateLockedOut;
    return m.ExternalMemRead(m.setup_base() + kSetupOsLevelYear, 2) < kGateNewerOsYear ? kGateLockedOld
                                                                                       : kGateLockedNew;
  }
  if (s == kGateLock) {
    if (failures_ < kGateMaxFailures) unlocked_ = false;
    return s;
  }
  if (failures_ >= kGateMaxFailures) return failures_;
  if (s == kGateRenew) return unlocked_ ? grant() : fail();
  if (s != kGateCheck || length >= kGateInvalidLength) return fail();
  // The keyword: up to length units compared, a match at its zero unit.
  bool keyword = true;
  for (unsigned i = 0; i < length && i < sizeof kGateKeyword / sizeof kGateKeyword[0]; ++i) {
    if (unit(i) != kGateKeyword[i]) {
      keyword = false;
      break;
    }
    if (kGateKeyword[i] == 0) break;
  }
  if (keyword) {
    unlocked_ = false;
    return failures_;
  }
  std::string stored;
  for (uint64_t a = sim::kFlashPasswordAddress; stored.size() <= sim::kFlashPasswordMaxLength; ++a) {
    uint8_t b = m.dev().flash.ReadByte(a);
    if (b == 0) break;
    stored.push_back(static_cast<char>(b));
  }
  unsigned units = length / 2, n = 0;
  while (n < units && unit(n) != 0) ++n;
  bool equal = n == stored.size();
  for (unsigned i = 0; equal && i < n; ++i) equal = unit(i) == static_cast<uint8_t>(stored[i]);
  return unlocked_ || stored.empty() || equal ? grant() : fail();
}

// --- Memory contents ---

namespace {

// How often a walk's space-separated "via" names the place (a list that
// names a table twice, twice).
unsigned Via(const std::string& via, const std::string& place) {
  unsigned n = 0;
  size_t at = 0;
  while (at <= via.size()) {
    size_t end = std::min(via.find(' ', at), via.size());
    if (via.compare(at, end - at, place) == 0) ++n;
    at = end + 1;
  }
  return n;
}

// The key table as SetupData names it, and no list.
bool HiddenKeyTable(const sim::AcpiTableView& t) {
  return Via(t.via, "setup.631") > 0 && Via(t.via, "rsdt") == 0 && Via(t.via, "xsdt") == 0;
}

}  // namespace

namespace {

bool InDriverBlock(const sim::Machine& m, const Range& r) {
  const sim::MachineConfig& c = m.config();
  const Range blocks[] = {
      {c.mailbox_base, c.mailbox_size}, {c.oslevel_base, c.oslevel_size}, {c.setup_base, c.setup_size}};
  return std::any_of(std::begin(blocks), std::end(blocks), [&](const Range& b) { return b.Overlaps(r.base, r.size); });
}

}  // namespace

bool TakenOut(const sim::AcpiTableView& b, const std::vector<sim::AcpiTableView>& now) {
  auto t = std::find_if(now.begin(), now.end(), [&](const sim::AcpiTableView& v) { return v.address == b.address; });
  if (t == now.end()) return true;
  return Via(b.via, "rsdt") > Via(t->via, "rsdt") || Via(b.via, "xsdt") > Via(t->via, "xsdt");
}

std::vector<uint8_t> ImageHead(sim::Machine& m) {
  uint64_t image = m.ExternalMemRead(m.setup_base() + sim::kSetupImageAddress, 4);
  uint64_t length = m.ExternalMemRead(m.setup_base() + sim::kSetupImageLength, 4);
  if (image == 0 || length == 0) return {};
  return m.ReadBytes(image, std::min<uint64_t>(length, 64));
}

Range ImageDestination(sim::Machine& m) {
  auto read = [&](uint64_t a) { return m.ExternalMemRead(a, 4); };
  uint64_t setup = m.setup_base();
  uint64_t length = read(setup + sim::kSetupImageLength);
  if (read(setup + sim::kSetupImageAddress) == 0 || length == 0) return {0, 0};
  uint64_t rsdt = read(read(setup + sim::kSetupRsdpAddress) + sim::kRsdpRsdtOffset);
  uint64_t dsdt = read(read(rsdt + sim::kAcpiHeaderSize) + sim::kFadtDsdtOffset);
  return {dsdt, std::max(length, read(dsdt + 4))};
}

std::string CheckAcpiTables(sim::Machine& m, const std::vector<sim::AcpiTableView>& before,
                            const std::vector<sim::AcpiTableView>& now, const std::vector<uint8_t>& image_head,
                            const Range& image_destination) {
  // The alternative image copied over the DSDT (the table switch) writes
  // from the DSDT's address on, over whatever tables lie there (the image
  // itself, it may be): the caller asked for those bytes.
  Range copied{0, 0};
  if (!image_head.empty() && m.ReadBytes(image_destination.base, image_head.size()) == image_head)
    copied = image_destination;
  for (const sim::AcpiTableView& b : before) {
    if (!b.valid) continue;
    Range r{b.address, b.length};
    // A table taken out of every list is no longer one (it may be wiped);
    // nor is one the run took out of a list it stood in (the table switch
    // takes the vendor table out of the RSDT and zeroes it, while an XSDT
    // that names it where the switch does not look may still list it).
    if (TakenOut(b, now)) continue;
    // The key table that only SetupData[631..634] names is hidden: listed
    // nowhere, and its hide stores a fixed checksum byte over a filled body,
    // which sums to 0 only with the firmware's own header.
    if (HiddenKeyTable(b)) continue;
    // A table the input listed inside a block the driver answers in (the
    // mailbox, OsLevelArea, SetupData) holds bytes the driver writes by its
    // protocol.
    if (InDriverBlock(m, r)) continue;
    auto t = std::find_if(now.begin(), now.end(), [&](const sim::AcpiTableView& v) { return v.address == r.base; });
    if (copied.Overlaps(r.base, r.size)) continue;
    if (!t->valid)
      return fmt::format("the ACPI table at 0x{:x} ({}) checksummed before and does not now", r.base, t->signature);
  }
  return {};
}

bool CmosSumsValid(const sim::CmosState& c) {
  auto valid = [&](const sim::CmosSumLayout& r) {
    return sim::CmosBankSum(c, 1, r.first, r.last) == static_cast<uint16_t>(c.bank[1][r.hi] << 8 | c.bank[1][r.lo]);
  };
  return valid(sim::kCmosSumLow) && valid(sim::kCmosSumHigh);
}

std::string CheckFlash(const FlashBlocks& before, const sim::FlashState& after, size_t log_from) {
  std::vector<uint64_t> blocks;
  for (const auto& [a, b] : before) blocks.push_back(a);
  for (const auto& [a, b] : after.blocks) blocks.push_back(a);
  for (uint64_t block : blocks) {
    auto was = before.find(block);
    auto now = after.blocks.find(block);
    if (was != before.end() && now != after.blocks.end() && was->second == now->second) continue;
    for (uint64_t i = 0; i < sim::kFlashBlockSize; ++i) {
      uint8_t w = was == before.end() ? 0xFF : was->second[i];
      uint8_t n = now == after.blocks.end() ? 0xFF : now->second[i];
      if (w == n) continue;
      bool explained = false;
      for (size_t k = log_from; k < after.log.size() && !explained; ++k) {
        const sim::FlashOp& op = after.log[k];
        explained = op.result == sim::FlashResult::Done && Range{op.address, op.size}.Holds(block + i);
      }
      if (!explained)
        return fmt::format("flash byte 0x{:x} changed from 0x{:02x} to 0x{:02x} outside the flash service", block + i,
                           w, n);
    }
  }
  return {};
}

}  // namespace fuzz
