#include "sweep/sweep_sections.h"

#include <fmt/format.h>

#include "protocol/caller_protocol.h"
#include "sim/devices/cmos.h"
#include "sim/devices/ec_regs.h"
#include "sim/devices/legacy_regs.h"
#include "sim/devices/pci_regs.h"
#include "sweep/aims.h"

namespace sweep {

namespace {

using namespace proto;
constexpr uint8_t kEcPassThrough = 0x01;

// The fields the service commands take their sub-operation or input from;
// the sweep gives each the same value.
constexpr uint32_t kServiceInputs[] = {34, 130, 131, 132, 175, 815, 816, 817, 828, 852, 854};

// The ways the data bytes behind the swept one are filled.
enum class Fill : uint8_t { Zero, Ones, Varied };
constexpr Fill kFills[] = {Fill::Zero, Fill::Ones, Fill::Varied};

uint8_t FillByte(Fill f, uint32_t i, uint32_t salt) {
  switch (f) {
    case Fill::Zero: return 0;
    case Fill::Ones: return 0xFF;
    default: return static_cast<uint8_t>(((i + 1) * 0x3D + salt * 0x7B) ^ (salt >> 3));
  }
}

void FillData(SweepMachine& sm, Fill f, uint32_t salt) {
  for (uint32_t i = 1; i < kDataSize; ++i) sm.Mbox(kData + i, FillByte(f, i, salt));
}

void SetTag(SweepMachine& sm, bool on) {
  const char tag[] = "WWIH";
  for (uint32_t i = 0; i < 4; ++i) sm.Mbox(kCallerTag + i, on ? static_cast<uint8_t>(tag[i]) : 0);
}

void SetGateStatus(SweepMachine& sm, uint32_t v) { sm.Write32(sm.m().mailbox_base() + kGateStatus, v); }

// The EC commands the pass-through's read form would wait on for ever:
// they take data bytes the form never sends.
bool WaitsForData(sim::Machine& m, uint8_t ec) {
  return ec == sim::kEcCmdReadRegister || ec == sim::kEcCmdWriteRegister || ec == sim::kEcCmdWriteFeatures ||
         m.config().devices.ec.commands[ec].data_bytes != 0;
}

// One command in both phases: the request call, then the completion call.
void BothPhases(SweepMachine& sm, uint8_t command, uint8_t first) {
  sm.Mbox(kCommand, command);
  sm.Mbox(kData, first);
  sm.Call(kCallCommand);
  sm.Call(kCallCommand | kCallCompletionBit);
}

// --- sections ---

// Every sub-function with every parameter byte in OsLevelArea[3] and a
// year in OsLevelArea[0..1], on the default CMOS and with the USB register
// step's conditions met.
void SmiSection(SweepMachine& sm, Shard shard) {
  constexpr uint16_t kYears[] = {0, 2005, 2006, 2008, 2009, 2012, 2013, 0xFFFF};
  for (unsigned sub = 0; sub < 256; ++sub) {
    if (!shard.Mine(sub)) continue;
    for (int stepOn = 0; stepOn < 2; ++stepOn) {
      sm.Boot();
      if (stepOn) {
        sim::CmosState& c = sm.m().dev().cmos;
        c.bank[1][0x01] |= 0x01;
        c.bank[1][0x60] = static_cast<uint8_t>((c.bank[1][0x60] & ~0x47) | 0x41);
        sim::CmosFixChecksum(&c, sim::kCmosSumLow);
        sim::CmosFixChecksum(&c, sim::kCmosSumHigh);
      }
      for (unsigned p = 0; p < 256; ++p) {
        sm.set_label(fmt::format("smi 0x{:02x}, parameter 0x{:02x}{}", sub, p, stepOn ? ", USB step enabled" : ""));
        uint16_t year = kYears[p % 8];
        sm.Write(sm.m().oslevel_base(), {static_cast<uint8_t>(year), static_cast<uint8_t>(year >> 8)});
        sm.Write8(sm.m().oslevel_base() + 3, static_cast<uint8_t>(p));
        sm.Smi(static_cast<uint8_t>(sub));
      }
    }
  }
}

// Every function code, with M[32] and M[33] as they stand; function code
// 0 with every request byte in port 0xB3.
void CallSection(SweepMachine& sm, Shard shard) {
  sm.Boot();
  for (unsigned code = 0; code < 256; ++code) {
    if (!shard.Mine(code)) continue;
    sm.set_label(fmt::format("function code 0x{:02x}", code));
    sm.Call(static_cast<uint8_t>(code));
  }
  for (unsigned b3 = 0; b3 < 256; ++b3) {
    if (!shard.Mine(b3)) continue;
    sm.set_label(fmt::format("function code 0, port 0xB3 = 0x{:02x}", b3));
    for (uint32_t i = 0; i < kDataSize; ++i) sm.Mbox(kData + i, FillByte(Fill::Varied, i, b3));
    sm.m().ExternalIoWrite(sim::kApmStatusPort, b3, 1);
    sm.Call(kCallPreset);
  }
}

// Every command byte in both phases with every first data byte, the rest
// of the data bytes zero, all ones or varied; then as a restricted caller
// without and with the grant; the EC pass-through's read form and every
// diagnostic word with every first parameter byte.
void CommandSection(SweepMachine& sm, Shard shard) {
  for (unsigned command = 0; command < 256; ++command) {
    if (!shard.Mine(command)) continue;
    auto c = static_cast<uint8_t>(command);
    // Raced, the EC pass-through turns into its read form with any EC
    // command, and one that takes data bytes waits out the EC's bound.
    if (c == kEcPassThrough && sm.racing()) continue;
    sm.Boot();
    for (Fill f : kFills)
      for (unsigned v = 0; v < 256; ++v) {
        // The EC pass-through's read form sends M[34] alone: an EC command
        // that takes data bytes would keep it waiting for ever.
        bool readForm = (FillByte(f, 2, v) & FillByte(f, 3, v)) == 0xFF;
        if (c == kEcPassThrough && readForm && WaitsForData(sm.m(), static_cast<uint8_t>(v))) continue;
        sm.set_label(fmt::format("command 0x{:02x}, M[34] = 0x{:02x}, fill {}", c, v, static_cast<int>(f)));
        FillData(sm, f, v);
        BothPhases(sm, c, static_cast<uint8_t>(v));
      }
    // A restricted caller: refused without the grant; with it once the
    // gate has been opened (no password is stored).
    for (int granted = 0; granted < 2; ++granted) {
      sm.set_label(fmt::format("command 0x{:02x}, restricted caller{}", c, granted ? ", granted" : ""));
      if (granted) {
        SetGateStatus(sm, kGateCheck);
        sm.Mbox(kGateTextLength, 0);
        sm.Mbox(kServiceCommand, kSvcPasswordGate);
        sm.Call(kCallService);
      }
      for (unsigned v = 0; v < 256; v += 15) {
        SetGateStatus(sm, granted ? kGateGranted : 0);
        FillData(sm, Fill::Varied, v);
        SetTag(sm, true);
        sm.Mbox(kCommand, c);
        sm.Mbox(kData, static_cast<uint8_t>(v));
        sm.Call(kCallCommand);
        SetTag(sm, true);
        sm.Call(kCallCommand | kCallCompletionBit);
      }
      SetTag(sm, false);
    }
  }
  // The EC pass-through's read form: M[36] & M[37] = 0xFF sends M[34] alone.
  if (shard.Mine(kEcPassThrough) && !sm.racing()) {
    sm.Boot();
    for (unsigned ec = 0; ec < 256; ++ec) {
      if (WaitsForData(sm.m(), static_cast<uint8_t>(ec))) continue;
      sm.set_label(fmt::format("command 0x01, read form, EC command 0x{:02x}", ec));
      sm.Mbox(kData + 2, 0xFF);
      sm.Mbox(kData + 3, 0xFF);
      BothPhases(sm, kEcPassThrough, static_cast<uint8_t>(ec));
    }
  }
  // Diagnostic words: ':' word ':' and parameters, every first parameter
  // byte, the second one varied (the flash page of "NVS").
  constexpr const char* kWords[] = {"ECS", "ECM", "NVS", "CM0", "CM1", "PWB", "BMD", "USM", "DMI", "XYZ"};
  for (uint8_t c : {0x1D, 0xCF}) {
    if (!shard.Mine(c)) continue;
    sm.Boot();
    for (const char* w : kWords)
      for (unsigned v = 0; v < 256; ++v) {
        sm.set_label(fmt::format("command 0x{:02x}, word {}, M[39] = 0x{:02x}", c, w, v));
        FillData(sm, Fill::Varied, v);
        for (uint32_t i = 0; i < 3; ++i) sm.Mbox(kData + 1 + i, static_cast<uint8_t>(w[i]));
        sm.Mbox(kData + 4, kWordMark);
        sm.Mbox(kData + 5, static_cast<uint8_t>(v));
        BothPhases(sm, c, kWordMark);
      }
  }
}

// Every service command with every value in its sub-operation and input
// fields, then the password gate's requests with every text length.
void ServiceSection(SweepMachine& sm, Shard shard) {
  for (unsigned service = 0; service < 256; ++service) {
    if (!shard.Mine(service)) continue;
    sm.Boot();
    for (Fill f : kFills)
      for (unsigned v = 0; v < 256; ++v) {
        sm.set_label(fmt::format("service 0x{:02x}, sub-operation 0x{:02x}, fill {}", service, v, static_cast<int>(f)));
        FillData(sm, f, v);
        for (uint32_t off : kServiceInputs) sm.Mbox(off, static_cast<uint8_t>(v));
        sm.Mbox(kServiceCommand, static_cast<uint8_t>(service));
        sm.Call(kCallService);
      }
  }
  if (!shard.Mine(kSvcPasswordGate)) return;
  constexpr uint32_t kRequests[] = {kGateQuery, kGateLock, kGateCheck, kGateRenew, 2, 5, kGateGranted, 0x80000000};
  sm.Boot();
  for (uint32_t request : kRequests)
    for (unsigned length = 0; length < 256; ++length) {
      sm.set_label(fmt::format("service 0x{:02x}, request 0x{:x}, text length {}", kSvcPasswordGate, request, length));
      SetGateStatus(sm, request);
      sm.Mbox(kGateTextLength, static_cast<uint8_t>(length));
      for (uint32_t i = 0; i < kGateTextEnd - kGateText; ++i) sm.Mbox(kGateText + i, FillByte(Fill::Varied, i, length));
      sm.Mbox(kServiceCommand, kSvcPasswordGate);
      sm.Call(kCallService);
    }
}

// The ACPI PM block moved where the OS may put it (PCI 00:1f.0 register
// 0x40, I/O space bit set): nowhere, away from port 0x1808 (which then
// reads all ones), over the keyboard controller, so that 0x1808 falls
// inside the block at offset 0x18 or just past its end, and to the top of
// the I/O space. SMI 0xFE with no pointing device then waits out every
// keyboard-controller wait on what 0x1808 reads; the residency check
// judges how long. Then every code once, the device back.
void PmBaseSection(SweepMachine& sm, Shard shard) {
  constexpr uint16_t kBases[] = {0x0001, 0x0401, 0x0061, 0x17F1, 0x1781, 0xFF81};
  // 32 timed-out waits of 65,536 status reads and as many stalls of one
  // timer read each, and room to spare.
  constexpr uint64_t kPointingDeviceBudget = 8'000'000;
  for (unsigned i = 0; i < sizeof kBases / sizeof kBases[0]; ++i) {
    if (!shard.Mine(i)) continue;
    sm.Boot();
    sm.set_label(fmt::format("PM block at 0x{:04x}, smi 0xfe without a pointing device", kBases[i] & 0xFFF0));
    sm.m().dev().pci.Write(sim::kLpcBridgeBdf, sim::kLpcAcpiBase, kBases[i], 2, sim::Origin::External);
    uint64_t budget = sm.m().config().runaway_budget;
    sm.m().config().runaway_budget = kPointingDeviceBudget;
    sm.m().dev().aux.present = false;
    sm.Smi(0xFE);
    sm.m().dev().aux.present = true;
    sm.m().config().runaway_budget = budget;
    sm.set_label(fmt::format("PM block at 0x{:04x}, every code", kBases[i] & 0xFFF0));
    GenericPass(sm);
  }
}

}  // namespace

void GenericPass(SweepMachine& sm) {
  for (unsigned sub = 0; sub < 256; ++sub) {
    if (sub == kSmiRegisterMailbox) continue;  // the registration, done by Boot
    sm.Smi(static_cast<uint8_t>(sub));
  }
  for (unsigned code = 0; code < 256; ++code) sm.Call(static_cast<uint8_t>(code));
  for (uint8_t first : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x02}, kWordMark}) {
    FillData(sm, Fill::Zero, 0);
    for (unsigned c = 0; c < 256; ++c)
      if (c != kEcPassThrough || !sm.racing()) BothPhases(sm, static_cast<uint8_t>(c), first);
    for (unsigned service = 0; service < 256; ++service) {
      for (uint32_t off : kServiceInputs) sm.Mbox(off, first);
      sm.Mbox(kServiceCommand, static_cast<uint8_t>(service));
      sm.Call(kCallService);
    }
  }
}

const std::vector<Section>& Sections() {
  static const std::vector<Section> sections = {
      {"smi", "every software-SMI sub-function with every parameter byte", SmiSection},
      {"calls", "every mailbox function code; the preset requests", CallSection},
      {"commands", "every command byte in both phases with every first data byte", CommandSection},
      {"services", "every service command with every sub-operation", ServiceSection},
      {"aims", "every caller-controlled address aimed at every SMRAM edge", AimSection},
      {"pm-base", "the ACPI PM block's I/O base moved where the OS may put it", PmBaseSection},
  };
  return sections;
}

}  // namespace sweep
