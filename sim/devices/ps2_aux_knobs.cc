// Knobs of the pointing device behind the keyboard controller: whether it
// answers, when it refuses or asks for a resend, its status answers.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

using namespace knob;

// Exactly three bytes, as a status answer of the pointing device.
std::string ThreeBytes(const std::string& v, std::array<uint8_t, 3>* out) {
  std::vector<uint8_t> b;
  if (std::string e = Bytes(v, &b); !e.empty()) return e;
  if (b.size() != 3) return fmt::format("{} bytes given, the status answer is 3 bytes", b.size());
  std::copy(b.begin(), b.end(), out->begin());
  return {};
}

// The pointing device.
constexpr KnobRow kPs2AuxKnobs[] = {
    KNOB_SWITCH_ROW(
        "ps2.present",
        "a pointing device answers behind the keyboard controller (off: no answer at all, so the controller's "
        "waits time out)",
        aux.present),
    KNOB_NUMBER_ROW(
        "ps2.ack-from-attempt", "N",
        "the device refuses its first N-1 commands, so identification attempt N is the first it acknowledges "
        "(0: it never acknowledges)",
        aux.ack_from_attempt, 0xFFFFFFFF),
    KNOB_HEX_ROW("ps2.refuse-byte", "0xNN", "the byte the device answers a refused command with", aux.refuse_byte,
                 0xFF),
    KNOB_NUMBER_ROW(
        "ps2.resend-on-command", "N",
        "the N-th command the device receives since power-on, refused ones counted, is answered 0xFE (0: none)",
        aux.resend_on_command, 0xFFFFFFFF),
    {"ps2.status", "0xBYTES", "the three bytes the device answers a plain status request (0xE9) with",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       return ThreeBytes(v, &t.devices.aux.status);
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       out.emplace_back("ps2.status", HexBytes(c.devices.aux.status.data(), 3));
     },
     nullptr},
    {"ps2.knock-status", "0xBYTES",
     "the three status bytes the device answers after three 0xE6 in a row (its identification)",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       return ThreeBytes(v, &t.devices.aux.knock_status);
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       out.emplace_back("ps2.knock-status", HexBytes(c.devices.aux.knock_status.data(), 3));
     },
     nullptr},
};

}  // namespace

KnobTable Ps2AuxKnobs() { return {kPs2AuxKnobs, std::size(kPs2AuxKnobs)}; }

}  // namespace sim
