// State directories: a new directory is filled from the machine, a full
// one loads back what was saved, and a damaged one is refused naming the
// file, with nothing written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/guids.h"
#include "sim/machine_layout.h"
#include "sim/state_dir.h"
#include "unit/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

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
    c.devices.flash.Program(sim::kFlashPasswordAddress, {1, 2, 3});
    c.devices.flash.Program(kOtherBlock + 0x10, {9, 8});  // flash outside the parameter blocks
    const uint8_t data[] = {7};
    c.variables.Set(u"Extra", guids::kSetupVariable, 3, 1, data);
    c.power_ons = 5;
    sim::PersistentState s = sim::CaptureState(c);
    std::string error;
    sim::PersistentState ignored;
    EXPECT_EQ(sim::LoadStateDir(dir_, &ignored, &error), sim::StateLoad::Empty);
    EXPECT_TRUE(sim::SaveStateDir(dir_, s, &error)) << error;
    return s;
  }

  std::string gen(uint64_t sequence) const { return dir_ + "/" + sim::StateGenerationName(sequence); }

  static constexpr uint64_t kOtherBlock = 0xFF800000;
  std::string root_, dir_;
};

TEST_F(StateDirTest, SavedStateLoadsBack) {
  sim::PersistentState saved = SaveChanged();
  for (const std::string& n : sim::StateFileNames()) EXPECT_TRUE(fs::is_regular_file(gen(1) + "/" + n)) << n;
  EXPECT_TRUE(fs::is_regular_file(gen(1) + "/flash-ff800000.bin"));
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename(), sim::StateGenerationName(1)) << e.path();

  sim::PersistentState loaded;
  std::string error;
  ASSERT_EQ(sim::LoadStateDir(dir_, &loaded, &error), sim::StateLoad::Loaded) << error;
  EXPECT_EQ(loaded.cmos, saved.cmos);
  EXPECT_EQ(loaded.flash, saved.flash);
  EXPECT_EQ(loaded.power_ons, 5u);
  ASSERT_EQ(loaded.variables.all().size(), saved.variables.all().size());
  for (const auto& [key, v] : saved.variables.all()) {
    const sim::Variable* got = loaded.variables.Find(v.name, v.vendor);
    ASSERT_NE(got, nullptr) << key;
    EXPECT_EQ(got->attributes, v.attributes);
    EXPECT_EQ(got->data, v.data);
  }

  // Applied to a machine, the state is its power-on contents.
  sim::MachineConfig c = sim::DefaultMachineConfig();
  sim::ApplyState(c, loaded);
  sim::Machine m(c);
  EXPECT_EQ(m.dev().cmos.bank[1][0x40], 0xAA);
  EXPECT_EQ(m.ExternalMemRead(sim::kFlashPasswordAddress, 4), 0xFF030201u);
  EXPECT_EQ(m.ExternalMemRead(kOtherBlock + 0x10, 4), 0xFFFF0809u);
  // Its power-on is counted on from the saved count, and so is the next.
  EXPECT_EQ(m.power_ons(), 6u);
  m.PowerOn();
  EXPECT_EQ(sim::CaptureState(m).power_ons, 7u);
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

