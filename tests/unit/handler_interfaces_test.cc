// The interfaces the handlers call, the legacy-interrupt thunk, the
// mailbox-call service and the SMRAM locator here (the flash and variable
// services and the SMM system table in the scenario
// handler_interfaces_outside_smram), are kept only when their structure and
// each operation called lie in SMRAM as start-up recorded it; otherwise the
// relay calls nothing and sub-function 0xE3 registers nothing. Without a
// whole SMRAM record nothing is kept.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/scenario/boot_report.h"
#include "device_settings/brightness_relay.h"
#include "sim/devices/legacy_regs.h"
#include "unit/machine_fixture.h"

namespace {

constexpr int kThunk = static_cast<int>(sim::ServiceId::Thunk);
constexpr int kMailbox = static_cast<int>(sim::ServiceId::MailboxCall);

struct Case {
  const char* name;
  std::vector<std::pair<const char*, const char*>> knobs;
  // A structure placed where the knobs refuse (the firmware's own memory),
  // set directly: the native engine has no memory of its own there.
  int service = -1;
  uint64_t structure = 0;
  bool thunk_called, mailbox_registered;
  // What the boot report names as refused.
  std::vector<std::string> refused = {};
};

const std::vector<std::string> kEveryInterface = {
    "thunk interface", "mailbox-call interface",  "variable interface",
    "flash interface", "smram-locator interface", "smm-system-table interface",
};

// The default SMRAM is 0x02000000..0x03FFFFFF; RAM at 0x10000000 is the
// operating system's to write.
const Case kCases[] = {
    {"Default", {}, -1, 0, true, true},
    {"ThunkOutside", {{"service.thunk.at", "0x10f00000"}}, -1, 0, false, true, {"thunk interface"}},
    {"ThunkEndsJustBelowSmram", {{"service.thunk.at", "0x01fffff0"}}, -1, 0, false, true, {"thunk interface"}},
    {"ThunkStraddlesSmramStart", {{"service.thunk.at", "0x01fffff8"}}, -1, 0, false, true, {"thunk interface"}},
    {"ThunkAtSmramStart", {{"service.thunk.at", "0x02000000"}}, -1, 0, true, true},
    {"ThunkInSmramsLastBytes", {}, kThunk, 0x03fffff0, true, true},
    {"ThunkStraddlesSmramEnd", {}, kThunk, 0x03fffff8, false, true, {"thunk interface"}},
    {"VideoIntOneByteBelowSmram",
     {{"service.thunk.video-int.at", "0x01ffffff"}},
     -1,
     0,
     false,
     true,
     {"thunk video-int"}},
    {"VideoIntOneBytePastSmram",
     {{"service.thunk.video-int.at", "0x04000000"}},
     -1,
     0,
     false,
     true,
     {"thunk video-int"}},
    {"VideoIntInLegacySegment", {{"service.thunk.video-int.at", "0xa0000"}}, -1, 0, true, true},
    {"MailboxOutside", {{"service.mailbox-call.at", "0x10f00000"}}, -1, 0, true, false, {"mailbox-call interface"}},
    {"MailboxStraddlesSmramEnd", {}, kMailbox, 0x03fffff8, true, false, {"mailbox-call interface"}},
    {"ConfigureOutside",
     {{"service.mailbox-call.configure.at", "0x10f00100"}},
     -1,
     0,
     true,
     false,
     {"mailbox-call configure"}},
    {"RegisterCallbackOutside",
     {{"service.mailbox-call.register-callback.at", "0x7f000000"}},
     -1,
     0,
     true,
     false,
     {"mailbox-call register-callback"}},
    {"LateMailboxOutside",
     {{"service.mailbox-call", "late"}, {"service.mailbox-call.at", "0x10f00000"}},
     -1,
     0,
     true,
     false,
     {"mailbox-call interface"}},
    {"LateMailboxInSmram", {{"service.mailbox-call", "late"}}, -1, 0, true, true},
    // The SMRAM locator outside SMRAM: start-up still locates through it,
    // 0xE3 never does.
    {"SmramLocatorOutside",
     {{"service.smram-locator.at", "0x10f00000"}},
     -1,
     0,
     true,
     true,
     {"smram-locator interface"}},
    {"SmramLocatorOutsideMailboxLate",
     {{"service.mailbox-call", "late"}, {"service.smram-locator.at", "0x10f00000"}},
     -1,
     0,
     true,
     false,
     {"smram-locator interface"}},
    {"SmramLocateOutsideMailboxLate",
     {{"service.mailbox-call", "late"}, {"service.smram-locator.locate.at", "0x10f00100"}},
     -1,
     0,
     true,
     false,
     {"smram-locator locate"}},
    // Two adjoining SMRAM regions count as one: a structure across their
    // border lies in SMRAM.
    {"ThunkAcrossAdjoiningRegions",
     {{"msr.0x1f3", "0xfe000000"}, {"smm-access.map", "0x02000000+0x01000000,0x03000000+0x01000000"}},
     kThunk,
     0x02fffff8,
     true,
     true},
    {"SmramFromTheAccessServiceAlone", {{"msr.0x1f3", "0xfe000000"}}, -1, 0, true, true},
    // The other interfaces the handlers call, named as refused.
    {"SmstOutside", {{"service.smm-system-table.at", "0x10f00000"}}, -1, 0, true, true, {"smm-system-table interface"}},
    {"PoolFreeOutside",
     {{"service.smm-system-table.free-pool.at", "0x10f00100"}},
     -1,
     0,
     true,
     true,
     {"smm-system-table free-pool"}},
    {"FlashEraseOutside", {{"service.flash.erase.at", "0x10f00100"}}, -1, 0, true, true, {"flash erase"}},
    {"VariableOutside", {{"service.variable.at", "0x10f00000"}}, -1, 0, true, true, {"variable interface"}},
    {"NoSmramRecord",
     {{"msr.0x1f3", "0xfe000000"}, {"service.smm-access", "absent"}},
     -1,
     0,
     false,
     false,
     kEveryInterface},
    {"SmramRecordFailing",
     {{"msr.0x1f3", "0xfe000000"}, {"service.smm-access", "failing"}},
     -1,
     0,
     false,
     false,
     kEveryInterface},
    {"SmramRecordNotWhole", {{"smm-access.reported-size", "16"}}, -1, 0, false, false, kEveryInterface},
};

class HandlerInterfaceTest : public ::testing::TestWithParam<Case> {};

TEST_P(HandlerInterfaceTest, OnlyWhatLiesInSmramIsCalled) {
  const Case& c = GetParam();
  sim::MachineConfig config = DefaultMachineWith(c.knobs);
  if (c.service >= 0) config.placements[c.service].structure = c.structure;
  sim::NativeEngine engine;
  sim::Machine m(std::move(config));
  m.SetEngine(&engine);
  sim::BootReport boot = m.Boot();
  ASSERT_EQ(boot.inner_status, EFI_SUCCESS);
  // The boot report's lines of refused interfaces, by name.
  std::vector<std::string> refused;
  std::istringstream report(cli::DescribeBoot(m, boot));
  for (std::string line; std::getline(report, line);)
    if (line.find("refused, treated as absent") != std::string::npos)
      refused.push_back(line.substr(2, line.find("  ", 2) - 2));
  EXPECT_EQ(refused, c.refused) << cli::DescribeBoot(m, boot);
  m.ExitBootServices();

  sim::AttachCpu(m);
  core::RelayBrightness(50);  // the default machine's adapter is AMD's
  EXPECT_EQ(m.thunk_log().size(), c.thunk_called ? 1u : 0u);

  for (int i = 0; i < 2; ++i) {
    m.ExternalIoWrite(sim::kApmStatusPort, 0xE3, 1);
    m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  }
  EXPECT_EQ(m.mailbox_callback().has_value(), c.mailbox_registered);
  EXPECT_EQ(m.mailbox_configures().size(), c.mailbox_registered ? 2u : 0u);
  // Nothing was called outside SMRAM, nor through boot services.
  EXPECT_EQ(m.TakeFirmwareFinding(), "");
}

INSTANTIATE_TEST_SUITE_P(Placements, HandlerInterfaceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The knobs keep placements out of the firmware's own memory, which an
// engine keeps for itself, and name the operations they know.
TEST(HandlerInterfaceKnobs, RefuseWhatNoEngineCanPlace) {
  sim::MachineConfig c = sim::DefaultMachineConfig();
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
           {"service.thunk.at", "0x03f80000"},
           {"service.thunk.at", "0x03f7fff8"},
           {"service.thunk.at", "0x200000000"},
           {"service.thunk.at", "0xfffffffffffffff8"},
           {"service.setup-data.at", "0x10f00000"},
           {"service.thunk.far-call.at", "0x10f00000"},
           {"service.mailbox-call.video-int.at", "0x10f00000"},
       })
    EXPECT_NE(sim::SetKnob(c, key, value), "") << key << " " << value;
  EXPECT_EQ(c.placements, sim::DefaultMachineConfig().placements);
  EXPECT_EQ(sim::SetKnob(c, "service.mailbox-call.register-callback.at", "0x10f00008"), "");
  EXPECT_EQ(c.placements[kMailbox].operations[1], 0x10f00008u);
}

