// State directories: a new directory is filled from the machine, a full
// one loads back what was saved, and a damaged one is refused naming the
// file, with nothing written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/guids.h"
#include "sim/state_dir.h"
#include "unit/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

// Gives one test a private directory under /tmp. root_ exists from the constructor on, but dir_ is
// only a path inside it: a test may make it a directory or a plain file, or let the state code
// create it. The destructor removes root_ with whatever was put at dir_.
class StateDirTest : public ::testing::Test {
 protected:
  StateDirTest() {
    // mkdtemp rewrites the X's in place, so this has to be a writable array; the pointer it
    // returns leads into the array and is copied into root_.
    char name[] = "/tmp/platsmm-state-XXXXXX";
    root_ = mkdtemp(name);
    dir_ = root_ + "/state";
  }
  ~StateDirTest() override { fs::remove_all(root_); }

  // A directory saved from a default machine with a few changes.
  sim::PersistentState SaveChanged() {
    sim::MachineConfig c = sim::DefaultMachineConfig();
    c.devices.cmos.bank[1][0x40] = 0xAA;
    // The three bytes start 0x400 past 0xFFB18000. The byte after them stays unprogrammed, which
    // the four-byte read in SavedStateLoadsBack counts on.
    c.devices.flash.Program(0xFFB18400, {1, 2, 3});
    const uint8_t data[] = {7};
    c.variables.Set(u"Extra", guids::kSetupVariable, 3, 1, data);
    sim::PersistentState s = sim::CaptureState(c);
    std::string error;
    sim::PersistentState ignored;
    // Expects Empty before anything is saved, so dir_ must hold no earlier state when this helper
    // is called; a second call in one test needs the directory removed first.
    EXPECT_EQ(sim::LoadStateDir(dir_, &ignored, &error), sim::StateLoad::Empty);
    EXPECT_TRUE(sim::SaveStateDir(dir_, s, &error)) << error;
    return s;
  }

  std::string root_, dir_;
};

TEST_F(StateDirTest, SavedStateLoadsBack) {
  sim::PersistentState saved = SaveChanged();
  for (const std::string& n : sim::StateFileNames()) EXPECT_TRUE(fs::is_regular_file(dir_ + "/" + n)) << n;
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();

  sim::PersistentState loaded;
  std::string error;
  ASSERT_EQ(sim::LoadStateDir(dir_, &loaded, &error), sim::StateLoad::Loaded) << error;
  EXPECT_EQ(loaded.cmos, saved.cmos);
  EXPECT_EQ(loaded.flash, saved.flash);
  // With equal sizes, finding each saved variable below proves that the two stores match; without
  // this check an extra loaded variable would go unnoticed.
  ASSERT_EQ(loaded.variables.all().size(), saved.variables.all().size());
  for (const auto& [key, v] : saved.variables.all()) {
    const sim::Variable* got = loaded.variables.Find(v.name, v.vendor);
    ASSERT_NE(got, nullptr) << key;
    EXPECT_EQ(got->attributes, v.attributes);
    EXPECT_EQ(got->data, v.data);
  }

  // Applied to a machine, the state is its power-on contents.
  sim::MachineConfig c = sim::DefaultMachineConfig();
  // The state goes into the configuration before the machine is built from it, since the test is
  // about power-on contents.
  sim::ApplyState(c, loaded);
  sim::Machine m(c);
  EXPECT_EQ(m.dev().cmos.bank[1][0x40], 0xAA);
  // Read little-endian: 01, 02, 03 from the Program call, then 0xFF from the byte that was not
  // programmed.
  EXPECT_EQ(m.ExternalMemRead(0xFFB18400, 4), 0xFF030201u);
}

TEST_F(StateDirTest, EmptyDirectoryIsFilled) {
  fs::create_directory(dir_);
  sim::PersistentState s;
  std::string error;
  EXPECT_EQ(sim::LoadStateDir(dir_, &s, &error), sim::StateLoad::Empty);
  // A leftover temporary file of a killed save does not make it a state.
  std::ofstream(dir_ + "/cmos-bank0.bin.tmp") << "junk";
  // The unnamed stream above is destroyed at the end of its statement, so the junk is written and
  // closed before this load looks at the directory.
  EXPECT_EQ(sim::LoadStateDir(dir_, &s, &error), sim::StateLoad::Empty);
}