std::string ReadAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FlipByte(const std::string& p, size_t offset) {
  std::string data = ReadAll(p);
  data[offset] = static_cast<char>(data[offset] ^ 0x01);
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

const Damage kDamages[] = {
    {"cmos-bank0.bin", "missing", [](const std::string& p) { fs::remove(p); }},
    {"variables.json", "missing", [](const std::string& p) { fs::remove(p); }},
    {"cmos-bank1.bin", "truncated", [](const std::string& p) { Truncate(p, 100); }},
    {"cmos-bank1.bin", "129 bytes", [](const std::string& p) { Truncate(p, 129); }},
    {"flash-ffb19000.bin", "truncated", [](const std::string& p) { Truncate(p, 4095); }},
    {"flash-ffec3000.bin", "0 bytes", [](const std::string& p) { Truncate(p, 0); }},
    {"flash-ff800000.bin", "truncated", [](const std::string& p) { Truncate(p, 4000); }},
    {"flash-ff800000.bin", "missing", [](const std::string& p) { fs::remove(p); }},
    {"variables.json", "not valid JSON", [](const std::string& p) { Truncate(p, fs::file_size(p) / 2); }},
    {"variables.json", "not a variable store", [](const std::string& p) { std::ofstream(p) << "{\"a\": 1}"; }},
    {"variables.json", "not a variable store", [](const std::string& p) { std::ofstream(p) << "{\"format\": 1}"; }},
    {"variables.json", "attributes",
     [](const std::string& p) {
       std::ofstream(p) << R"({"format": "platsmm-variables-1", "variables": [{"name": "Setup",
                              "guid": "A04A27F4-DF00-4D42-B552-39511302113D", "attributes": "7", "data": "0x00"}]})";
     }},
    {"variables.json", "name",
     [](const std::string& p) {
       std::ofstream(p) << R"({"format": "platsmm-variables-1", "variables": [{"name": 5,
                              "guid": "A04A27F4-DF00-4D42-B552-39511302113D", "attributes": 7, "data": "0x00"}]})";
     }},
    {"variables.json", "guid",
     [](const std::string& p) {
       std::ofstream(p) << R"({"format": "platsmm-variables-1", "variables": [{"name": "Setup", "guid": "x",
                              "attributes": 7, "data": "0x00"}]})";
     }},
    {"variables.json", "data",
     [](const std::string& p) {
       std::ofstream(p) << R"({"format": "platsmm-variables-1", "variables": [{"name": "Setup",
                              "guid": "A04A27F4-DF00-4D42-B552-39511302113D", "attributes": 7, "data": "0x0"}]})";
     }},
    {"flash-ffb18000.bin", "not a regular file",
     [](const std::string& p) {
       fs::remove(p);
       fs::create_directory(p);
     }},
    // Whole and well formed, but not what was saved: the manifest's checksum tells.
    {"cmos-bank1.bin", "damaged", [](const std::string& p) { FlipByte(p, 0x40); }},
    {"flash-ffb19000.bin", "damaged", [](const std::string& p) { FlipByte(p, 0xFFF); }},
    {"flash-ff800000.bin", "damaged", [](const std::string& p) { FlipByte(p, 0x10); }},
    {"variables.json", "damaged",
     [](const std::string& p) { std::ofstream(p) << R"({"format": "platsmm-variables-1", "variables": []})"; }},
    {"manifest.json", "missing", [](const std::string& p) { fs::remove(p); }},
    {"manifest.json", "not a state manifest", [](const std::string& p) { Truncate(p, 10); }},
    {"manifest.json", "sequence 7",
     [](const std::string& p) {
       std::string text = ReadAll(p);
       text.replace(text.find("\"sequence\": 1"), 13, "\"sequence\": 7");
       std::ofstream(p) << text;
     }},
    {"manifest.json", "power_ons is not a count",
     [](const std::string& p) {
       std::string text = ReadAll(p);
       text.replace(text.find("\"power_ons\": 5"), 14, "\"power_ons\": -5");
       std::ofstream(p) << text;
     }},
};

TEST_F(StateDirTest, DamagedDirectoryIsRefusedNamingTheFile) {
  for (const Damage& d : kDamages) {
    fs::remove_all(dir_);
    SaveChanged();
    std::string path = gen(1) + "/" + d.file;
    d.apply(path);
    sim::PersistentState s;
    s.cmos[0][0] = 0x77;
    std::string error;
    EXPECT_EQ(sim::LoadStateDir(dir_, &s, &error), sim::StateLoad::Refused) << d.file << " " << d.what;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(d.what), std::string::npos) << error;
    EXPECT_EQ(s.cmos[0][0], 0x77) << "a refused load hands nothing back";
  }
}

