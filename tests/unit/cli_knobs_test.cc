// Knobs read back: `get KEY` answers what set and machine files give a key,
// and `machine show --changed` lists only what differs from the default
// machine, so that loaded over it the listing gives the same machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "cli/help/help.h"
#include "cli/scenario/knob_view.h"
#include "sim/machine_file.h"

namespace {

TEST(GetKnob, AnswersWhatSetGave) {
  sim::MachineConfig c = sim::DefaultMachineConfig();
  const struct {
    const char* key;
    const char* value;  // set first, when not null
    const char* answer;
  } cases[] = {
      {"ec.ibf-delay-ns", "5us", "OK 5000"},    {"ec.stuck-ibf", "on", "OK on"},
      {"ec.features", nullptr, "OK 0xc"},       {"ec.ram.0x41", "0x7788", "OK 0x77"},
      {"ec.ram.66", nullptr, "OK 0x88"},         // the second byte set, by a decimal offset
      {"ec.ram.0xeff", nullptr, "OK 0x00"},      // nothing listed there
      {"flash.0xffb18ff0", nullptr, "OK 0xff"},  // erased flash
      {"pci.00:1f.0.0x40", nullptr, "OK 0x01"},  // the ACPI base's low byte
      {"pci.0.31.0.0x41", nullptr, "OK 0x18"},  {"pci.00:1f.0", nullptr, "OK present"},  // not listed: the default's
      {"pci.03:00.0", nullptr, "OK absent"},    {"pci.00:02.0", "absent", "OK absent"},
      {"msr.0x10", nullptr, "OK none"},         {"ec.cmd.0x99.data", nullptr, "OK 0"},
      {"ps2.status", nullptr, "OK 0x000264"},   {"service.flash", "failing", "OK failing"},
  };
  for (const auto& k : cases) {
    if (k.value != nullptr) {
      ASSERT_EQ(sim::SetKnob(c, k.key, k.value), "") << k.key;
    }
    EXPECT_EQ(cli::GetKnob(c, k.key).Line(), k.answer) << k.key;
  }
  cli::Answer a = cli::GetKnob(c, "ec.stuk-ibf");
  EXPECT_FALSE(a.ok());
  EXPECT_NE(a.reason.find("did you mean 'ec.stuck-ibf'"), std::string::npos) << a.reason;
  EXPECT_FALSE(cli::GetKnob(c, "ec.ram.0xf00").ok());  // past the window
  EXPECT_FALSE(cli::GetKnob(c, "cmos.2.0x00").ok());
  std::string why;
  EXPECT_TRUE(cli::GetKnob(c, "ec.stuck-ibf").Matches("on", &why));
  EXPECT_FALSE(cli::GetKnob(c, "ec.stuck-ibf").Matches("off", &why));
}

TEST(ChangedKnobs, OnlyWhatDiffersAndTheSameMachineLoadedBack) {
  EXPECT_TRUE(cli::ChangedKnobs(sim::DefaultMachineConfig()).empty());
  sim::MachineConfig c = sim::DefaultMachineConfig();
  for (const auto& [key, value] : sim::KnobList{{"ec.stuck-ibf", "on"},
                                                {"ec.ram.0x40", "0x08"},  // as it was: no change
                                                {"ec.ram.0x41", "0x77"},
                                                {"pci.00:1f.0.0x44", "0x12"},
                                                {"pci.00:02.0", "absent"},
                                                {"flash.0xffb18010", "0x00"},
                                                {"cmos.1.0x40", "0x2a"},
                                                {"cost.ram-ns", "20"}})
    ASSERT_EQ(sim::SetKnob(c, key, value), "") << key;
  sim::KnobList changed = cli::ChangedKnobs(c);
  const sim::KnobList want = {{"ec.stuck-ibf", "on"},       {"ec.ram.0x41", "0x77"},      {"pci.00:02.0", "absent"},
                              {"pci.00:1f.0.0x44", "0x12"}, {"flash.0xffb18010", "0x00"}, {"cmos.1.0x40", "0x2a"},
                              {"cost.ram-ns", "20"}};
  EXPECT_EQ(changed, want);
  char name[] = "/tmp/platsmm-changed-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(name) << sim::MachineFileText(changed);
  sim::MachineConfig loaded = sim::DefaultMachineConfig();
  std::string error;
  ASSERT_TRUE(sim::LoadMachineFile(name, &loaded, &error)) << error;
  EXPECT_EQ(sim::ListKnobs(loaded), sim::ListKnobs(c));
  std::remove(name);
}

}  // namespace
