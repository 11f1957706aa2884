// Knobs of the flash: failing, ignored and power-cut operations of the
// flash service, the stored password and the contents.
#include <fmt/format.h>

#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

using namespace knob;

// A flash fault: "on" (every operation fails), "off" (none) or N (only the
// N-th since power-on, counted from 1).
std::string FlashFaultValue(const std::string& v, FlashFault* out) {
  // Both words store 0 as the single ordinal, so only the every flag tells them apart.
  if (v == "on" || v == "off") {
    *out = FlashFault{v == "on", 0};
    return {};
  }
  uint64_t n;
  // Zero is refused because a stored 0 means that no single operation fails, which is what "off"
  // is for. On an error the fault keeps its earlier setting.
  if (!ParseNumber(v, &n) || n == 0) return fmt::format("'{}' is not on, off or a number from 1", v);
  *out = FlashFault{false, n};
  return {};
}

std::string FlashFaultText(const FlashFault& f) {
  // The reverse of FlashFaultValue, testing every first because it wins over nth: {true, 0} gives
  // "on", {false, 0} gives "off" and {false, 3} gives "3".
  return f.every ? "on" : f.nth == 0 ? "off" : fmt::format("{}", f.nth);
}

// Expands to a whole table row. The member name is pasted into both lambdas, which therefore
// capture nothing, and key must be a string literal as it serves both as the row's name and as the
// listed name.
#define FLASH_FAULT_ROW(key, help, member)                                              \
  {                                                                                     \
    key, "on|off|N", help,                                                              \
        [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string { \
          return FlashFaultValue(v, &t.devices.flash.member);                           \
        },                                                                              \
        [](const MachineConfig& c, const MachineConfig&, KnobList& out) {               \
          out.emplace_back(key, FlashFaultText(c.devices.flash.member));                \
        },                                                                              \
        nullptr                                                                         \
  }

// The flash.
constexpr KnobRow kFlashKnobs[] = {
    FLASH_FAULT_ROW("flash.fail-erase",
                    "flash-service erases fail: every one (on), none (off), or only the N-th since power-on",
                    fail_erase),
    FLASH_FAULT_ROW("flash.fail-write",
                    "flash-service writes fail: every one (on), none (off), or only the N-th since power-on",
                    fail_write),
    FLASH_FAULT_ROW("flash.erase-ignored",
                    "flash-service erases answer success but leave the blocks as they were (a protected block): every "
                    "one (on), none (off), or only the N-th since power-on",
                    ignore_erase),
    {"flash.power-cut", "N|off",
     "the power fails right after the N-th flash-service erase since power-on: that erase is done (the blocks stay "
     "erased) and every later flash operation is lost until the next power-on",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       if (v == "off") {
         t.devices.flash.power_cut_after_erase = 0;
         return {};
       }
       uint64_t n;
       // As with the faults above, 0 is the stored form of "off" and so is not taken as a number.
       if (!ParseNumber(v, &n) || n == 0) return fmt::format("'{}' is not off or a number from 1", v);
       t.devices.flash.power_cut_after_erase = n;
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       uint64_t n = c.devices.flash.power_cut_after_erase;
       out.emplace_back("flash.power-cut", n == 0 ? "off" : fmt::format("{}", n));
     },
     nullptr},
    {"flash.password", "TEXT|none",
     "the password stored in flash block A (at 0xffb18400): printable ASCII without spaces, at most 63 "
     "characters, or none; it is kept in the flash contents, which list it as bytes",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       std::vector<uint8_t> b;
       if (v != "none") {
         // The length is checked without the terminating zero, which is added after the
         // characters.
         if (v.empty() || v.size() > kFlashPasswordMaxLength)
           return fmt::format("a password is 1 to {} characters", kFlashPasswordMaxLength);
         for (char ch : v)
           if (ch < 0x21 || ch > 0x7E) return "a password is printable ASCII without spaces";
         b.assign(v.begin(), v.end());
       }
       // The zero is added for "none" as well, so "none" stores an empty string: a single zero
       // byte at the password's address.
       b.push_back(0);
       // Program replaces bytes exactly, so a new password can go over an old one without an
       // erase; Write would AND the two together. Only the text and its zero are stored, and bytes
       // beyond them keep their contents.
       t.devices.flash.Program(kFlashPasswordAddress, b);
       return {};
     },
     nullptr, nullptr},
    {"flash.ADDR", "0xBYTES", "flash contents from physical address ADDR, as factory programming sets them",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       std::vector<uint8_t> b;
       uint64_t addr = a.numbers[0];
       // Must come before the subtraction in the next check, which would wrap for an address below
       // the flash.
       if (addr < kFlashBase) return fmt::format("address {} is below the flash (0x{:x})", HexNumber(addr), kFlashBase);
       if (std::string e = BytesAt(v, addr - kFlashBase, kFlashSize, "the flash", &b); !e.empty()) return e;
       t.devices.flash.Program(addr, b);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       // Takes the place of a block that one of the two machines does not store. A block stored as
       // all 0xFF thus compares equal to an absent one, just as both read the same.
       std::array<uint8_t, kFlashBlockSize> erased;
       erased.fill(0xFF);
       auto list_block = [&](uint64_t block) {
         auto cur = c.devices.flash.blocks.find(block);
         auto def = base.devices.flash.blocks.find(block);
         const uint8_t* cp = cur != c.devices.flash.blocks.end() ? cur->second.data() : erased.data();
         const uint8_t* dp = def != base.devices.flash.blocks.end() ? def->second.data() : erased.data();
         KnobList runs;
         ListByteRuns("flash", cp, dp, kFlashBlockSize, 0xFF, runs);
         for (auto& [k, val] : runs) {
           uint64_t off = 0;
           // The runs are named by their offset within the block, so the six characters of
           // "flash." are cut off and the offset is added to the block address. Offset 0x400 in
           // block 0xFFB18000 is listed as flash.0xffb18400.
           ParseNumber(k.substr(6), &off);
           out.emplace_back(fmt::format("flash.0x{:08x}", block + off), val);
         }
       };
       // Blocks the current machine stores come first. The second loop adds those found only in
       // the base, such as a block erased since, whose 0xFF contents would otherwise go unlisted;
       // the count test keeps a block from being listed twice.
       for (const auto& [block, bytes] : c.devices.flash.blocks) list_block(block);
       for (const auto& [block, bytes] : base.devices.flash.blocks)
         if (!c.devices.flash.blocks.count(block)) list_block(block);
     },
     nullptr},
};

}  // namespace

// The rows sit in an unnamed namespace, so other files reach them through this function.
KnobTable FlashKnobs() { return {kFlashKnobs, std::size(kFlashKnobs)}; }

}  // namespace sim