// A manifest of an earlier version has no power-on count: it loads, not counted.
TEST_F(StateDirTest, ManifestWithoutACountLoadsUncounted) {
  SaveChanged();
  std::string path = gen(1) + "/manifest.json";
  std::string text = ReadAll(path);
  size_t at = text.find("\"power_ons\": 5,");
  ASSERT_NE(at, std::string::npos) << text;
  text.erase(at, std::strlen("\"power_ons\": 5,"));
  std::ofstream(path, std::ios::trunc) << text;
  sim::PersistentState loaded;
  std::string error;
  ASSERT_EQ(sim::LoadStateDir(dir_, &loaded, &error), sim::StateLoad::Loaded) << error;
  EXPECT_EQ(loaded.power_ons, 0u);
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

// Each save is a new generation; the one before stays as the fallback,
// older ones go.
TEST_F(StateDirTest, SavesAreGenerationsAndTheOneBeforeIsKept) {
  sim::PersistentState s = SaveChanged();
  std::string error;
  for (uint8_t v : {0xB1, 0xB2}) {
    s.cmos[1][0x40] = v;
    ASSERT_TRUE(sim::SaveStateDir(dir_, s, &error)) << error;
  }
  EXPECT_FALSE(fs::exists(gen(1)));
  EXPECT_TRUE(fs::is_directory(gen(2)));
  EXPECT_TRUE(fs::is_directory(gen(3)));
  sim::PersistentState loaded;
  std::string note;
  ASSERT_EQ(sim::LoadStateDir(dir_, &loaded, &error, &note), sim::StateLoad::Loaded) << error;
  EXPECT_EQ(loaded.cmos[1][0x40], 0xB2);
  EXPECT_EQ(note, "") << "the newest was taken as is";
}

// A damaged or unfinished newer generation is passed over for the newest
// complete one, and the note says which and why.
TEST_F(StateDirTest, LoadFallsBackToTheNewestCompleteGenerationAndSaysSo) {
  const struct {
    const char* name;
    void (*spoil)(const std::string& gen2, const std::string& dir);
    const char* said;  // in the note, after the path
  } cases[] = {
      {"newest damaged", [](const std::string& g, const std::string&) { FlipByte(g + "/cmos-bank1.bin", 0x40); },
       "/cmos-bank1.bin: 128 bytes with crc32"},
      {"newest truncated", [](const std::string& g, const std::string&) { Truncate(g + "/variables.json", 3); },
       "/variables.json: not valid JSON"},
      {"save killed before the switch",
       [](const std::string& g, const std::string& dir) {
         fs::rename(g, dir + "/.gen-00000002.partial");
         fs::remove(dir + "/.gen-00000002.partial/manifest.json");
       },
       "/.gen-00000002.partial: an unfinished save, ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    sim::PersistentState s = SaveChanged();
    s.cmos[1][0x40] = 0xB1;
    s.cmos[0][0x10] = 0xB1;
    std::string error;
    ASSERT_TRUE(sim::SaveStateDir(dir_, s, &error)) << error;
    c.spoil(gen(2), dir_);
    sim::PersistentState loaded;
    std::string note;
    ASSERT_EQ(sim::LoadStateDir(dir_, &loaded, &error, &note), sim::StateLoad::Loaded) << error;
    EXPECT_EQ(loaded.cmos[1][0x40], 0xAA) << "not the whole first generation";
    EXPECT_EQ(loaded.cmos[0][0x10], 0x00) << "not the whole first generation";
    EXPECT_NE(note.find("fell back to generation 1"), std::string::npos) << note;
    EXPECT_NE(note.find(c.said), std::string::npos) << note;

    // The next save goes past both; the fallback note is gone.
    s.cmos[1][0x40] = 0xB3;
    ASSERT_TRUE(sim::SaveStateDir(dir_, s, &error)) << error;
    EXPECT_TRUE(fs::is_directory(gen(3)));
    EXPECT_FALSE(fs::exists(dir_ + "/.gen-00000002.partial"));
    ASSERT_EQ(sim::LoadStateDir(dir_, &loaded, &error, &note), sim::StateLoad::Loaded) << error;
    EXPECT_EQ(loaded.cmos[1][0x40], 0xB3);
    EXPECT_EQ(note, "");
  }
}

TEST_F(StateDirTest, NoCompleteGenerationIsRefused) {
  sim::PersistentState s = SaveChanged();
  std::string error;
  ASSERT_TRUE(sim::SaveStateDir(dir_, s, &error)) << error;
  FlipByte(gen(1) + "/cmos-bank0.bin", 0);
  Truncate(gen(2) + "/cmos-bank1.bin", 5);
  sim::PersistentState loaded;
  EXPECT_EQ(sim::LoadStateDir(dir_, &loaded, &error), sim::StateLoad::Refused);
  EXPECT_NE(error.find("no complete generation"), std::string::npos) << error;
  EXPECT_NE(error.find(gen(2) + "/cmos-bank1.bin"), std::string::npos) << error;
}

// A directory of the earlier single-generation layout loads as before and
// becomes a generation at the next save.
TEST_F(StateDirTest, OldLayoutLoadsAndBecomesAGeneration) {
  sim::PersistentState s = SaveChanged();
  for (const std::string& n : sim::StateFileNames()) fs::rename(gen(1) + "/" + n, dir_ + "/" + n);
  fs::remove_all(gen(1));
  sim::PersistentState loaded;
  std::string error, note;
  ASSERT_EQ(sim::LoadStateDir(dir_, &loaded, &error, &note), sim::StateLoad::Loaded) << error;
  EXPECT_EQ(loaded.cmos, s.cmos);
  s.flash.erase(kOtherBlock);  // the old layout kept only the parameter blocks and the default option byte's
  EXPECT_EQ(loaded.flash, s.flash);
  EXPECT_NE(note.find("single-generation layout"), std::string::npos) << note;

  ASSERT_TRUE(sim::SaveStateDir(dir_, loaded, &error)) << error;
  for (const std::string& n : sim::StateFileNames()) EXPECT_FALSE(fs::exists(dir_ + "/" + n)) << n;
  ASSERT_EQ(sim::LoadStateDir(dir_, &loaded, &error, &note), sim::StateLoad::Loaded) << error;
  EXPECT_EQ(loaded.cmos, s.cmos);
  EXPECT_EQ(note, "");

  // Damaged or partial, it is refused as before.
  fs::remove_all(dir_);
  SaveChanged();
  for (const std::string& n : sim::StateFileNames()) fs::rename(gen(1) + "/" + n, dir_ + "/" + n);
  fs::remove_all(gen(1));
  fs::remove(dir_ + "/variables.json");
  EXPECT_EQ(sim::LoadStateDir(dir_, &loaded, &error), sim::StateLoad::Refused);
  EXPECT_NE(error.find(dir_ + "/variables.json: missing"), std::string::npos) << error;
}

TEST_F(StateDirTest, PathThatIsAFileIsRefused) {
  std::ofstream(dir_) << "x";
  sim::PersistentState s;
  std::string error;
  EXPECT_EQ(sim::LoadStateDir(dir_, &s, &error), sim::StateLoad::Refused);
  EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
}

}  // namespace

namespace {

// The tools' extra files are part of a generation: they load back, are
// private to the user, are checked like the state's own (a damaged one
// makes the load fall back to the generation before), and a save without
// them drops them. A name that could be a state file or hide is refused.
TEST_F(StateDirTest, ExtraFilesAreKeptAndCheckedWithTheirGeneration) {
  sim::PersistentState s = SaveChanged();
  s.extra["running.json"] = "{\"steps\": []}\n";
  std::string error;
  ASSERT_TRUE(sim::SaveStateDir(dir_, s, &error)) << error;
  struct stat st;
  ASSERT_EQ(::stat((gen(2) + "/running.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  sim::PersistentState loaded;
  std::string note;
  ASSERT_EQ(sim::LoadStateDir(dir_, &loaded, &error, &note), sim::StateLoad::Loaded) << error;
  EXPECT_EQ(loaded.extra, s.extra);
  EXPECT_EQ(note, "");

  // One byte changed: the generation is damaged, the one before is taken.
  { std::ofstream(gen(2) + "/running.json", std::ios::trunc) << "{\"steps\": [1]}\n"; }
  ASSERT_EQ(sim::LoadStateDir(dir_, &loaded, &error, &note), sim::StateLoad::Loaded) << error;
  EXPECT_TRUE(loaded.extra.empty());
  EXPECT_NE(note.find("fell back to generation 1"), std::string::npos) << note;

  for (const char* bad :
       {"cmos-bank0.bin", "flash-ff800000.bin", "manifest.json", ".hidden", "../up", "Upper.json", ""}) {
    sim::PersistentState t = s;
    t.extra = {{bad, "x"}};
    EXPECT_FALSE(sim::SaveStateDir(dir_, t, &error)) << bad;
  }
  s.extra.clear();
  ASSERT_TRUE(sim::SaveStateDir(dir_, s, &error)) << error;
  ASSERT_EQ(sim::LoadStateDir(dir_, &loaded, &error), sim::StateLoad::Loaded) << error;
  EXPECT_TRUE(loaded.extra.empty());
}

}  // namespace
