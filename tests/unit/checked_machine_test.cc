// Every check of the machine's check set on a fault planted for it, as each
// of its consumers reports it: the fuzz machine (to its finding sink), the
// sweep (in its findings) and the scenario session of `platsmm run
// --checked` (an ERR of the line that ran the call, naming the file, the
// line and the check), each on both engines. The fault is made as the
// driver's, through the machine's driver-side entry points, from inside one
// of its calls: a hook on the driver's first read of a mailbox byte runs it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cli/scenario/script.h"
#include "cli/scenario/session.h"
#include "fuzz/fuzz_machine.h"
#include "protocol/caller_protocol.h"
#include "sim/devices/legacy_regs.h"
#include "sim/firmware_memory.h"
#include "sim/fw/acpi_tables.h"
#include "sim/fw/fw_core.h"
#include "sim/fw/fw_ops.h"
#include "sim/machine_layout.h"
#include "sweep/sweep_machine.h"

namespace {

using namespace proto;

// Memory a planted boot-services call hands the firmware core.
class PlantMemory final : public sim::FwMemory {
 public:
  static constexpr uint64_t kBase = 0x1000;
  uint8_t* Bytes(uint64_t address, uint64_t size, const char*) override {
    return address >= kBase && address - kBase + size <= sizeof bytes_ ? bytes_ + (address - kBase) : nullptr;
  }
  uint64_t Reach(uint64_t address, uint64_t max) override {
    return address >= kBase && address - kBase < sizeof bytes_
               ? std::min<uint64_t>(max, kBase + sizeof bytes_ - address)
               : 0;
  }

