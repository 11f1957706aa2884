// Knobs of the processor: its model-specific registers.
#include <fmt/format.h>

#include <iterator>
#include <string>

#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

// The model-specific registers.
constexpr KnobRow kMsrKnobs[] = {
    {"msr.IDX", "N|none", "the value of model-specific register IDX (none: not implemented, reads 0)",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       if (a.numbers[0] > 0xFFFFFFFF) return fmt::format("MSR index {} is above 0xffffffff", HexNumber(a.numbers[0]));
       uint32_t idx = static_cast<uint32_t>(a.numbers[0]);
       if (v == "none") {
         t.devices.msrs.erase(idx);
         return {};
       }
       uint64_t n;
       if (!ParseNumber(v, &n)) return fmt::format("'{}' is not a number or none", v);
       t.devices.msrs[idx] = n;
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (const auto& [idx, val] : c.devices.msrs)
         out.emplace_back(fmt::format("msr.{}", HexNumber(idx)), HexNumber(val));
       for (const auto& [idx, val] : base.devices.msrs)
         if (!c.devices.msrs.count(idx)) out.emplace_back(fmt::format("msr.{}", HexNumber(idx)), "none");
     },
     nullptr},
};

}  // namespace

KnobTable MsrKnobs() { return {kMsrKnobs, std::size(kMsrKnobs)}; }

}  // namespace sim
