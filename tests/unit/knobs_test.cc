// Knobs and machine files: a key sets the configuration and the live
// machine alike, a machine file changes all or nothing, and the listing of
// `platsmm machine show` loaded over the default gives the same machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "sim/knobs.h"
#include "sim/machine_file.h"
#include "unit/machine_fixture.h"

namespace {

std::string WriteTemp(const std::string& text) {
  char name[] = "/tmp/platsmm-machine-XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(name) << text;
  return name;
}

TEST(Knobs, EveryRowListsKeysItAccepts) {
  // Every key the listing prints is one that set takes, with its value.
  sim::MachineConfig c = sim::DefaultMachineConfig();
  for (const auto& [key, value] : sim::ListKnobs(c)) {
    sim::MachineConfig copy = c;
    EXPECT_EQ(sim::SetKnob(copy, key, value), "") << key << " = " << value;
  }
}

struct Change {
  const char* key;
  const char* value;
};

// A key made from a row's pattern: a word for NAME, 1 for each number.
std::string KeyFromPattern(const std::string& pattern) {
  std::string key, token;
  auto flush = [&] {
    bool parameter = !token.empty() && token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
    key += !parameter ? token : token == "NAME" ? "word" : "1";
    token.clear();
  };
  for (char ch : pattern) {
    if (ch != '.' && ch != ':') {
      token += ch;
      continue;
    }
    flush();
    key += '.';
  }
  flush();
  return key;
}

// The table is joined from the tables of the devices, the firmware services
// and the machine: a row whose keys a row before it also matches could
// never be set, and two rows with one pattern would list their keys twice.
TEST(Knobs, EveryRowIsTheOneItsKeysFind) {
  std::set<std::string> patterns;
  for (const sim::KnobRow& row : sim::KnobRows()) {
    EXPECT_TRUE(patterns.insert(row.pattern).second) << row.pattern;
    sim::KnobArgs args;
    std::string key = KeyFromPattern(row.pattern);
    EXPECT_EQ(sim::FindKnob(key, &args), &row) << row.pattern << " as " << key;
  }
}

// Changes that take default contents away as well as ones that add some:
// a listing that only showed non-zero bytes would lose the former.
TEST(Knobs, ListingLoadedOverTheDefaultGivesTheSameMachine) {
  const Change changes[] = {
      {"service.flash", "failing"},
      {"ec.ram.0x40", "0x00"},
      {"ec.ram.0x80", "0x0102"},
      {"battery.word.0x17", "none"},
      {"battery.block.0x21", "0x4142"},
      {"msr.0x1a0", "none"},
      {"msr.0x199", "0x1234"},
      {"pci.0.2.0", "absent"},
      {"pci.0.31.0.0x44", "0x00"},
      {"flash.0xffec3000", "0xff"},
      {"flash.0xffb18010", "0x55"},
      {"cmos.1.0x00", "0x00"},
      {"variable.Setup", "none"},
      {"variable.Other", "0x01"},
      {"ec.cmd.0x14.data", "0"},
      {"ec.cmd.0x42.answer", "0x17"},
      {"ec.smbus-polls", "never"},
      {"ec.stale-byte", "0x5a"},
      {"image.device-path", "none"},
      {"cost.smi-budget-ns", "200000"},
      {"memory.0x10000000", "0xabcd"},
      {"smm-access.map", "0xa0000+0x20000@0xfeda0000,0x2000000+0x1000"},
      {"smm-access.reported-size", "40"},
      {"smm-pool.allocate", "null"},
      {"flash.erase-ignored", "3"},
      {"flash.password", "Pw9"},
  };
  sim::MachineConfig c = sim::DefaultMachineConfig();
  for (const Change& ch : changes) ASSERT_EQ(sim::SetKnob(c, ch.key, ch.value), "") << ch.key;
  std::string path = WriteTemp(sim::MachineFileText(c));
  sim::MachineConfig loaded = sim::DefaultMachineConfig();
  std::string error;
  ASSERT_TRUE(sim::LoadMachineFile(path, &loaded, &error)) << error;
  EXPECT_EQ(sim::ListKnobs(loaded), sim::ListKnobs(c));
  EXPECT_EQ(loaded.devices.ec.ram[0x40], 0x00);
  EXPECT_EQ(loaded.devices.pci.Find(sim::kIntegratedGraphicsBdf), nullptr);
  EXPECT_EQ(loaded.devices.flash.ReadByte(0xFFEC3000), 0xFF);
  EXPECT_EQ(loaded.devices.flash.ReadByte(0xFFB18402), '9');
  EXPECT_EQ(loaded.devices.flash.ReadByte(0xFFB18403), 0x00);
  std::remove(path.c_str());
}

TEST(Knobs, RefusedValuesChangeNothing) {
  const Change bad[] = {
      {"ec.bogus", "1"},
      {"service.nonesuch", "absent"},
      {"service.flash", "broken"},
      {"ec.ram.0xeff", "0x0102"},  // one byte past the window
      {"ec.ram.0x10", "0x123"},
      {"ec.cmd.0x90.answer", "0x01"},
      {"ec.cmd.0x100.data", "1"},
      {"ec.smbus-polls", "-1"},
      {"battery.word.0x17", "0x10000"},
      {"pci.0.32.0.0x40", "0x01"},
      {"pci.0.31.0.0xfff", "0x0102"},
      {"pci.00:20.0.0x40", "0x01"},
      {"pci.00:1f.0.0xfff", "0x0102"},
      {"ec.ibf-delay-ns", "5 us"},
      {"ec.ibf-delay-ns", "2000s"},  // past the longest modeled delay
      {"cost.ram-ns", "1.5ns"},
      {"cmos.2.0x00", "0x01"},
      {"cmos.1.0x7f", "0x0102"},
      {"flash.0xfeffffff", "0x01"},
      {"memory.0x20000000", "0x01"},  // not RAM
      {"ec.stuck-ibf", "maybe"},
      {"variable.Se\xfftup", "0x01"},  // names are printable ASCII
      {"smm-access.map", "0x1000"},    // no size
      {"smm-access.map", "0x1000+"},
      {"smm-access.map", "0x1000+0x10,"},
      {"smm-access.map", "0x1000@0x2000+0x10"},
      {"smm-access.reported-size", "big"},
      {"smm-pool.allocate", "sometimes"},
      {"flash.password", ""},
      {"flash.password", "two\x20words"},
      {"flash.password", "0123456789012345678901234567890123456789012345678901234567890123"},  // 64 characters
  };
  sim::MachineConfig base = sim::DefaultMachineConfig();
  for (const Change& ch : bad) {
    sim::MachineConfig c = base;
    EXPECT_NE(sim::SetKnob(c, ch.key, ch.value), "") << ch.key;
    EXPECT_EQ(sim::ListKnobs(c), sim::ListKnobs(base)) << ch.key;
  }
}

// A PCI function in B:D.F (hex) names the same function as three dotted
// numbers, and the listing uses B:D.F; times take units.
TEST(Knobs, PciAddressesAndTimesHaveTheirReadableForms) {
  const struct {
    Change readable, plain;
  } pairs[] = {
      {{"pci.00:1f.2.0x40", "0xefbe"}, {"pci.0.31.2.0x40", "0xefbe"}},
      {{"pci.1:0.0", "absent"}, {"pci.1.0.0", "absent"}},
      {{"ec.ibf-delay-ns", "5us"}, {"ec.ibf-delay-ns", "5000"}},
      {{"cost.smi-budget-ns", "0.2ms"}, {"cost.smi-budget-ns", "200_000"}},
  };
  for (const auto& p : pairs) {
    sim::MachineConfig a = sim::DefaultMachineConfig(), b = a;
    ASSERT_EQ(sim::SetKnob(a, p.readable.key, p.readable.value), "") << p.readable.key;
    ASSERT_EQ(sim::SetKnob(b, p.plain.key, p.plain.value), "") << p.plain.key;
    EXPECT_EQ(sim::ListKnobs(a), sim::ListKnobs(b)) << p.readable.key;
    EXPECT_NE(sim::ListKnobs(a), sim::ListKnobs(sim::DefaultMachineConfig())) << p.readable.key;
  }
  sim::MachineConfig c = sim::DefaultMachineConfig();
  ASSERT_EQ(sim::SetKnob(c, "pci.0.31.2.0x40", "0xefbe"), "");
  bool listed = false;
  for (const auto& [key, value] : sim::ListKnobs(c)) listed |= key == "pci.00:1f.2.0x40" && value.find("0xefbe") == 0;
  EXPECT_TRUE(listed);
}

TEST(Knobs, MachineFileIsAllOrNothing) {
  std::string path = WriteTemp(R"({"ec": {"features": "0x01", "stuck-ibf": true}, "ec.ram.0xeff": "0x0102"})");
  sim::MachineConfig c = sim::DefaultMachineConfig();
  std::string error;
  EXPECT_FALSE(sim::LoadMachineFile(path, &c, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("ec.ram.0xeff"), std::string::npos) << error;
  EXPECT_EQ(c.devices.ec.features, 0x0C);  // the keys before the bad one did not apply
  EXPECT_FALSE(c.devices.ec.faults.stuck_ibf);

  std::ofstream(path) << R"({"ec": {"features": 1, "stuck-ibf": true}})";
  ASSERT_TRUE(sim::LoadMachineFile(path, &c, &error)) << error;
  EXPECT_EQ(c.devices.ec.features, 0x01);
  EXPECT_TRUE(c.devices.ec.faults.stuck_ibf);

  for (const char* text : {"[1, 2]", "{\"ec.features\": -1}", "{\"ec.features\": 1.5}", "{\"ec.features\""}) {
    std::ofstream(path) << text;
    EXPECT_FALSE(sim::LoadMachineFile(path, &c, &error)) << text;
  }
  std::remove(path.c_str());
}

// Malformed JSON is named by line and column, in words that say what to
// change; an unknown key gets the hint the caller gives.
TEST(Knobs, MachineFileErrorsSayWhereAndWhat) {
  const struct {
    const char* text;
    const char* where;
    const char* what;
  } cases[] = {
      {"{\n  \"ec.features\": \"0x01\",\n}\n", ":3:1: not valid JSON: ", "a comma before '}'"},
      {"{\n  'ec.features': 1\n}", ":2:3: ", "single quote"},
      {"{\"ec.ram.0x40\": 0x00}", ":1:18: ", "hex number outside quotes"},
      {"{\n  // the EC\n  \"ec.features\": 1}", ":2:3: ", "comment"},
      {"{\"ec\": {\"features\": 1}", ":1:23: ", "ends before the object does"},
      {"  \n", ":2:1: ", "the file is empty"},
      {"{\"ec.features\": on}", ":1:17: ", "a word outside quotes"},
  };
  std::string path = WriteTemp("");
  for (const auto& k : cases) {
    std::ofstream(path) << k.text;
    sim::MachineConfig c = sim::DefaultMachineConfig();
    std::string error;
    EXPECT_FALSE(sim::LoadMachineFile(path, &c, &error)) << k.text;
    EXPECT_EQ(error.find(path + k.where), 0u) << error;
    EXPECT_NE(error.find(k.what), std::string::npos) << error;
  }
  std::ofstream(path) << R"({"ec": {"stuk-ibf": true}})";
  sim::MachineConfig c = sim::DefaultMachineConfig();
  std::string error;
  EXPECT_FALSE(sim::LoadMachineFile(path, &c, &error, [](const std::string& key) { return "; hint for " + key; }));
  EXPECT_EQ(error, path + ": unknown key 'ec.stuk-ibf'; hint for ec.stuk-ibf");
  std::remove(path.c_str());
}

class LiveKnobs : public MachineTest {};

TEST_F(LiveKnobs, SetChangesTheRunningMachineAndSurvivesReboot) {
  ASSERT_EQ(sim::SetKnob(m, "ec.ram.0x41", "0x01"), "");
  EXPECT_EQ(ec_ram(0x41), 0x01);  // live
  Boot();
  m.dev().ec.ram[0x41] = 0;
  m.Reboot();
  EXPECT_EQ(ec_ram(0x41), 0x01);  // power-on state, from the configuration
  // The EC step saw bit 0 set: no write of register 0x93 on either pass.
  for (const sim::EcLogEntry& e : m.dev().ec.log) EXPECT_NE(e.byte, 0x91);

  ASSERT_EQ(sim::SetKnob(m, "pci.0.31.0.0x40", "0x0119"), "");
  EXPECT_EQ(m.dev().pm.base, 0x1900);  // the ACPI PM block followed the new base
  EXPECT_EQ(m.config().devices.pci.Read(sim::kLpcBridgeBdf, sim::kLpcAcpiBase, 2), 0x1901u);

  ASSERT_EQ(sim::SetKnob(m, "memory.0x10000000", "0xabcd"), "");
  EXPECT_EQ(m.ExternalMemRead(0x10000000, 2), 0xCDABu);
  EXPECT_NE(sim::SetKnob(m, "ec.ram.0xeff", "0x0102"), "");
  EXPECT_EQ(m.dev().ec.ram[0xEFF], m.config().devices.ec.ram[0xEFF]);
}

}  // namespace