 private:
  uint8_t bytes_[64] = {};
};

struct Fault {
  const char* name;
  const char* check;                          // the check that names it; null: nothing is found
  const char* text;                           // a part of the finding
  uint8_t call;                               // the mailbox call it is planted in
  uint32_t trigger;                           // the mailbox byte whose first read by the driver plants it
  std::function<void(sim::Machine&)> before;  // the outside world, before the call
  std::function<void(sim::Machine&)> plant;
};

void ServiceCall(sim::Machine& m) { m.ExternalMemWrite(m.mailbox_base() + kServiceCommand, 0x37, 1); }

void TaggedCommand(sim::Machine& m) {
  m.ExternalMemWrite(m.mailbox_base() + kCommand, kCmdVersionText, 1);
  m.ExternalMemWrite(m.mailbox_base() + kCallerTag, kRestrictedTag, 4);
  m.ExternalMemWrite(m.mailbox_base() + kGateStatus, 0, 4);
}

const Fault kFaults[] = {
    {"NoFault", nullptr, "", kCallService, kServiceCommand, ServiceCall, [](sim::Machine&) {}},
    {"StrayWrite", "addresses", "(mailbox M[243]) lies outside every documented region", kCallService, kServiceCommand,
     ServiceCall, [](sim::Machine& m) { m.DriverMemWrite(m.mailbox_base() + 243, 0, 1); }},
    {"SmramRead", "addresses", "read of 1 bytes at 0x2000000 touches the SMRR range", kCallService, kServiceCommand,
     ServiceCall, [](sim::Machine& m) { (void)m.DriverMemRead(sim::kSmramBase, 1); }},
    {"UnmappedRead", "addresses", "read of 8 bytes at 0x123450000 where nothing is mapped", kCallService,
     kServiceCommand, ServiceCall, [](sim::Machine& m) { (void)m.DriverMemRead(0x123450000ULL, 8); }},
    {"ChangeNoAccessShows", "canaries", "at 0x7f002200 (acpi-nvs +0x2200) changed to", kCallService, kServiceCommand,
     ServiceCall, [](sim::Machine& m) { *m.memory().RamPointer(sim::kOsLevelBase + 0x200, 1) ^= 0xFF; }},
    {"Refetch", "double-fetch", "(SetupData[603]) read again", kCallService, kServiceCommand, ServiceCall,
     [](sim::Machine& m) {
       (void)m.DriverMemRead(m.setup_base() + kSetupAcpiRsdp, 1);
       (void)m.DriverMemRead(m.setup_base() + kSetupAcpiRsdp, 1);
     }},
    {"GateBypass", "password-gate", "a tagged call of command 0x18 was not refused", kCallCommand, kCallerTag,
     TaggedCommand, [](sim::Machine& m) { m.DriverMemWrite(m.mailbox_base() + 816, 0, 1); }},
    {"WaitPastItsBound", "wait-bounds", "the pointing-device attempts went past", kCallService, kServiceCommand,
     ServiceCall,
     [](sim::Machine& m) {
       for (int i = 0; i < 4 * 0x10000 + 1; ++i) (void)m.DriverIoRead(sim::kKbcCommandPort, 1);
     }},
    // Flash work past one block rewrite is no known wait: 25 erases through
    // the service, 1.125 s, leave more than the 1 s residency bound beside
    // the one rewrite's 56 ms.
    {"FlashPastOneRewrite", "wait-bounds", "s in SMM, 0.056 s of it in the known long waits", kCallService,
     kServiceCommand, ServiceCall,
     [](sim::Machine& m) {
       for (int i = 0; i < 25; ++i) (void)m.FlashErase(sim::kFlashParameterBlockA, sim::kFlashBlockSize);
     }},
    {"FlashBehindTheService", "flash-service",
     "flash byte 0xffb18000 changed from 0xff to 0x12 outside the flash service", kCallService, kServiceCommand,
     ServiceCall, [](sim::Machine& m) { m.dev().flash.Program(sim::kFlashParameterBlockA, {0x12}); }},
    {"AcpiTableEdited", "acpi-checksums", "(DSDT) checksummed before and does not now", kCallService, kServiceCommand,
     ServiceCall,
     [](sim::Machine& m) {
       uint64_t at = sim::kDefaultAcpiLayout.dsdt + 0x40;
       m.DriverMemWrite(at, m.ExternalMemRead(at, 1) ^ 0xFF, 1);
     }},
    {"StaleCmosSum", "cmos-checksums", "a CMOS option checksum that was valid is stale", kCallService, kServiceCommand,
     ServiceCall,
     [](sim::Machine& m) {
       m.DriverIoWrite(0x72, 0x01, 1);
       m.DriverIoWrite(0x73, m.DriverIoRead(0x73, 1) ^ 0x01, 1);
     }},
    {"BootServicesAfterExit", "boot-services", "boot services SetMem called after exit boot services", kCallService,
     kServiceCommand,
     [](sim::Machine& m) {
       ServiceCall(m);
       m.ExitBootServices();
     },
     [](sim::Machine& m) {
       PlantMemory memory;
       sim::FirmwareCore core(m, memory);
       uint64_t args[8] = {PlantMemory::kBase, 8, 0x5A};
       (void)core.Call(sim::FwOp::BsSetMem, args);
     }},
};

// What a consumer of the checks shows of one call.
class Consumer {
 public:
  virtual ~Consumer() = default;
  virtual sim::Machine& m() = 0;
  // Runs the call and answers what the consumer reported of it.
  virtual std::string Call(uint8_t code) = 0;
};

class FuzzConsumer : public Consumer {
 public:
  explicit FuzzConsumer(const std::string& engine)
      : f_(engine == "image" ? fuzz::EngineKind::Image : fuzz::EngineKind::Native) {
    f_.set_finding_sink([this](const std::string& what) { found_ += what + "\n"; });
    f_.Reset();
  }
  sim::Machine& m() override { return f_.m(); }
  std::string Call(uint8_t code) override {
    f_.Call(code);
    return found_;
  }

 private:
  fuzz::FuzzMachine f_;
  std::string found_;
};

class SweepConsumer : public Consumer {
 public:
  explicit SweepConsumer(const std::string& engine) : sm_(engine) { sm_.Boot(); }
  sim::Machine& m() override { return sm_.m(); }
  std::string Call(uint8_t code) override {
    sm_.Call(code);
    std::string all;
    for (const auto& f : sm_.findings()) all += f.what + "\n";
    return all;
  }

