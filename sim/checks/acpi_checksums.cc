// The ACPI-checksums check: the tables that checksummed before a run and
// still stand in every list they stood in checksum after it, unless the
// alternative DSDT image was copied over them or they are the key table
// listed nowhere (hidden).
#include <fmt/format.h>

#include <algorithm>

#include "sim/checks/acpi_places.h"
#include "sim/checks/checks.h"

namespace sim::checks {

namespace {

bool InDriverBlock(const Machine& m, const Span& r) {
  const MachineConfig& c = m.config();
  const Span blocks[] = {
      {c.mailbox_base, c.mailbox_size}, {c.oslevel_base, c.oslevel_size}, {c.setup_base, c.setup_size}};
  return std::any_of(std::begin(blocks), std::end(blocks), [&](const Span& b) { return b.Overlaps(r.base, r.size); });
}

// The first table of before that does not checksum now as it should; empty when none.
std::string CheckAcpiTables(Machine& m, const std::vector<AcpiTableView>& before, const std::vector<AcpiTableView>& now,
                            const std::vector<uint8_t>& image_head, const Span& image_destination) {
  // The alternative image copied over the DSDT (the table switch) writes
  // from the DSDT's address on, over whatever tables lie there (the image
  // itself, it may be): the caller asked for those bytes.
  Span copied{0, 0};
  if (!image_head.empty() && m.ReadBytes(image_destination.base, image_head.size()) == image_head)
    copied = image_destination;
  for (const AcpiTableView& b : before) {
    if (!b.valid) continue;
    Span r{b.address, b.length};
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
    auto t = std::find_if(now.begin(), now.end(), [&](const AcpiTableView& v) { return v.address == r.base; });
    if (copied.Overlaps(r.base, r.size)) continue;
    if (!t->valid)
      return fmt::format("the ACPI table at 0x{:x} ({}) checksummed before and does not now", r.base, t->signature);
  }
  return {};
}

class AcpiChecksumsCheck : public Check {
 public:
  AcpiChecksumsCheck() : Check("acpi-checksums", kNoAccesses) {}
  void BeforeRun(CheckSet& s, const RunInfo&) override {
    image_head_ = ImageHead(s.m());
    image_destination_ = ImageDestination(s.m());
  }
  void AfterRun(CheckSet& s, const RunInfo&) override {
    if (s.options().raced) return;
    std::string f = CheckAcpiTables(s.m(), s.tables_before(), WalkAcpiTables(s.m()), image_head_, image_destination_);
    if (!f.empty()) s.Find(*this, f);
  }

 private:
  std::vector<uint8_t> image_head_;  // the alternative DSDT image's first bytes before the run
  Span image_destination_{0, 0};     // where the table switch would copy the image
};

}  // namespace

std::unique_ptr<Check> MakeAcpiChecksumsCheck() { return std::make_unique<AcpiChecksumsCheck>(); }

}  // namespace sim::checks
