#include "sim/checks/acpi_places.h"

#include <algorithm>

namespace sim::checks {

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

bool HiddenKeyTable(const AcpiTableView& t) {
  return Via(t.via, "setup.631") > 0 && Via(t.via, "rsdt") == 0 && Via(t.via, "xsdt") == 0;
}

bool TakenOut(const AcpiTableView& b, const std::vector<AcpiTableView>& now) {
  auto t = std::find_if(now.begin(), now.end(), [&](const AcpiTableView& v) { return v.address == b.address; });
  if (t == now.end()) return true;
  return Via(b.via, "rsdt") > Via(t->via, "rsdt") || Via(b.via, "xsdt") > Via(t->via, "xsdt");
}

std::vector<uint8_t> ImageHead(Machine& m) {
  uint64_t image = m.ExternalMemRead(m.setup_base() + kSetupImageAddress, 4);
  uint64_t length = m.ExternalMemRead(m.setup_base() + kSetupImageLength, 4);
  if (image == 0 || length == 0) return {};
  return m.ReadBytes(image, std::min<uint64_t>(length, 64));
}

Span ImageDestination(Machine& m) {
  auto read = [&](uint64_t a) { return m.ExternalMemRead(a, 4); };
  uint64_t setup = m.setup_base();
  uint64_t length = read(setup + kSetupImageLength);
  if (read(setup + kSetupImageAddress) == 0 || length == 0) return {0, 0};
  uint64_t rsdt = read(read(setup + kSetupRsdpAddress) + kRsdpRsdtOffset);
  uint64_t dsdt = read(read(rsdt + kAcpiHeaderSize) + kFadtDsdtOffset);
  return {dsdt, std::max(length, read(dsdt + 4))};
}

}  // namespace sim::checks