 private:
  sweep::SweepMachine sm_;
};

// The session `platsmm run --checked` runs a script in: the call is line 7
// of planted.smm, and what is printed is what the consumer shows.
class ScriptConsumer : public Consumer {
 public:
  explicit ScriptConsumer(const std::string& engine) {
    out_ = open_memstream(&text_, &size_);
    cli::SessionOptions o;
    o.engine = engine;
    o.checked = true;
    o.out = out_;
    std::string error;
    session_ = cli::Session::Create(sim::DefaultMachineConfig(), o, &error);
    EXPECT_NE(session_, nullptr) << error;
    Line("boot", 1);
    Line("smi 0xe3", 2);
  }
  ~ScriptConsumer() override {
    session_.reset();
    std::fclose(out_);
    std::free(text_);
  }
  sim::Machine& m() override { return session_->machine(); }
  std::string Call(uint8_t code) override {
    Line(fmt::format("call {}", code), 7);
    std::fflush(out_);
    return std::string(text_, size_);
  }

 private:
  void Line(const std::string& line, size_t number) {
    cli::Answer a;
    cli::RunLine(line, cli::Location{"planted.smm", number}, *session_, &a);
  }
  FILE* out_ = nullptr;
  char* text_ = nullptr;
  size_t size_ = 0;
  std::unique_ptr<cli::Session> session_;
};

std::unique_ptr<Consumer> Make(const std::string& consumer, const std::string& engine) {
  if (consumer == "fuzz") return std::make_unique<FuzzConsumer>(engine);
  if (consumer == "sweep") return std::make_unique<SweepConsumer>(engine);
  return std::make_unique<ScriptConsumer>(engine);
}

const char* const kChecks[] = {"addresses",     "canaries",       "double-fetch",   "password-gate", "wait-bounds",
                               "flash-service", "acpi-checksums", "cmos-checksums", "boot-services", "engine"};

using Param = std::tuple<Fault, const char*, const char*>;  // fault, consumer, engine

class CheckedMachineTest : public ::testing::TestWithParam<Param> {};

TEST_P(CheckedMachineTest, TheCheckForTheFaultNamesItAndNoOtherDoes) {
  const auto& [fault, consumer, engine] = GetParam();
  std::unique_ptr<Consumer> c = Make(consumer, engine);
  sim::Machine& m = c->m();
  fault.before(m);
  uint64_t trigger = m.mailbox_base() + fault.trigger;
  auto plant = fault.plant;
  int id = m.hooks().Add({sim::AccessKind::MemRead, trigger, trigger, sim::HookTime::After, 1,
                          [&m, plant](const sim::DriverAccess&) { plant(m); }});
  std::string shown = c->Call(fault.call);
  m.hooks().Remove(id);
  for (const char* check : kChecks) {
    bool named = shown.find(fmt::format("check {}: ", check)) != std::string::npos;
    EXPECT_EQ(named, fault.check != nullptr && std::string(check) == fault.check) << check << "\n" << shown;
  }
  if (fault.check == nullptr) return;
  EXPECT_NE(shown.find(fault.text), std::string::npos) << shown;
  if (std::string(consumer) == "script") {
    EXPECT_NE(shown.find(fmt::format("ERR planted.smm:7: check {}: ", fault.check)), std::string::npos) << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Checks, CheckedMachineTest,
                         ::testing::Combine(::testing::ValuesIn(kFaults), ::testing::Values("fuzz", "sweep", "script"),
                                            ::testing::Values("native", "image")),
                         [](const ::testing::TestParamInfo<Param>& i) {
                           return fmt::format("{}_{}_{}", std::get<0>(i.param).name, std::get<1>(i.param),
                                              std::get<2>(i.param));
                         });

}  // namespace
