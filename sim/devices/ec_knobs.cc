// Knobs of the embedded controller: its handshake delays and faults, a
// stale output byte, the SMBus interface's polls and status, the feature
// byte, the commands it knows, its RAM window and register file.
#include <fmt/format.h>

#include <climits>
#include <iterator>
#include <string>

#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

using namespace knob;

// The built-in EC commands, whose behaviour is not configurable.
bool EcBuiltInCommand(uint64_t cmd) {
  // These commands have a fixed meaning in the model, so the ec.cmd rows below use this test
  // twice: the setters refuse them and the listers skip them. Both sides must agree, or a listing
  // would hold an entry that its own setter rejects.
  return cmd == kEcCmdReadRegister || cmd == kEcCmdWriteRegister || cmd == kEcCmdWriteFeatures ||
         cmd == kEcCmdReadFeatures;
}

// The embedded controller.
constexpr KnobRow kEcKnobs[] = {
    KNOB_NUMBER_ROW("ec.ibf-delay-ns", "TIME", "modeled time the EC takes to take a byte (IBF set meanwhile)",
                    ec.faults.ibf_delay_ns, kMaxDelayNs),
    KNOB_NUMBER_ROW("ec.obf-delay-ns", "TIME", "modeled time from a command to its answer byte (OBF)",
                    ec.faults.obf_delay_ns, kMaxDelayNs),
    KNOB_SWITCH_ROW("ec.stuck-ibf", "the EC never takes a byte: IBF stays set", ec.faults.stuck_ibf),
    KNOB_SWITCH_ROW("ec.obf-never", "the EC never reports an answer byte: OBF stays clear", ec.faults.obf_never),
    {"ec.stale-byte", "0xNN|none", "a byte left in the EC's output buffer by an earlier exchange",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       EcState& ec = t.devices.ec;
       if (v == "none") {
         // Only the pending flag is cleared. The old byte stays in ec.output, but the lister reads
         // it only while the flag is set.
         ec.output_pending = false;
         return {};
       }
       uint64_t n;
       // The word form has to be tested before this, as it is not a number. Number returns an
       // empty string on success, and n is read only then; on failure the suffix adds the word
       // this row accepts besides a number.
       if (std::string e = Number(v, 0xFF, &n); !e.empty()) return e + " or none";
       EcPutStaleByte(&ec, static_cast<uint8_t>(n));
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       const EcState& ec = c.devices.ec;
       out.emplace_back("ec.stale-byte", ec.output_pending ? HexByte(ec.output) : "none");
     },
     nullptr},
    {"ec.smbus-polls", "N|never", "polls of EC register 0x60 that still read busy after an SMBus transaction starts",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       if (v == "never") {
         // Any negative count is listed as never, and -1 is the one stored here.
         t.devices.ec.faults.smbus_polls = -1;
         return {};
       }
       uint64_t n;
       // The INT_MAX limit keeps the cast below from producing a negative count, which would read
       // back as never.
       if (std::string e = Number(v, INT_MAX, &n); !e.empty()) return e + " or never";
       t.devices.ec.faults.smbus_polls = static_cast<int>(n);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       int p = c.devices.ec.faults.smbus_polls;
       out.emplace_back("ec.smbus-polls", p < 0 ? std::string("never") : fmt::format("{}", p));
     },
     nullptr},
    KNOB_HEX_ROW("ec.smbus-status", "0xNN", "the SMBus status (EC register 0x61) a battery transaction ends with",
                 ec.faults.smbus_status, 0xFF),
    KNOB_HEX_ROW("ec.features", "0xNN", "the EC feature byte (answer of command 0x98, set by 0x97)", ec.features, 0xFF),
    {"ec.cmd.CMD.data", "0|1|2", "how many data bytes the EC takes after command CMD",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       // The command number indexes the 256-entry command table further down, so the range check
       // must come before any access. HexNumber prints it here because it may be wider than a
       // byte; after this check HexByte is enough.
       if (a.numbers[0] > 0xFF) return fmt::format("EC command {} is above 0xff", HexNumber(a.numbers[0]));
       if (EcBuiltInCommand(a.numbers[0])) return fmt::format("EC command {} is built in", HexByte(a.numbers[0]));
       uint64_t n;
       if (std::string e = Number(v, 2, &n); !e.empty()) return e;
       t.devices.ec.commands[a.numbers[0]].data_bytes = static_cast<uint8_t>(n);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (int cmd = 0; cmd < 256; ++cmd) {
         if (EcBuiltInCommand(cmd)) continue;
         uint8_t cur = c.devices.ec.commands[cmd].data_bytes;
         // A command is listed when it takes data or when it differs from the base. With base 1
         // and current 0 the entry "0" is written, since leaving it out would let the base's 1
         // stand; with 0 in both nothing is written.
         if (cur != 0 || cur != base.devices.ec.commands[cmd].data_bytes)
           out.emplace_back(fmt::format("ec.cmd.{}.data", HexByte(cmd)), fmt::format("{}", cur));
       }
     },
     nullptr},
    {"ec.cmd.CMD.answer", "0xNN|none", "the byte the EC answers to command CMD (none: no answer)",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       if (a.numbers[0] > 0xFF) return fmt::format("EC command {} is above 0xff", HexNumber(a.numbers[0]));
       if (EcBuiltInCommand(a.numbers[0])) return fmt::format("EC command {} is built in", HexByte(a.numbers[0]));
       EcCommandSpec& spec = t.devices.ec.commands[a.numbers[0]];
       if (v == "none") {
         spec.answers = false;
         // The byte is cleared along with the flag, so a command set to none keeps no trace of an
         // earlier answer.
         spec.answer = 0;
         return {};
       }
       uint64_t n;
       if (std::string e = Number(v, 0xFF, &n); !e.empty()) return e + " or none";
       // The spec changes only after the value has parsed, so a rejected value leaves the earlier
       // answer in place.
       spec.answers = true;
       spec.answer = static_cast<uint8_t>(n);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (int cmd = 0; cmd < 256; ++cmd) {
         if (EcBuiltInCommand(cmd)) continue;
         const EcCommandSpec& cur = c.devices.ec.commands[cmd];
         const EcCommandSpec& def = base.devices.ec.commands[cmd];
         // The base counts too: if it answers 0x12 and the current machine gives no answer, "none"
         // must be listed to undo the base's answer. Commands silent in both are left out.
         if (cur.answers || def.answers)
           out.emplace_back(fmt::format("ec.cmd.{}.answer", HexByte(cmd)), cur.answers ? HexByte(cur.answer) : "none");
       }
     },
     nullptr},
    KNOB_BYTE_ARRAY_ROW("ec.ram", "OFF", "EC RAM contents from offset OFF (the window at 0xFF700100)", ec.ram,
                        "the EC RAM"),
    KNOB_BYTE_ARRAY_ROW("ec.reg", "ADDR", "EC register file contents from register ADDR (commands 0x90/0x91)", ec.regs,
                        "the EC register file"),
};

}  // namespace

// The array has static storage, so its address stays valid for the whole run, and std::size picks
// up added rows by itself.
KnobTable EcKnobs() { return {kEcKnobs, std::size(kEcKnobs)}; }

}  // namespace sim
