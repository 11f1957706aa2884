#include "sim/firmware_placement.h"

#include <fmt/format.h>

#include <algorithm>

#include "sim/smram_map.h"

namespace sim {

namespace {

constexpr uint64_t kAlignment = 2ull << 20;  // the identity map's page
constexpr uint64_t k4GB = 4ull << 30;

// The highest aligned window of size bytes within [first, last] clear of
// taken.
bool HighestWindow(uint64_t first, uint64_t last, uint64_t size, const std::vector<Span>& taken, uint64_t* base) {
  if (last < first || last - first < size - 1) return false;
  for (uint64_t at = (last - (size - 1)) & ~(kAlignment - 1); at >= first; at -= kAlignment) {
    uint64_t end = at + (size - 1);
    if (std::none_of(taken.begin(), taken.end(), [&](const Span& t) { return t.first <= end && at <= t.second; })) {
      *base = at;
      return true;
    }
    if (at < kAlignment) break;
  }
  return false;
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

bool PlaceFirmwareMemory(const std::vector<Span>& smram, const std::vector<Span>& taken, uint64_t size, uint64_t limit,
                         uint64_t* base, std::string* error) {
  bool found = false;
  for (const Span& s : smram) {
    uint64_t at = 0;
    if (s.first < k4GB && HighestWindow(s.first, std::min(s.second, k4GB - 1), size, taken, &at) &&
        (!found || at > *base)) {
      *base = at;
      found = true;
    }
  }
  if (found || HighestWindow(k4GB, limit - 1, size, taken, base)) return true;
  *error = fmt::format(
      "no room for the image engine's own memory ({} MB, 2 MB-aligned, clear of the machine's physical map): "
      "none in the machine's SMRAM below 4 GB ({}), none between 4 GB and 0x{:x}",
      size >> 20, Describe(smram), limit);
  return false;
}

bool PlaceFirmwareMemory(Machine& m, uint64_t* base, std::string* error) {
  std::vector<Span> taken;
  for (const AddressSpace::Region& r : m.memory().regions())
    if (r.size != 0) taken.push_back({r.base, r.base + (r.size - 1)});
  return PlaceFirmwareMemory(ReportedSmram(m), taken, kFirmwareMemorySize, kPhysicalSpaceLimit, base, error);
}

uint64_t FirmwareMemoryBase(Machine& m) {
  uint64_t base = 0;
  std::string error;
  return PlaceFirmwareMemory(m, &base, &error) ? base : 0;
}

}  // namespace sim
