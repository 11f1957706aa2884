// The calls `platsmm profile` runs: every software-SMI sub-function, every
// mailbox function code, every built-in and table command in the phase it
// works in, every service command, and the sub-operations of those that
// choose one from the mailbox. Each starts on a freshly booted machine
// (with the mailbox registered, for mailbox calls) and the setup lines of
// its row, in the scenario language; the last command, the call, is the one
// measured. A row's bound says why the I/O its operation is built to do
// cannot fit the SMM residency budget, when that is so.
#include "cli/profile/profile.h"

#include <fmt/format.h>

#include "protocol/caller_protocol.h"
#include "sim/machine_layout.h"

namespace cli {

namespace {

using K = ProfileCase::Kind;

// Scenario lines that write the mailbox: a byte, and a u32 as its bytes
// lie in memory.
std::string MboxWrite8(uint32_t offset, uint8_t value) { return fmt::format("mbox write {} 0x{:02x}", offset, value); }
std::string MboxWrite32(uint32_t offset, uint32_t value) {
  return fmt::format("mbox write {} 0x{:02x}{:02x}{:02x}{:02x}", offset, value & 0xFF, (value >> 8) & 0xFF,
                     (value >> 16) & 0xFF, value >> 24);
}

// A row's scenario lines with the mailbox, SetupData and flash places named
// from the caller's protocol and the machine's layout:
// "mbox write {data} 0x00\nmbox write {command} 0x17".
std::string Lines(const char* text) {
  return fmt::format(
      fmt::runtime(text), fmt::arg("command", proto::kCommand), fmt::arg("service", proto::kServiceCommand),
      fmt::arg("data", proto::kData), fmt::arg("caller_tag", proto::kCallerTag),
      fmt::arg("option_two_state", proto::kOptionTwoState), fmt::arg("option_replayed", proto::kOptionReplayed),
      fmt::arg("sub_operation", proto::kHciSubOperation), fmt::arg("feature_get0", proto::kHciFeatureGet0),
      fmt::arg("feature_get2", proto::kHciFeatureGet2), fmt::arg("key_operation", proto::kKeyOperation),
      fmt::arg("service_option", proto::kSvcOptionBit), fmt::arg("platform_option", proto::kSvcPlatformOption),
      fmt::arg("config_operation", proto::kConfigOperation),
      fmt::arg("config_option00_bit6", proto::kConfigOption00Bit6),
      fmt::arg("config_boot_count", proto::kConfigBootCount),
      fmt::arg("config_option01_bit2_inverse", proto::kConfigOption01Bit2Inverse),
      fmt::arg("config_boot_order", proto::kConfigBootOrder), fmt::arg("os_level_year", proto::kSetupOsLevelYear),
      fmt::arg("preset_flag", fmt::format("0x{:X}", sim::kFlashPresetFlag)));
}

// The password gate's rows: a request in M[856..859] and the service
// command; a check enters "Pw9" against the same password in flash, or a
// text one letter off.
std::string GateName(const char* what) { return fmt::format("call 1: 0x{:02x} {}", proto::kSvcPasswordGate, what); }
std::string GateRequest(uint32_t request) {
  return MboxWrite32(proto::kGateStatus, request) + "\n" + MboxWrite8(proto::kServiceCommand, proto::kSvcPasswordGate);
}
std::string GateCheck(const char* textHex) {
  return fmt::format("set flash.password Pw9\n{}\nmbox write {} 0x{}\n{}", MboxWrite8(proto::kGateTextLength, 6),
                     proto::kGateText, textHex, GateRequest(proto::kGateCheck));
}

// The explanations shared by several rows.
constexpr const char* kSmbusBound =
    "each smart-battery transaction over the EC's SMBus waits RefreshDelay(10), about 10 ms of port 0x61 reads, "
    "before every poll of EC register 0x60 (up to 600 polls)";
constexpr const char* kFlashBound =
    "a flash block rewrite erases a 4 KB block (45 ms typical) and programs it again (16 pages of 0.7 ms)";
// A record staged in three chunks and byte 48, and the commit request
// with its erase code.
#define STAGED_COMMIT                                                                                                 \
  "mbox write {service} 0x3b\nmbox write {key_operation} 0x035a7794b1ceeb0825425f7c99b6d3f00d\ncall 1\n"              \
  "mbox write {key_operation} 0x042a4764819ebbd8f5122f4c6986a3c0dd\ncall 1\n"                                         \
  "mbox write {key_operation} 0x05fa1734516e8ba8c5e2ff1c39567390ad\ncall 1\nmbox write {key_operation} 0x06ca\ncall " \
  "1\n"                                                                                                               \
  "mbox write {key_operation} 0x01a1b2c3d4"

constexpr const char* kEcAnswerBound =
    "an EC that never raises OBF is read up to 16,777,215 times per answer awaited, about 17 s of status reads";

const std::vector<ProfileCase> kCases = {
    // --- Software SMI 0xBE, the sub-function in port 0xB3 ---
    {K::SwSmi, "smi 0xc0", "throttle request from OsLevelArea[3], applied", "oslevel write 3 0x02", "smi 0xC0",
     nullptr},
    {K::SwSmi, "smi 0xc4", "second throttle request, applied", "oslevel write 3 0x01", "smi 0xC4", nullptr},
    {K::SwSmi, "smi 0xe3", "mailbox registration with the mailbox-call service", "", "smi 0xE3", nullptr},
    {K::SwSmi, "smi 0xe4", "OS level report: year 2012 to SetupData and EC command 0x8A", "", "smi 0xE4", nullptr},
    {K::SwSmi, "smi 0xfc", "turbo control: MSR 0x1A0 bit 38 cleared", "msr write 0x1a0 0x4000000000", "smi 0xFC",
     nullptr},
    {K::SwSmi, "smi 0xfd", "USB register step with the step enabled", "cmos write 1 0x01 0x01\ncmos write 1 0x60 0x01",
     "smi 0xFD", nullptr},
    {K::SwSmi, "smi 0xfe", "pointing-device identification, device answering", "", "smi 0xFE", nullptr},
    {K::SwSmi, "smi 0xfe, no device", "pointing-device identification, nothing answers: 32 attempts",
     "set ps2.present off", "smi 0xFE",
     "with no device every keyboard-controller wait runs to its bound of 65,536 status reads, each followed by "
     "Stall(15) on the PM timer; 4 waits an attempt, 32 attempts"},
    {K::SwSmi, "smi 0x00", "a code no sub-function serves: port 0xB3 cleared", "", "smi 0x00", nullptr},

    // --- Mailbox function codes other than 2 ---
    {K::Mailbox, "call 3", "CMOS status bits", "", "call 3", nullptr},
    {K::Mailbox, "call 4", "a function code nothing serves", "", "call 4", nullptr},
    {K::Mailbox, "call 0x81", "completion phase of function code 1: nothing", "", "call 0x81", nullptr},

    // --- Function code 0: the boot-order preset protocol (port 0xB3) ---
    {K::Mailbox, "call 0: query", "preset query: the list the boot order is in, answered through 0xB2/0xB3",
     "outb 0xB3 0x00", "call 0", nullptr},
    {K::Mailbox, "call 0: select 2", "preset select: boot order rewritten from list entry 2", "outb 0xB3 0x02",
     "call 0", nullptr},
    {K::Mailbox, "call 0: platform", "platform request 0x50", "outb 0xB3 0x50", "call 0", nullptr},
    {K::Mailbox, "call 0: clear armed flag", "request 0x5D with the one-shot flag armed: flash block A rewritten",
     Lines("flash write {preset_flag} 0x8d\noutb 0xB3 0x5d"), "call 0", kFlashBound},
    {K::Mailbox, "call 0: other", "a request no function serves", "outb 0xB3 0x70", "call 0", nullptr},

    // --- Function code 2, built-in commands, request phase ---
    {K::Mailbox, "call 2: 0x01 ec read", "EC pass-through, command 0x98 and its answer",
     Lines("mbox write {data} 0x9800ffff\nmbox write {command} 0x01"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x01 ec write", "EC pass-through, command 0x88 with data 1",
     Lines("mbox write {data} 0x01880000\nmbox write {command} 0x01"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x01 ec read, no answer", "EC pass-through read from an EC that never answers",
     Lines("set ec.obf-never on\nmbox write {data} 0x9800ffff\nmbox write {command} 0x01"), "call 2", kEcAnswerBound},
    {K::Mailbox, "call 2: 0x17 read", "setup options read: CMOS and the Setup variable into the mailbox",
     Lines("mbox write {data} 0x00\nmbox write {command} 0x17"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x17 write", "setup options written (mode 1), one option changed",
     Lines("mbox write {data} 0x01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\nmbox write "
           "{option_two_state} 0x06\n"
           "mbox write {command} 0x17"),
     "call 2", nullptr},
    {K::Mailbox, "call 2: 0x8a defaults", "setup options read as factory defaults",
     Lines("mbox write {data} 0x01\nmbox write {command} 0x8a"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x8b write", "setup options written, one option changed",
     Lines("mbox write {data} 0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\nmbox write "
           "{option_two_state} 0x06\n"
           "mbox write {command} 0x8b"),
     "call 2", nullptr},
    {K::Mailbox, "call 2: 0x18 version", "firmware version and date from the firmware information structure",
     Lines("mbox write {data} 0x00\nmbox write {command} 0x18"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x80 ec version", "EC firmware version text",
     Lines("mbox write {data} 0x01\nmbox write {command} 0x80"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x92 boot order read", "boot order read from CMOS",
     Lines("mbox write {data} 0x00\nmbox write {command} 0x92"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x93 boot order write", "boot order written to CMOS",
     Lines("mbox write {data} 0x02030104050000\nmbox write {command} 0x93"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x1c raw read", "boot order read raw (mode 2)",
     Lines("mbox write {data} 0x02\nmbox write {command} 0x1c"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x1f", "capability flag", Lines("mbox write {command} 0x1f"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x9b", "capability flag over a filled reply", Lines("mbox write {command} 0x9b"), "call 2",
     nullptr},
    {K::Mailbox, "call 2: 0xa7", "a command that only completes", Lines("mbox write {command} 0xa7"), "call 2",
     nullptr},
    {K::Mailbox, "call 2: 0xa8", "the other command that only completes", Lines("mbox write {command} 0xa8"), "call 2",
     nullptr},
    {K::Mailbox, "call 2: 0x55 unknown", "a command nothing serves", Lines("mbox write {command} 0x55"), "call 2",
     nullptr},
    {K::Mailbox, "call 2: refused", "a restricted caller without the grant: refused",
     Lines("mbox write {caller_tag} 0x57574948\nmbox write {command} 0x85"), "call 2", nullptr},

    // --- Function code 0x82, built-in commands, completion phase ---
    {K::Mailbox, "call 0x82: 0x10", "switch states synchronised from the EC into CMOS",
     Lines("mbox write {command} 0x10\nmbox write {data} 0x00\ncall 2\nec ram write 0x41 0xe0"), "call 0x82", nullptr},
    {K::Mailbox, "call 0x82: 0x84", "CMOS status bits 4 and 5 cleared",
     Lines("cmos write 1 0x40 0x3f\nmbox write {command} 0x84\ncall 2"), "call 0x82", nullptr},
    {K::Mailbox, "call 0x82: 0x87", "setup command replayed as a write of one option",
     Lines("mbox write {command} 0x87\ncall 2\nmbox write {option_replayed} 0x01"), "call 0x82", nullptr},
    {K::Mailbox, "call 0x82: 0xc1", "option bit written with its checksum",
     Lines("mbox write {data} 0x01\nmbox write {command} 0xc1\ncall 2"), "call 0x82", nullptr},

    // --- Function code 2, the command table ---
    {K::Mailbox, "call 2: 0x97 get", "feature registers, simple get",
     Lines("mbox write {data} 0x00\nmbox write {command} 0x97"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x97 get selection", "feature registers, packed selection",
     Lines("mbox write {data} 0xe0\nmbox write {command} 0x97"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x97 get level", "feature registers, packed level",
     Lines("mbox write {data} 0xe2\nmbox write {command} 0x97"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x98 set state", "feature registers, simple set (old OS)",
     Lines("setup write {os_level_year} 0xd007\nmbox write {data} 0x01\nmbox write {command} 0x98"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x98 set selection", "feature registers, packed selection set",
     Lines("mbox write {feature_get0} 0x05000100\nmbox write {data} 0xe1\nmbox write {command} 0x98"), "call 2",
     nullptr},
    {K::Mailbox, "call 2: 0x98 set level", "feature registers, level set: CMOS and EC commands 0x14 and 0x5C",
     Lines("mbox write {feature_get2} 0x02003200\nmbox write {data} 0xe3\nmbox write {command} 0x98"), "call 2",
     nullptr},
    {K::Mailbox, "call 2: 0x15 read", "option bit read", Lines("mbox write {data} 0xff\nmbox write {command} 0x15"),
     "call 2", nullptr},
    {K::Mailbox, "call 2: 0x15 write", "option bit written with its checksum",
     Lines("mbox write {data} 0x01\nmbox write {command} 0x15"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0xa2 request", "brightness by level through the graphics operation region (old OS)",
     Lines("setup write {os_level_year} 0xd007\nmbox write {data} 0x03\nmbox write {command} 0xa2"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x12 request", "brightness by level, the second code (old OS)",
     Lines("setup write {os_level_year} 0xd007\nmbox write {data} 0x03\nmbox write {command} 0x12"), "call 2", nullptr},
    {K::Mailbox, "call 0x82: 0xa2", "brightness relayed to the video service",
     Lines("mbox write {data} 0x03\nmbox write {command} 0xa2\ncall 2"), "call 0x82", nullptr},
    {K::Mailbox, "call 0x82: 0x12", "brightness relayed, the second code",
     Lines("mbox write {data} 0x03\nmbox write {command} 0x12\ncall 2"), "call 0x82", nullptr},
    {K::Mailbox, "call 2: 0xeb", "option bit set", Lines("mbox write {data} 0x0201\nmbox write {command} 0xeb"),
     "call 2", nullptr},
    {K::Mailbox, "call 2: 0xec", "option bit set", Lines("mbox write {data} 0x0201\nmbox write {command} 0xec"),
     "call 2", nullptr},
    {K::Mailbox, "call 2: 0x1d probe", "diagnostic words probe",
     Lines("mbox write {data} 0x3a\nmbox write {command} 0x1d"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x1d ECS", "diagnostic word: EC register read",
     Lines("mbox write {data} 0x3a4543533a41\nmbox write {command} 0x1d"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x1d ECM", "diagnostic word: EC RAM dump",
     Lines("mbox write {data} 0x3a45434d3af0\nmbox write {command} 0x1d"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x1d NVS", "diagnostic word: flash block dump",
     Lines("mbox write {data} 0x3a4e56533a1025\nmbox write {command} 0x1d"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x1d CM0", "diagnostic word: CMOS bank 0 dump",
     Lines("mbox write {data} 0x3a434d303a70\nmbox write {command} 0x1d"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x1d CM1", "diagnostic word: CMOS bank 1 dump",
     Lines("mbox write {data} 0x3a434d313a7a\nmbox write {command} 0x1d"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x1d PWB", "diagnostic word: EC option bit set",
     Lines("mbox write {data} 0x3a5057423a01\nmbox write {command} 0x1d"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x1d BMD", "diagnostic word: boot mode",
     Lines("mbox write {data} 0x3a424d443a454649\nmbox write {command} 0x1d"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x1d USM", "diagnostic word: SMBIOS window",
     Lines("mbox write {data} 0x3a55534d3a00010010\nmbox write {command} 0x1d"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x1d DMI", "diagnostic word: platform pair",
     Lines("mbox write {data} 0x3a444d493a53484c\nmbox write {command} 0x1d"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0xcf probe", "diagnostic words probe, the second code",
     Lines("mbox write {data} 0x3a\nmbox write {command} 0xcf"), "call 2", nullptr},
    {K::Mailbox, "call 0x82: 0x1d", "diagnostic words completion reply",
     Lines("mbox write {data} 0x3a\nmbox write {command} 0x1d\ncall 2"), "call 0x82", nullptr},
    {K::Mailbox, "call 0x82: 0xcf", "diagnostic words completion reply, the second code",
     Lines("mbox write {data} 0x3a\nmbox write {command} 0xcf\ncall 2"), "call 0x82", nullptr},
    {K::Mailbox, "call 2: 0x8d", "identification record", Lines("mbox write {data} 0x00\nmbox write {command} 0x8d"),
     "call 2", nullptr},
    {K::Mailbox, "call 2: 0x8d short", "identification bytes from the PM block and EC RAM",
     Lines("mbox write {data} 0x0920\nmbox write {command} 0x8d"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0x13 query", "mode query", Lines("mbox write {data} 0x02\nmbox write {command} 0x13"),
     "call 2", nullptr},
    {K::Mailbox, "call 2: 0x13 set", "mode set: EC RAM and EC command 0x5A",
     Lines("mbox write {data} 0x01\nmbox write {command} 0x13"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0xb0", "mode and throttle request read", Lines("mbox write {command} 0xb0"), "call 2",
     nullptr},
    {K::Mailbox, "call 2: 0xb1", "mode and throttle set, throttle applied",
     Lines("mbox write {data} 0x0723\nmbox write {command} 0xb1"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0xe5 get date", "date read", Lines("mbox write {data} 0xf1\nmbox write {command} 0xe5"),
     "call 2", nullptr},
    {K::Mailbox, "call 2: 0xe5 get time", "time read", Lines("mbox write {data} 0xf2\nmbox write {command} 0xe5"),
     "call 2", nullptr},
    {K::Mailbox, "call 2: 0xe5 set date", "date set",
     Lines("mbox write {data} 0xf30000009e31\nmbox write {command} 0xe5"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0xe5 set time", "time set",
     Lines("mbox write {data} 0xf4000000bc03\nmbox write {command} 0xe5"), "call 2", nullptr},
    {K::Mailbox, "call 2: 0xe5 raw get", "raw read", Lines("mbox write {data} 0xff\nmbox write {command} 0xe5"),
     "call 2", nullptr},
    {K::Mailbox, "call 2: 0xe5 raw set", "raw set", Lines("mbox write {data} 0x0715123456\nmbox write {command} 0xe5"),
     "call 2", nullptr},
    {K::Mailbox, "call 0x82: 0xa5 sync", "switch states synchronised, port 0xAC0 updated",
     Lines("ec ram write 0x41 0xf0\nmbox write {data} 0x00\nmbox write {command} 0xa5\ncall 2"), "call 0x82", nullptr},
    {K::Mailbox, "call 0x82: 0x16 sync", "switch states synchronised, the second code",
     Lines("ec ram write 0x41 0xf0\nmbox write {data} 0x00\nmbox write {command} 0x16\ncall 2"), "call 0x82", nullptr},
    {K::Mailbox, "call 0x82: 0x97", "completion of a command without a completion handler",
     Lines("mbox write {data} 0x00\nmbox write {command} 0x97\ncall 2"), "call 0x82", nullptr},
    {K::Mailbox, "call 0x82: 0xa5 0xfa", "first switch state stored",
     Lines("mbox write {data} 0xfa\nmbox write {command} 0xa5\ncall 2"), "call 0x82", nullptr},
    {K::Mailbox, "call 0x82: 0xa5 0xf1", "switch states to the EC and ports 0xAC0/0xAC8",
     Lines("ec ram write 0x41 0x32\ncmos write 1 0x6b 0x08\nmbox write {data} 0xf1\nmbox write {command} 0xa5\ncall 2"),
     "call 0x82", nullptr},
    {K::Mailbox, "call 0x82: 0xa5 0xfd", "switch states from the EC",
     Lines("ec ram write 0x41 0x70\nmbox write {data} 0xfd\n"
           "mbox write {command} 0xa5\ncall 2"),
     "call 0x82", nullptr},

    // --- Function code 1, the service commands (M[33]) ---
    {K::Mailbox, "call 1: 0x00 publish", "register-function table published", Lines("mbox write {service} 0x00"),
     "call 1", nullptr},
    {K::Mailbox, "call 1: 0x00 battery", "battery data gathered again",
     Lines("mbox write {service} 0x00\ncall 1\nmbox write {sub_operation} 0x01"), "call 1", kSmbusBound},
    {K::Mailbox, "call 1: 0x00 keep", "keep flag set",
     Lines("mbox write {service} 0x00\ncall 1\nmbox write {sub_operation} 0x02"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x00 release", "keep flag cleared",
     Lines("mbox write {service} 0x00\ncall 1\nmbox write {sub_operation} 0x03"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x30", "reset of the service state", Lines("mbox write {service} 0x30"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x31", "ACPI table switch: alternative DSDT copied in, vendor table removed",
     Lines("cmos write 1 0x43 0xff\nmbox write {service} 0x31"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x35", "option bit cleared", Lines("mbox write {service} 0x35"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x36", "option bit set", Lines("mbox write {service} 0x36"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x37", "network option query", Lines("mbox write {service} 0x37"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x38", "network controller option off", Lines("mbox write {service} 0x38"), "call 1",
     nullptr},
    {K::Mailbox, "call 1: 0x39", "network controller option on",
     Lines("cmos write 1 0x00 0x15\nmbox write {service} 0x39"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x3a load", "key store record loaded from flash",
     Lines("mbox write {service} 0x3a\nmbox write {key_operation} 0x01"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x3a read chunk", "key store chunk read",
     Lines("mbox write {service} 0x3a\nmbox write {key_operation} 0x04"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x3a read byte", "key store last byte read",
     Lines("mbox write {service} 0x3a\nmbox write {key_operation} 0x06"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x3b write chunk", "key store chunk staged",
     Lines("mbox write {service} 0x3b\nmbox write {key_operation} 0x035a7794b1ceeb0825425f7c99b6d3f00d"), "call 1",
     nullptr},
    {K::Mailbox, "call 1: 0x3b write byte", "key store last byte staged",
     Lines("mbox write {service} 0x3b\nmbox write {key_operation} 0x06ca"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x3b commit", "key store record committed: flash block B rewritten, key table published",
     Lines(STAGED_COMMIT), "call 1", kFlashBound},
    {K::Mailbox, "call 1: 0x3b erase", "key store record erased: flash block B rewritten, key table hidden",
     Lines(STAGED_COMMIT "\ncall 1\nmbox write {key_operation} 0x02a1b2c3d4"), "call 1", kFlashBound},
    {K::Mailbox, "call 1: 0x3f", "option bit read", Lines("mbox write {service} 0x3f"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x40", "option bit written",
     Lines("mbox write {service_option} 0x01\nmbox write {service} 0x40"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x41 read", "configuration block read",
     Lines("mbox write {config_operation} 0x00\nmbox write {service} 0x41"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x41 write", "configuration block written",
     Lines("mbox write {config_operation} 0x00\nmbox write {service} 0x41\ncall 1\nmbox write {config_option00_bit6} "
           "0x11\nmbox write {config_option01_bit2_inverse} 0x10\n"
           "mbox write {config_boot_count} 0x14\nmbox write {config_boot_order} 0x2193ffff\nmbox write "
           "{config_operation} 0x01"),
     "call 1", nullptr},
    {K::Mailbox, "call 1: 0x41 status", "configuration block status query",
     Lines("mbox write {config_operation} 0x02\nmbox write {service} 0x41"), "call 1", nullptr},
    {K::Mailbox, GateName("query"), "password gate query", GateRequest(proto::kGateQuery), "call 1", nullptr},
    {K::Mailbox, GateName("lock"), "password gate lock", GateRequest(proto::kGateLock), "call 1", nullptr},
    {K::Mailbox, GateName("check"), "password checked against flash block A: granted", GateCheck("5000770039000000"),
     "call 1", nullptr},
    {K::Mailbox, GateName("check, wrong"), "password checked against flash block A: refused",
     GateCheck("7000770039000000"), "call 1", nullptr},
    {K::Mailbox, GateName("renew"), "password gate renewed after a grant",
     GateCheck("5000770039000000") + "\ncall 1\n" + MboxWrite32(proto::kGateStatus, proto::kGateRenew), "call 1",
     nullptr},
    {K::Mailbox, "call 1: 0x43", "platform option bit written",
     Lines("mbox write {platform_option} 0x01\nmbox write {service} 0x43"), "call 1", nullptr},
    {K::Mailbox, "call 1: 0x50 unknown", "a service command nothing serves", Lines("mbox write {service} 0x50"),
     "call 1", nullptr},
};

}  // namespace

const std::vector<ProfileCase>& ProfileCases() { return kCases; }

}  // namespace cli
