// Knobs of the CMOS: the contents of both banks.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

using namespace knob;

// The CMOS banks.
constexpr KnobRow kCmosKnobs[] = {
    {"cmos.BANK.IDX", "0xBYTES", "CMOS contents of bank BANK (0 or 1) from index IDX",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       if (a.numbers[0] > 1) return fmt::format("CMOS bank {} is not 0 or 1", a.numbers[0]);
       std::vector<uint8_t> b;
       if (std::string e = BytesAt(v, a.numbers[1], kCmosBankSize, "the CMOS bank", &b); !e.empty()) return e;
       std::copy(b.begin(), b.end(), t.devices.cmos.bank[a.numbers[0]].begin() + a.numbers[1]);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (int bank = 0; bank < 2; ++bank)
         ListByteRuns(fmt::format("cmos.{}", bank), c.devices.cmos.bank[bank].data(),
                      base.devices.cmos.bank[bank].data(), kCmosBankSize, 0, out);
     },
     nullptr},
};

}  // namespace

KnobTable CmosKnobs() { return {kCmosKnobs, std::size(kCmosKnobs)}; }

}  // namespace sim
