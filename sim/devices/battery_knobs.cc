// Knobs of the smart battery behind the EC's SMBus interface: the words
// and blocks it answers.
#include <fmt/format.h>

#include <iterator>
#include <string>
#include <vector>

#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

using namespace knob;

// The smart battery.
constexpr KnobRow kBatteryKnobs[] = {
    {"battery.word.CMD", "0xNNNN|none", "the word the smart battery answers to SMBus read-word command CMD",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       if (a.numbers[0] > 0xFF) return fmt::format("SMBus command {} is above 0xff", HexNumber(a.numbers[0]));
       uint8_t cmd = static_cast<uint8_t>(a.numbers[0]);
       if (v == "none") {
         t.devices.ec.battery.words.erase(cmd);
         return {};
       }
       uint64_t n;
       if (std::string e = Number(v, 0xFFFF, &n); !e.empty()) return e + " or none";
       t.devices.ec.battery.words[cmd] = static_cast<uint16_t>(n);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (const auto& [cmd, w] : c.devices.ec.battery.words)
         out.emplace_back(fmt::format("battery.word.{}", HexByte(cmd)), fmt::format("0x{:04x}", w));
       for (const auto& [cmd, w] : base.devices.ec.battery.words)
         if (!c.devices.ec.battery.words.count(cmd))
           out.emplace_back(fmt::format("battery.word.{}", HexByte(cmd)), "none");
     },
     nullptr},
    {"battery.block.CMD", "0xBYTES|none",
     "the block (up to 32 bytes) the smart battery answers to read-block command CMD",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       if (a.numbers[0] > 0xFF) return fmt::format("SMBus command {} is above 0xff", HexNumber(a.numbers[0]));
       uint8_t cmd = static_cast<uint8_t>(a.numbers[0]);
       if (v == "none") {
         t.devices.ec.battery.blocks.erase(cmd);
         return {};
       }
       std::vector<uint8_t> b;
       if (std::string e = Bytes(v, &b); !e.empty()) return e;
       if (b.size() > 32) return fmt::format("a battery block holds at most 32 bytes, not {}", b.size());
       t.devices.ec.battery.blocks[cmd] = std::move(b);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (const auto& [cmd, b] : c.devices.ec.battery.blocks)
         out.emplace_back(fmt::format("battery.block.{}", HexByte(cmd)), b.empty() ? "none" : HexBytes(b));
       for (const auto& [cmd, b] : base.devices.ec.battery.blocks)
         if (!c.devices.ec.battery.blocks.count(cmd))
           out.emplace_back(fmt::format("battery.block.{}", HexByte(cmd)), "none");
     },
     nullptr},
};

}  // namespace

KnobTable BatteryKnobs() { return {kBatteryKnobs, std::size(kBatteryKnobs)}; }

}  // namespace sim
