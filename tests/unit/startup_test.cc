// Start-up through both passes on the simulated firmware: what is
// registered, what each missing or failing service does to the entry, the
// mailbox defaults and the EC synchronisation step.
#include <cstdint>
#include <string>
#include <vector>

#include "startup/startup.h"
#include "state/driver_state.h"
#include "hw/smm_io.h"
#include "sim/devices/ec_regs.h"
#include "unit/machine_fixture.h"

namespace {

// ECRAM[0x41], the switch-state byte start-up updates.
constexpr uint64_t kSwitchStateAddress = sim::kEcRamWindowBase + sim::kEcRamSwitchState;

using sim::AccessKind;
using sim::ServiceId;
using sim::ServiceMode;

struct Sent {
  bool command;
  uint8_t byte;
  bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << (s.command ? "cmd 0x" : "0x") << std::hex << int(s.byte) << std::dec;
}

std::vector<Sent> SentTo(sim::Machine& m) {
  std::vector<Sent> out;
  for (const sim::EcLogEntry& e : m.dev().ec.log) out.push_back({e.command, e.byte});
  return out;
}

size_t CommandsSent(sim::Machine& m, uint8_t cmd) {
  size_t n = 0;
  for (const Sent& s : SentTo(m)) n += s.command && s.byte == cmd;
  return n;
}

size_t ServiceCalls(const sim::Machine& m, const std::string& service, const std::string& operation) {
  size_t n = 0;
  for (const sim::ServiceCall& c : m.service_calls()) n += c.service == service && c.operation == operation;
  return n;
}

// A machine of its own, for cases that change the configuration.
struct Rig {
  explicit Rig(sim::MachineConfig config) : m(std::move(config)) { m.SetEngine(&engine); }
  uint8_t mbox(unsigned off) { return static_cast<uint8_t>(m.ExternalMemRead(m.mailbox_base() + off, 1)); }
  sim::NativeEngine engine;
  sim::Machine m;
};

class StartupTest : public MachineTest {};

TEST_F(StartupTest, CleanTwoPassStartUp) {
  sim::BootReport r = Boot();
  EXPECT_EQ(r.outer_status, EFI_SUCCESS);
  ASSERT_TRUE(r.inner_ran);
  EXPECT_EQ(r.inner_status, EFI_SUCCESS);
  ASSERT_EQ(m.sw_smi_handlers().size(), 1u);
  EXPECT_EQ(m.sw_smi_handlers()[0].value, 0xBEu);
  EXPECT_EQ(ServiceCalls(m, "smm-base", "Register"), 1u);
  EXPECT_EQ(mbox(798), 0x69);
  EXPECT_EQ(mbox(801), 0xBB);
  // In SMM: bit 0 of ECRAM[0x41] set and mirrored to register 0x93, the
  // feature byte read and written back without bit 3. Outside: the bit is
  // already set, so only the feature exchange.
  EXPECT_EQ(SentTo(m), (std::vector<Sent>{{true, 0x91},
                                          {false, 0x93},
                                          {false, 0x01},
                                          {true, 0x98},
                                          {true, 0x97},
                                          {false, 0x04},
                                          {true, 0x98},
                                          {true, 0x97},
                                          {false, 0x04}}));
  EXPECT_EQ(ec_ram(0x41), 0x01);
  EXPECT_EQ(m.dev().ec.regs[0x93], 0x01);
  EXPECT_EQ(m.dev().ec.features, 0x04);
}

// The image's device path and file path are joined (one end node) and handed
// to the SMM base service.
TEST_F(StartupTest, RegistersTheJoinedImagePath) {
  sim::BootReport r = Boot();
  const std::vector<uint8_t>& dev = m.config().device_path;
  const std::vector<uint8_t>& file = m.config().file_path;
  std::vector<uint8_t> want(dev.begin(), dev.end() - 4);
  want.insert(want.end(), file.begin(), file.end());
  EXPECT_FALSE(r.registered_path_null);
  EXPECT_EQ(r.registered_path, want);
}

TEST(StartupPaths, ImagePathVariants) {
  struct Case {
    const char* name;
    void (*configure)(sim::MachineConfig&);
    bool registered;  // SMM base Register was called
    bool path_null;   // ... with a null path
    size_t path_bytes;
  };
  const Case cases[] = {
      // The device handle has no device path: BindSmmBase stops before Register.
      {"no device path", [](sim::MachineConfig& c) { c.device_path.clear(); }, false, false, 0},
      // No file path: the device's path alone.
      {"no file path", [](sim::MachineConfig& c) { c.file_path.clear(); }, true, false, 22},
      // A malformed file path: the join is refused and Register gets a null path.
      {"malformed file path",
       [](sim::MachineConfig& c) { c.file_path = {0x04, 0x04, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00}; }, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::MachineConfig config = sim::DefaultMachineConfig();
    c.configure(config);
    Rig rig(std::move(config));
    sim::BootReport r = rig.m.Boot();
    EXPECT_EQ(r.outer_status, EFI_SUCCESS);
    EXPECT_EQ(ServiceCalls(rig.m, "smm-base", "Register"), c.registered ? 1u : 0u);
    if (!c.registered) {
      EXPECT_FALSE(r.inner_ran);
      EXPECT_EQ(CommandsSent(rig.m, 0x98), 1u);  // the outside EC step still runs
      continue;
    }
    EXPECT_EQ(r.registered_path_null, c.path_null);
    EXPECT_EQ(r.registered_path.size(), c.path_bytes);
  }
}

// Entered outside SMM with a null image handle: nothing is registered with
// the SMM base, the EC step runs and the locator's status comes back.
TEST_F(StartupTest, OutsideSmmWithANullImageHandle) {
  Boot();  // sets up the firmware's tables
  EFI_SYSTEM_TABLE* st = gDriver.core.systemTable;
  ASSERT_NE(st, nullptr);
  m.PowerOn();
  DriverStateReset();
  EXPECT_EQ(PlatSmmEntry(nullptr, st), EFI_SUCCESS);
  EXPECT_EQ(ServiceCalls(m, "smm-base", "InSmm"), 1u);
  EXPECT_EQ(ServiceCalls(m, "smm-base", "Register"), 0u);
  EXPECT_EQ(ServiceCalls(m, "boot-services", "HandleProtocol"), 0u);
  EXPECT_TRUE(m.sw_smi_handlers().empty());
  EXPECT_EQ(SentTo(m),
            (std::vector<Sent>{{true, 0x91}, {false, 0x93}, {false, 0x01}, {true, 0x98}, {true, 0x97}, {false, 0x04}}));
  EXPECT_EQ(mbox(798), 0x00);  // the mailbox is not bound outside SMM
}

struct ServiceCase {
  ServiceId id;
  ServiceMode mode;
  EFI_STATUS outer;
  bool inner_ran;
  EFI_STATUS inner;
  bool registered;  // SwSmiDispatcher registered for 0xBE
  size_t ec_steps;  // feature exchanges (0x98) over both passes
  bool defaults;    // mailbox defaults written
};

std::string CaseName(const ServiceCase& c) {
  std::string s = std::string(sim::ServiceName(c.id)) + "_" + sim::ServiceModeName(c.mode);
  for (char& ch : s)
    if (ch == '-') ch = '_';
  return s;
}

class StartupServices : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(StartupServices, EntryOutcome) {
  const ServiceCase& c = GetParam();
  sim::MachineConfig config = sim::DefaultMachineConfig();
  config.services[static_cast<int>(c.id)] = c.mode;
  Rig rig(std::move(config));
  // EC traffic and ECRAM[0x41] writes made by the in-SMM pass.
  size_t inner_features = 0, inner_ec_ram_writes = 0;
  rig.m.SetTraceSink([&](const sim::TraceEvent& e) {
    if (std::string(e.context) != "boot smm") return;
    if (e.kind == AccessKind::IoWrite && sim::IsEcCommandPort(static_cast<uint16_t>(e.address)) && e.value == 0x98)
      ++inner_features;
    if (e.kind == AccessKind::MemWrite && e.address == kSwitchStateAddress) ++inner_ec_ram_writes;
  });
  sim::BootReport r = rig.m.Boot();
  EXPECT_EQ(r.outer_status, c.outer);
  EXPECT_EQ(r.inner_ran, c.inner_ran);
  if (c.inner_ran) {
    EXPECT_EQ(r.inner_status, c.inner);
  }
  EXPECT_EQ(rig.m.sw_smi_handlers().size(), c.registered ? 1u : 0u);
  EXPECT_EQ(CommandsSent(rig.m, 0x98), c.ec_steps);
  EXPECT_EQ(CommandsSent(rig.m, 0x97), c.ec_steps);
  // Bit 0 of ECRAM[0x41] is written (and mirrored) once, by whichever pass runs the EC step first.
  EXPECT_EQ(CommandsSent(rig.m, 0x91), c.ec_steps > 0 ? 1u : 0u);
  EXPECT_EQ(rig.m.dev().ec.ram[0x41], c.ec_steps > 0 ? 0x01 : 0x00);
  // A pass that fails before registering leaves the EC alone; the outside
  // pass then makes the only change.
  bool inner_step = c.ec_steps == 2;
  EXPECT_EQ(inner_features, inner_step ? 1u : 0u);
  EXPECT_EQ(inner_ec_ram_writes, inner_step ? 1u : 0u);
  EXPECT_EQ(rig.mbox(798), c.defaults ? 0x69 : 0x00);
  EXPECT_EQ(rig.mbox(801), c.defaults ? 0xBB : 0x00);
}

constexpr EFI_STATUS kOk = EFI_SUCCESS;
constexpr EFI_STATUS kNotFound = EFI_NOT_FOUND;
constexpr EFI_STATUS kDeviceError = EFI_DEVICE_ERROR;

INSTANTIATE_TEST_SUITE_P(
    Modes, StartupServices,
    ::testing::Values(
        // No SMM base: no answer to "in SMM?", so the outside path; nothing loads into SMRAM.
        ServiceCase{ServiceId::SmmBase, ServiceMode::Absent, kOk, false, 0, false, 1, false},
        ServiceCase{ServiceId::SmmBase, ServiceMode::Failing, kOk, false, 0, false, 1, false},
        // No runtime locator: both passes stop at once, without the EC step.
        ServiceCase{ServiceId::RuntimeLocator, ServiceMode::Absent, kNotFound, true, kNotFound, false, 0, false},
        // Its SMRAM lookup fails: the in-SMM pass ends before registering anything.
        ServiceCase{ServiceId::RuntimeLocator, ServiceMode::Failing, kOk, true, kDeviceError, false, 1, false},
        ServiceCase{ServiceId::Variable, ServiceMode::Absent, kOk, true, kNotFound, false, 1, false},
        ServiceCase{ServiceId::Variable, ServiceMode::Failing, kOk, true, kOk, true, 2, true},
        ServiceCase{ServiceId::Flash, ServiceMode::Absent, kOk, true, kNotFound, false, 1, false},
        ServiceCase{ServiceId::Flash, ServiceMode::Failing, kOk, true, kOk, true, 2, true},
        // No dispatch service: nothing to register with, so the pass ends like a binding failure.
        ServiceCase{ServiceId::SwDispatch, ServiceMode::Absent, kOk, true, kNotFound, false, 1, false},
        // Register itself fails: its status is the result, the EC step still runs.
        ServiceCase{ServiceId::SwDispatch, ServiceMode::Failing, kOk, true, kDeviceError, false, 2, true},
        // The thunk is only needed later: start-up goes on without it.
        ServiceCase{ServiceId::Thunk, ServiceMode::Absent, kOk, true, kOk, true, 2, true},
        ServiceCase{ServiceId::Thunk, ServiceMode::Failing, kOk, true, kOk, true, 2, true},
        ServiceCase{ServiceId::SetupData, ServiceMode::Absent, kOk, true, kNotFound, false, 1, false},
        ServiceCase{ServiceId::SharedArea, ServiceMode::Absent, kOk, true, kNotFound, false, 1, false},
        // The mailbox-call service is not used by start-up.
        ServiceCase{ServiceId::MailboxCall, ServiceMode::Absent, kOk, true, kOk, true, 2, true}),
    [](const auto& info) { return CaseName(info.param); });

TEST_F(StartupTest, MailboxDefaultsOnlyWhenM798IsZero) {
  const struct {
    uint8_t m798, m801, want798, want801;
  } cases[] = {{0x00, 0x12, 0x69, 0xBB}, {0x54, 0x12, 0x54, 0x12}, {0x05, 0x12, 0x05, 0x12}, {0x69, 0x00, 0x69, 0x00}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.m798));
    Rig rig(sim::DefaultMachineConfig());
    uint64_t mb = rig.m.mailbox_base();
    rig.m.ExternalMemWrite(mb + 797, 0xA1, 1);
    rig.m.ExternalMemWrite(mb + 798, c.m798, 1);
    rig.m.ExternalMemWrite(mb + 799, 0xA2, 1);
    rig.m.ExternalMemWrite(mb + 800, 0xA3, 1);
    rig.m.ExternalMemWrite(mb + 801, c.m801, 1);
    rig.m.ExternalMemWrite(mb + 802, 0xA4, 1);
    ASSERT_EQ(rig.m.Boot().inner_status, EFI_SUCCESS);
    EXPECT_EQ(rig.mbox(798), c.want798);
    EXPECT_EQ(rig.mbox(801), c.want801);
    EXPECT_EQ(rig.mbox(797), 0xA1);
    EXPECT_EQ(rig.mbox(799), 0xA2);
    EXPECT_EQ(rig.mbox(800), 0xA3);
    EXPECT_EQ(rig.mbox(802), 0xA4);
    EXPECT_EQ(rig.m.CountOf(AccessKind::MemWrite, mb + 798), c.m798 == 0 ? 1u : 0u);
  }
}

