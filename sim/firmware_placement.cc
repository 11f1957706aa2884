#include "sim/firmware_placement.h"

#include <fmt/format.h>

#include <algorithm>

#include "sim/smram_map.h"

namespace sim {

namespace {

constexpr uint64_t kAlignment = 0x1000;  // a page of the emulator's memory map
constexpr uint64_t k4GB = 4ull << 30;

bool Overlaps(uint64_t first, uint64_t last, const std::vector<Span>& taken) {
  return std::any_of(taken.begin(), taken.end(), [&](const Span& t) { return t.first <= last && first <= t.second; });
}

// The highest aligned window of size bytes within [first, last], clear of
// taken when clear is set. A clear window ends at the span's end or just
// below a taken span, so those are the only candidates.
bool HighestWindow(uint64_t first, uint64_t last, uint64_t size, const std::vector<Span>& taken, bool clear,
                   uint64_t* base) {
  if (last < first || last - first < size - 1) return false;
  const uint64_t top = (last - (size - 1)) & ~(kAlignment - 1);
  std::vector<uint64_t> candidates = {top};
  if (clear)
    for (const Span& t : taken)
      if (t.first >= size) candidates.push_back(std::min(top, (t.first - size) & ~(kAlignment - 1)));
  bool found = false;
  for (uint64_t at : candidates)
    if (at >= first && (!found || at > *base) && (!clear || !Overlaps(at, at + (size - 1), taken))) {
      *base = at;
      found = true;
    }
  return found;
}

// The highest window of size bytes below 4 GB within one span of smram.
bool HighestInSmram(const std::vector<Span>& smram, const std::vector<Span>& taken, uint64_t size, bool clear,
                    uint64_t* base) {
  bool found = false;
  for (const Span& s : smram) {
    uint64_t at = 0;
    if (s.first < k4GB && HighestWindow(s.first, std::min(s.second, k4GB - 1), size, taken, clear, &at) &&
        (!found || at > *base)) {
      *base = at;
      found = true;
    }
  }
  return found;
}

std::string Describe(const std::vector<Span>& spans) {
  if (spans.empty()) return "none";
  std::string out;
  for (const Span& s : spans) out += fmt::format("{}0x{:x}..0x{:x}", out.empty() ? "" : ", ", s.first, s.second);
  return out;
}

}  // namespace

std::vector<Span> ReportedSmram(const Machine& m) {
  // Start-up records the legacy segment and the SMRR range whenever the
  // pair is in force, the access service's regions only from a whole answer.
  const MachineConfig& c = m.config();
  uint64_t need = c.smram_map.size() * kSmramRegionBytes;
  bool answered =
      m.mode(ServiceId::SmmAccess) == ServiceMode::Present && c.smram_map_reported_size.value_or(need) == need;
  std::vector<Span> spans;
  for (const SmramRange& r : SmramRanges(m))
    if (answered || (r.source != SmramSource::AccessService && r.source != SmramSource::AccessServiceProcessor))
      spans.push_back({r.first, r.last});
  std::sort(spans.begin(), spans.end());
  std::vector<Span> merged;
  for (const Span& s : spans)
    if (!merged.empty() && (merged.back().second == ~0ull || s.first <= merged.back().second + 1))
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  return merged;
}

bool PlaceFirmwareMemory(const std::vector<Span>& smram, const std::vector<Span>& taken, FirmwarePlacement* at,
                         std::string* error) {
  uint64_t& smm = (*at)[static_cast<int>(FirmwarePart::Smm)];
  uint64_t& boot = (*at)[static_cast<int>(FirmwarePart::Boot)];
  boot = kOutsideMemoryBase;
  if (Overlaps(kOutsideMemoryBase, kOutsideMemoryEnd - 1, taken)) {
    *error = fmt::format(
        "no room for the firmware's own memory: the machine's physical map reaches 0x{:x}..0x{:x}, past its "
        "physical space, where the firmware keeps its boot-time part ({} MB) and, when the machine's SMRAM ({}) "
        "has no room for it, its SMM part ({} KB)",
        kOutsideMemoryBase, kOutsideMemoryEnd - 1, kBootPartSize >> 20, Describe(smram), kSmmPartSize >> 10);
    return false;
  }
  if (!HighestInSmram(smram, taken, kSmmPartSize, true, &smm) &&
      !HighestInSmram(smram, taken, kSmmPartSize, false, &smm))
    smm = kOutsideMemoryBase + kBootPartSize;
  return true;
}

bool PlaceFirmwareMemory(Machine& m, FirmwarePlacement* at, std::string* error) {
  std::vector<Span> taken;
  for (const AddressSpace::Region& r : m.memory().regions())
    if (r.size != 0) taken.push_back({r.base, r.base + (r.size - 1)});
  return PlaceFirmwareMemory(ReportedSmram(m), taken, at, error);
}

}  // namespace sim