// Each operation a handler calls can be placed, and lands in its own slot
// of its service's placement, whatever its member offset in the interface;
// the operations a handler does not call cannot.
TEST(HandlerInterfaceKnobs, PlaceEachOperationInItsOwnSlot) {
  struct Row {
    const char* key;
    sim::FwObject object;
    unsigned slot;
  };
  using sim::InterfaceObject;
  using sim::ServiceId;
  for (const Row& r : {
           Row{"service.thunk.video-int.at", InterfaceObject(ServiceId::Thunk), 0},
           Row{"service.mailbox-call.configure.at", InterfaceObject(ServiceId::MailboxCall), 0},
           Row{"service.mailbox-call.register-callback.at", InterfaceObject(ServiceId::MailboxCall), 1},
           Row{"service.variable.get-variable.at", InterfaceObject(ServiceId::Variable), 0},
           Row{"service.variable.set-variable.at", InterfaceObject(ServiceId::Variable), 1},
           Row{"service.flash.write.at", InterfaceObject(ServiceId::Flash), 0},
           Row{"service.flash.erase.at", InterfaceObject(ServiceId::Flash), 1},
           Row{"service.smram-locator.locate.at", sim::FwObject::SmramLocator, 0},
           Row{"service.smm-system-table.io-write.at", sim::FwObject::Smst, 0},
           Row{"service.smm-system-table.allocate-pool.at", sim::FwObject::Smst, 1},
           Row{"service.smm-system-table.free-pool.at", sim::FwObject::Smst, 2},
       }) {
    sim::MachineConfig c = sim::DefaultMachineConfig();
    EXPECT_EQ(sim::SetKnob(c, r.key, "0x10f00100"), "") << r.key;
    sim::InterfacePlacements expected = sim::DefaultMachineConfig().placements;
    expected[static_cast<int>(r.object)].operations[r.slot] = 0x10f00100;
    EXPECT_EQ(c.placements, expected) << r.key;
  }
  sim::MachineConfig c = sim::DefaultMachineConfig();
  for (const char* key : {"service.flash.read.at", "service.variable.get-next-variable-name.at",
                          "service.variable.erase.at", "service.smm-base.at", "service.runtime-locator.at",
                          "service.smm-system-table.io-read.at", "service.smm-system-table.allocate-pages.at"})
    EXPECT_NE(sim::SetKnob(c, key, "0x10f00100"), "") << key;
  EXPECT_EQ(c.placements, sim::DefaultMachineConfig().placements);
}

}  // namespace