// With bit 0 of ECRAM[0x41] already set nothing is written to register 0x93,
// but the feature byte is still read and written back in both passes.
TEST(StartupEcStep, BitAlreadySetSendsOnlyTheFeatureExchange) {
  sim::MachineConfig config = sim::DefaultMachineConfig();
  config.devices.ec.ram[0x41] = 0xA1;
  config.devices.ec.features = 0xFF;
  Rig rig(std::move(config));
  rig.m.Boot();
  EXPECT_EQ(SentTo(rig.m),
            (std::vector<Sent>{{true, 0x98}, {true, 0x97}, {false, 0xF7}, {true, 0x98}, {true, 0x97}, {false, 0xF7}}));
  EXPECT_EQ(rig.m.dev().ec.ram[0x41], 0xA1);
  EXPECT_EQ(rig.m.CountOf(AccessKind::MemWrite, kSwitchStateAddress), 0u);
  EXPECT_EQ(rig.m.dev().ec.features, 0xF7);
}

class EcStartupSyncTest : public MachineTest {
 protected:
  EcStartupSyncTest() { Attach(); }
};

TEST_F(EcStartupSyncTest, SetsOrClearsBit0AndMirrorsOnlyAChange) {
  const struct {
    uint8_t old_value, on, new_value;
  } cases[] = {{0x00, 1, 0x01}, {0xFE, 1, 0xFF}, {0x01, 1, 0x01}, {0xFF, 0, 0xFE},
               {0x01, 0, 0x00}, {0x00, 0, 0x00}, {0x01, 2, 0x00}, {0x81, 0xFF, 0x80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "old 0x" << std::hex << int(c.old_value) << " on " << int(c.on));
    m.ClearLogs();
    m.dev().ec.ram[0x41] = c.old_value;
    m.dev().ec.regs[0x93] = 0xEE;
    m.dev().ec.features = 0x5D;
    core::EcStartupSync(c.on);
    EXPECT_EQ(ec_ram(0x41), c.new_value);
    std::vector<Sent> want;
    if (c.new_value != c.old_value) want = {{true, 0x91}, {false, 0x93}, {false, c.new_value}};
    want.insert(want.end(), {{true, 0x98}, {true, 0x97}, {false, 0x55}});
    EXPECT_EQ(SentTo(m), want);
    EXPECT_EQ(m.dev().ec.regs[0x93], c.new_value != c.old_value ? c.new_value : 0xEE);
    EXPECT_EQ(m.dev().ec.features, 0x55);
    EXPECT_EQ(count(AccessKind::MemWrite, kSwitchStateAddress), c.new_value != c.old_value ? 1u : 0u);
  }
}

// Port writes through the SMM system table's CPU I/O interface.
TEST_F(StartupTest, SmmIoWriteGoesThroughTheSystemTable) {
  Attach();
  DriverStateReset();
  hw::SmmIoWrite8(0xED, 0x5A);  // not bound yet: nothing happens
  EXPECT_EQ(count(AccessKind::IoWrite, 0xED), 0u);
  Boot();
  m.ClearLogs();
  hw::SmmIoWrite8(0xED, 0x5A);
  EXPECT_EQ(count(AccessKind::IoWrite, 0xED), 1u);
  EXPECT_EQ(m.dev().delay.last, 0x5A);
}

}  // namespace