struct Damage {
  const char* file;
  const char* what;  // expected in the message
  // A plain function pointer, so the lambdas in the table cannot capture; the path of the file is
  // all they get.
  void (*apply)(const std::string& path);
};

// resize_file also lengthens a file, filling it with zero bytes, so one helper can make files too
// short or too long.
void Truncate(const std::string& p, uintmax_t size) { fs::resize_file(p, size); }

const Damage kDamages[] = {
    {"cmos-bank0.bin", "missing", [](const std::string& p) { fs::remove(p); }},
    {"variables.json", "missing", [](const std::string& p) { fs::remove(p); }},
    {"cmos-bank1.bin", "truncated", [](const std::string& p) { Truncate(p, 100); }},
    {"cmos-bank1.bin", "129 bytes", [](const std::string& p) { Truncate(p, 129); }},
    {"flash-ffb19000.bin", "truncated", [](const std::string& p) { Truncate(p, 4095); }},
    {"flash-ffec3000.bin", "0 bytes", [](const std::string& p) { Truncate(p, 0); }},
    {"variables.json", "not valid JSON", [](const std::string& p) { Truncate(p, fs::file_size(p) / 2); }},
    {"variables.json", "not a variable store", [](const std::string& p) { std::ofstream(p) << "{\"a\": 1}"; }},
    {"variables.json", "not a variable store", [](const std::string& p) { std::ofstream(p) << "{\"format\": 1}"; }},
    {"variables.json", "attributes", [](const std::string& p) {
       // Opening the stream discards the saved contents. The entry is well formed except that
       // attributes is the string "7" instead of a number, so the message has to name that field.
       std::ofstream(p) << R"({"format": "platsmm-variables-1", "variables": [{"name": "Setup",
                              "guid": "A04A27F4-DF00-4D42-B552-39511302113D", "attributes": "7", "data": "0x00"}]})";
     }},
    {"variables.json", "name", [](const std::string& p) {
       std::ofstream(p) << R"({"format": "platsmm-variables-1", "variables": [{"name": 5,
                              "guid": "A04A27F4-DF00-4D42-B552-39511302113D", "attributes": 7, "data": "0x00"}]})";
     }},
    {"variables.json", "guid", [](const std::string& p) {
       std::ofstream(p) << R"({"format": "platsmm-variables-1", "variables": [{"name": "Setup", "guid": "x",
                              "attributes": 7, "data": "0x00"}]})";
     }},
    {"variables.json", "data", [](const std::string& p) {
       // "0x0" has a single hex digit, which is half a byte.
       std::ofstream(p) << R"({"format": "platsmm-variables-1", "variables": [{"name": "Setup",
                              "guid": "A04A27F4-DF00-4D42-B552-39511302113D", "attributes": 7, "data": "0x0"}]})";
     }},
    {"flash-ffb18000.bin", "not a regular file", [](const std::string& p) {
       // The file must go first, because a directory cannot be created over it. The path then
       // still exists, so this is a different case from a missing file.
       fs::remove(p);
       fs::create_directory(p);
     }},
};

TEST_F(StateDirTest, DamagedDirectoryIsRefusedNamingTheFile) {
  for (const Damage& d : kDamages) {
    // Clears the previous row's damage and also meets SaveChanged's demand for a directory without
    // state.
    fs::remove_all(dir_);
    SaveChanged();
    std::string path = dir_ + "/" + d.file;
    d.apply(path);
    sim::PersistentState s;
    // A marker in the output argument: if a load stored what it had read before meeting the
    // damaged file, the last check of the loop would see it overwritten.
    s.cmos[0][0] = 0x77;
    std::string error;
    EXPECT_EQ(sim::LoadStateDir(dir_, &s, &error), sim::StateLoad::Refused) << d.file << " " << d.what;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(d.what), std::string::npos) << error;
    EXPECT_EQ(s.cmos[0][0], 0x77) << "a refused load hands nothing back";
  }
}

TEST_F(StateDirTest, PathThatIsAFileIsRefused) {
  std::ofstream(dir_) << "x";
  sim::PersistentState s;
  std::string error;
  EXPECT_EQ(sim::LoadStateDir(dir_, &s, &error), sim::StateLoad::Refused);
  EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
}

}  // namespace
