// The image engine runs PlatSmm.efi itself: every access it makes and every
// service it calls must be what the native engine shows for the same
// machine and the same requests; a fault inside the image stops the call
// with a message naming the address and the access.
#include "emu/image_engine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "emu/fault_report.h"
#include "emu/guest_memory.h"
#include "emu/processor_pool.h"
#include "sim/machine.h"
#include "sim/native/native_engine.h"

namespace {

using sim::Machine;
using sim::ServiceId;
using sim::ServiceMode;

// EFI_ABORTED, spelled out as the error bit plus code 21; the boot report must carry it when a
// fault cuts the entry point short.
constexpr EFI_STATUS kAborted = kEfiErrorBit | 21;

// A path that cannot be opened gives an empty vector, with no error raised here.
std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// ADD_FAILURE marks the test as failed but does not leave the function, because the fatal ASSERT
// macros cannot be used where a value is returned. An engine is therefore built even after a
// refused parse.
std::unique_ptr<emu::ImageEngine> Engine(std::vector<uint8_t> bytes) {
  emu::PeImage img;
  std::string error;
  if (!emu::ParsePeImage(std::move(bytes), &img, &error)) ADD_FAILURE() << error;
  return std::make_unique<emu::ImageEngine>(std::move(img));
}

// Everything observable of one run: accesses in order (with the interrupt
// flag as the machine sees it at each), service calls, the boot report,
// the registrations and what the driver left in memory.
struct Observed {
  std::vector<std::string> accesses;
  std::vector<std::string> services;
  std::vector<std::string> answers;
  std::string boot;
  std::string fault;
};

using Script = std::function<void(Machine&, Observed&)>;

Observed RunOn(sim::Engine& engine, const std::function<void(sim::MachineConfig&)>& configure, const Script& script) {
  sim::MachineConfig config = sim::DefaultMachineConfig();
  if (configure) configure(config);
  Machine m(std::move(config));
  m.SetEngine(&engine);
  Observed o;
  m.SetTraceSink([&](const sim::TraceEvent& e) {
    o.accesses.push_back(fmt::format("{} {} {}:0x{:x}=0x{:x} {} if {}", e.context, sim::AccessKindName(e.kind), e.size,
                                     e.address, e.value, e.time_ns, m.interrupts_enabled()));
  });
  sim::BootReport r = m.Boot();
  o.boot = fmt::format("outer 0x{:x} inner {} 0x{:x} path {} null {} handlers {} callback {}", r.outer_status,
                       r.inner_ran, r.inner_status, r.registered_path.size(), r.registered_path_null,
                       m.sw_smi_handlers().size(), m.mailbox_callback().has_value());
  if (script) script(m, o);
  for (const sim::ServiceCall& c : m.service_calls())
    o.services.push_back(fmt::format("{} {} {} 0x{:x}", c.service, c.operation, c.detail, c.status));
  for (const sim::MailboxConfigure& c : m.mailbox_configures())
    o.answers.push_back(fmt::format("configure {:x} {:x} {:x} {:x} {:x} {:x}", c.smi_port, c.reserved, c.block_address,
                                    c.block_size, c.arg5, c.mailbox));
  auto mb = m.ReadBytes(m.mailbox_base(), 1024);
  o.answers.push_back(fmt::format("mailbox {:02x}", fmt::join(mb, "")));
  o.answers.push_back(fmt::format("ecram {:02x}", fmt::join(m.dev().ec.ram, "")));
  o.fault = engine.TakeFault();
  return o;
}

void Smi(Machine& m, uint8_t sub) {
  m.ExternalIoWrite(sim::kApmStatusPort, sub, 1);
  m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
}

// Either function may be null: RunOn then keeps the default configuration, or stops after the
// boot.
struct ParityCase {
  const char* name;
  std::function<void(sim::MachineConfig&)> configure;
  Script script;
};

class ImageEngineTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> driver = ReadFile(PLATSMM_EFI_PATH);

  // File offset of the image byte at rva, where a test plants its code; 0
  // when the image cannot be parsed or rva lies in no section's file data.
  size_t FileOffsetOf(uint64_t rva) const {
    emu::PeImage img;
    std::string error;
    if (!emu::ParsePeImage(driver, &img, &error)) return 0;
    for (const emu::PeSection& s : img.sections)
      if (rva >= s.rva && rva < s.rva + s.raw_size) return s.raw_offset + (rva - s.rva);
    return 0;
  }

  // The image address of a function the link map names; 0 when the map
  // cannot be read or does not name it.
  uint64_t FunctionRva(const char* name) const {
    emu::LinkMap map;
    std::string error;
    uint64_t rva = 0;
    return map.Load(emu::LinkMapPath(PLATSMM_EFI_PATH), &error) && map.Find(name, &rva) ? rva : 0;
  }

  // File offset of the image's entry point; 0 as above.
  size_t EntryFileOffset() const {
    emu::PeImage img;
    std::string error;
    return emu::ParsePeImage(driver, &img, &error) ? FileOffsetOf(img.entry_rva) : 0;
  }
};

// The short summaries are compared first with EXPECT, so that a mismatch reports all of them. The
// access lists need ASSERT: equal lengths make the indexing below valid, and the first differing
// access ends the loop, since one divergence usually shifts what follows. ASSERT returns from this
// function only, so the caller's remaining cases still run.
void ExpectSame(const Observed& native, const Observed& image, const char* name) {
  EXPECT_EQ(image.fault, "") << name;
  EXPECT_EQ(native.boot, image.boot) << name;
  EXPECT_EQ(native.services, image.services) << name;
  EXPECT_EQ(native.answers, image.answers) << name;
  ASSERT_EQ(native.accesses.size(), image.accesses.size()) << name;
  for (size_t i = 0; i < native.accesses.size(); ++i)
    ASSERT_EQ(native.accesses[i], image.accesses[i]) << name << ": access " << i;
}

TEST_F(ImageEngineTest, SameAccessesAndServicesAsNative) {
  auto absent = [](ServiceId id) {
    return [id](sim::MachineConfig& c) { c.services[static_cast<int>(id)] = ServiceMode::Absent; };
  };
  auto failing = [](ServiceId id) {
    return [id](sim::MachineConfig& c) { c.services[static_cast<int>(id)] = ServiceMode::Failing; };
  };
  const ParityCase cases[] = {
      {"default boot", nullptr, nullptr},
      {"no runtime locator", absent(ServiceId::RuntimeLocator), nullptr},
      {"no SMM base", absent(ServiceId::SmmBase), nullptr},
      {"failing SMM base", failing(ServiceId::SmmBase), nullptr},
      {"no flash service", absent(ServiceId::Flash), nullptr},
      {"failing software-SMI dispatch", failing(ServiceId::SwDispatch), nullptr},
      {"no device path", [](sim::MachineConfig& c) { c.device_path.clear(); }, nullptr},
      {"EC bit already set", [](sim::MachineConfig& c) { c.devices.ec.ram[0x41] = 0x01; }, nullptr},
      {"mailbox default kept",
       [](sim::MachineConfig& c) {
         c.memory.push_back({c.mailbox_base + 798, {0x54}});
       },
       nullptr},
      {"every sub-function", nullptr,
       [](Machine& m, Observed&) {
         for (uint8_t sub : {0xC0, 0xC4, 0xE4, 0xFC, 0xFD, 0xFE, 0x00, 0xE3}) Smi(m, sub);
       }},
      {"mailbox calls", nullptr,
       [](Machine& m, Observed& o) {
         Smi(m, 0xE3);
         for (uint8_t code : {0x02, 0x82, 0x01, 0x00, 0x03, 0x7F}) {
           auto r = m.MailboxCall(code);
           o.answers.push_back(r ? fmt::format("call {:x} -> {:x}", code, *r) : "no callback");
         }
       }},
  };
  for (const ParityCase& c : cases) {
    sim::NativeEngine native;
    auto image = Engine(driver);
    Observed n = RunOn(native, c.configure, c.script);
    Observed i = RunOn(*image, c.configure, c.script);
    ExpectSame(n, i, c.name);
  }
}

TEST_F(ImageEngineTest, EntryReportsMissingLocatorAsNotFound) {
  auto image = Engine(driver);
  Observed o = RunOn(
      *image,
      [](sim::MachineConfig& c) { c.services[static_cast<int>(ServiceId::RuntimeLocator)] = ServiceMode::Absent; },
      nullptr);
  EXPECT_EQ(o.boot.rfind(fmt::format("outer 0x{:x} ", EFI_NOT_FOUND), 0), 0u) << o.boot;
}

TEST_F(ImageEngineTest, CountsInstructionsPerCall) {
  auto image = Engine(driver);
  image->set_count_instructions(true);
  RunOn(*image, nullptr, [](Machine& m, Observed&) { Smi(m, 0xE3); });
  std::vector<std::string> labels;
  for (const emu::CallStat& s : image->call_stats()) {
    labels.push_back(s.label);
    EXPECT_GT(s.instructions, 10u) << s.label;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"boot smm", "boot", "smi 0xe3"}));
  EXPECT_NE(image->boot_copy_base(), image->smram_copy_base());
}

TEST_F(ImageEngineTest, RelocatedTableOfFunctionsRuns) {
  auto probe = Engine(ReadFile(RELOC_PROBE_PATH));
  Observed o = RunOn(*probe, nullptr, nullptr);
  EXPECT_EQ(o.fault, "");
  EXPECT_EQ(o.boot.rfind("outer 0x2b ", 0), 0u) << o.boot;  // 43: every call went through the relocated table
}

struct FaultCase {
  const char* name;
  std::vector<uint8_t> code;  // placed at the entry point
  const char* message;
  int at = 0;  // where the message places the fault, from the entry; -1: outside the image
};

TEST_F(ImageEngineTest, FaultsStopTheCallWithAMessage) {
  emu::PeImage img;
  std::string error;
  ASSERT_TRUE(emu::ParsePeImage(driver, &img, &error)) << error;
  const size_t entry_file = EntryFileOffset();
  ASSERT_NE(entry_file, 0u);
  const FaultCase cases[] = {
      {"endless loop", {0xEB, 0xFE}, "runaway: ran past the instruction budget of 100000 instructions"},
      {"invalid instruction", {0x0F, 0x0B}, "invalid instruction at"},
      {"read past the physical space",
       {0x48, 0xA1, 0, 0, 0, 0, 3, 0, 0, 0},
       "read from unmapped memory: 8 bytes at 0x300000000 (outside all memory)"},
      {"write to code", {0x88, 0x05, 0, 0, 0, 0}, "write to read-only memory: 1 bytes at"},
      {"halt", {0xF4}, "processor halted at"},
      {"endless recursion", {0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, "guard page below the boot stack: stack overflow"},
      {"breakpoint", {0xCC}, "exception 3 (#BP breakpoint)", 1},
      {"jump outside memory", {0x48, 0xB8, 0, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xE0}, "0x300000000", -1},
      {"firmware memory between the areas",
       {0x48, 0xB8, 0, 0x50, 0xF9, 0x03, 0, 0, 0, 0, 0x8A, 0x00},
       "read from unmapped memory: 1 bytes at 0x3f95000 (firmware memory, unmapped)",
       10},
      {"the boot-time part between its areas",
       {0x48, 0xB8, 0, 0, 0x0D, 0, 2, 0, 0, 0, 0x8A, 0x00},
       "read from unmapped memory: 1 bytes at 0x2000d0000 (firmware memory, unmapped)",
       10},
      // push rbx; push rsi; mov rax, 3 << 32; mov [rax], ax; hlt (which ends the block: the
      // driver's own bytes after it are no candidates)
      {"write past the physical space after pushes",
       {0x53, 0x56, 0x48, 0xB8, 0, 0, 0, 0, 3, 0, 0, 0, 0x66, 0x89, 0x00, 0xF4},
       "write to unmapped memory: 2 bytes at 0x300000000 (outside all memory), by the instruction at",
       12},
  };
  for (const FaultCase& c : cases) {
    std::vector<uint8_t> bytes = driver;
    std::memcpy(bytes.data() + entry_file, c.code.data(), c.code.size());
    auto image = Engine(bytes);
    image->set_instruction_budget(100000);
    Observed o = RunOn(*image, nullptr, nullptr);
    EXPECT_EQ(o.boot.rfind(fmt::format("outer 0x{:x} ", kAborted), 0), 0u) << c.name << ": " << o.boot;
    EXPECT_EQ(o.fault.rfind("image fault in boot: ", 0), 0u) << c.name << ": " << o.fault;
    EXPECT_NE(o.fault.find(c.message), std::string::npos) << c.name << ": " << o.fault;
    if (c.at >= 0) {
      std::string where = fmt::format("(boot-time copy +0x{:x})", img.entry_rva + c.at);
      EXPECT_NE(o.fault.find(where), std::string::npos) << c.name << ": " << o.fault;
    }
  }
}

TEST(LinkMap, UndecoratedNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"?Stall@hw@@YAX_K@Z", "hw::Stall"},
      {"?DriverStateReset@@YAXXZ", "DriverStateReset"},
      {"?DumpCmos@?A0x8511919C@diag@@YAXEE@Z", "diag::DumpCmos"},  // the anonymous namespace left out
      {"?kSubFunctions@?A0x8702ED0B@core@@3QBUSubFunction@?A0x8702ED0B@1@B", "core::kSubFunctions"},
      {"PlatSmmEntry", "PlatSmmEntry"},
      {"??0Foo@@QEAA@XZ", "??0Foo@@QEAA@XZ"},
      {"??$Bar@H@@YAXXZ", "??$Bar@H@@YAXXZ"},
      {"?Broken", "?Broken"},
  };
  for (const auto& [decorated, plain] : cases) EXPECT_EQ(emu::Undecorate(decorated), plain) << decorated;
}

// The map lld-link writes beside the image names the entry point and the
// bytes after it, and nothing outside the code.
TEST(LinkMap, NamesTheImagesFunctions) {
  emu::LinkMap map;
  std::string error;
  ASSERT_TRUE(map.Load(emu::LinkMapPath(PLATSMM_EFI_PATH), &error)) << error;
  emu::PeImage img;
  ASSERT_TRUE(emu::ReadPeFile(PLATSMM_EFI_PATH, &img, &error)) << error;
  EXPECT_EQ(map.FunctionAt(img.entry_rva), "PlatSmmEntry");
  EXPECT_EQ(map.FunctionAt(img.entry_rva + 5), "PlatSmmEntry+0x5");
  EXPECT_EQ(map.FunctionAt(0), "");
  EXPECT_EQ(map.FunctionAt(img.size_of_image), "");
  uint64_t rva = 0;
  ASSERT_TRUE(map.Find("core::TurboControl", &rva));  // a table's entry: never inlined away
  EXPECT_EQ(map.FunctionAt(rva + 0x10), "core::TurboControl+0x10");
  EXPECT_FALSE(map.Find("NoSuchFunction", &rva));
  EXPECT_FALSE(map.Load("/nonexistent/PlatSmm.map", &error));
}

// Read-only data linked into the code's section after it: the functions at
// the end of the code keep their names, and the data is no function.
TEST(LinkMap, CodeWithDataMergedAfterIt) {
  const std::string path = ::testing::TempDir() + "merged.map";
  std::ofstream(path) << R"( Sample

 Preferred load address is 0000000180000000

 Start         Length     Name                   Class
 0001:00000000 00000200H .text                   CODE
 0001:00000200 00000100H .rdata                  CODE
 0002:00000000 00000010H .data                   DATA

  Address         Publics by Value              Rva+Base               Lib:Object

 0001:00000000       Entry                      0000000180001000     a.obj
 0001:000001f0       ?Last@hw@@YAXXZ            00000001800011f0     a.obj
 0001:00000240       ?kTable@hw@@3QBEB          0000000180001240     a.obj
 0002:00000004       ?gState@@3HA               0000000180002004     a.obj
)";
  emu::LinkMap map;
  std::string error;
  ASSERT_TRUE(map.Load(path, &error)) << error;
  const std::pair<uint64_t, const char*> cases[] = {
      {0x1000, "Entry"}, {0x1010, "Entry+0x10"}, {0x11f0, "hw::Last"}, {0x11ff, "hw::Last+0xf"},
      {0x1200, ""},      {0x1240, ""},           {0x2004, ""},         {0xfff, ""},
  };
  for (const auto& [rva, name] : cases) EXPECT_EQ(map.FunctionAt(rva), name) << std::hex << rva;
  uint64_t rva = 0;
  EXPECT_FALSE(map.Find("hw::kTable", &rva));
}

// A fault planted in a driver function the SMI runs: the message names the
// function and offset from the link map and shows the instruction.
TEST_F(ImageEngineTest, FaultsNameTheFunctionAndShowTheInstruction) {
  std::string error;
  const uint64_t rva = FunctionRva("core::TurboControl");
  ASSERT_NE(rva, 0u);
  const size_t file = FileOffsetOf(rva);
  ASSERT_NE(file, 0u);
  // The boot-time copy's entry point, which the boot ran.
  const uint64_t boot_entry = sim::kOutsideMemoryBase + emu::area::kBootImage.offset + FunctionRva("PlatSmmEntry");
  std::vector<uint8_t> jump_to_boot_entry = {0x48, 0xB8};  // mov rax, boot_entry; jmp rax
  for (int i = 0; i < 8; ++i) jump_to_boot_entry.push_back(static_cast<uint8_t>(boot_entry >> (8 * i)));
  jump_to_boot_entry.insert(jump_to_boot_entry.end(), {0xFF, 0xE0});
  const std::string boot_entry_fetch =
      fmt::format("instruction fetch from unmapped memory: 1 bytes at 0x{:x} (outside all memory)", boot_entry);
  const struct {
    const char* name;
    std::vector<uint8_t> code;
    std::string message;
    bool in_function = true;  // the message places the fault in core::TurboControl
  } cases[] = {
      {"breakpoint", {0xCC}, "in core::TurboControl+0x1, executing 'int3'"},
      {"invalid instruction", {0x0F, 0x0B}, "in core::TurboControl, executing 'ud2'"},
      {"read past the physical space",
       {0xA0, 0, 0, 0, 0, 3, 0, 0, 0},
       "in core::TurboControl, executing 'movabs al, byte ptr [0x300000000]'"},
      // A handler reaches nothing of the boot-time part: it faults there as
      // past the physical space, the boot services table and pool unread.
      {"read of the boot-time part",
       {0xA0, 0, 0, 0, 0, 2, 0, 0, 0},
       "read from unmapped memory: 1 bytes at 0x200000000 (outside all memory), by the instruction at"},
      {"write into the boot pool",
       {0xA2, 0, 0, 0x40, 0, 2, 0, 0, 0},
       "write to unmapped memory: 1 bytes at 0x200400000 (outside all memory), by the instruction at"},
      {"jump to the boot-time copy's entry", jump_to_boot_entry, boot_entry_fetch, false},
      {"write to code",
       {0x88, 0x05, 0xF0, 0xFF, 0xFF, 0xFF},
       "in core::TurboControl, executing 'mov byte ptr [rip - 0x10], al'"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = driver;
    std::memcpy(bytes.data() + file, c.code.data(), c.code.size());
    auto image = Engine(bytes);
    ASSERT_TRUE(image->LoadLinkMap(emu::LinkMapPath(PLATSMM_EFI_PATH), &error)) << error;
    Observed o = RunOn(*image, nullptr, [&](Machine& m, Observed&) { Smi(m, 0xFC); });
    ASSERT_EQ(image->boot_part_base(), sim::kOutsideMemoryBase) << c.name << ": the planted addresses";
    EXPECT_EQ(o.fault.rfind("image fault in smi 0xfc: ", 0), 0u) << c.name << ": " << o.fault;
    if (c.in_function) {
      EXPECT_NE(o.fault.find(fmt::format("(SMRAM copy +0x{:x})", rva + (c.code[0] == 0xCC ? 1 : 0))), std::string::npos)
          << c.name << ": " << o.fault;
    }
    EXPECT_NE(o.fault.find(c.message), std::string::npos) << c.name << ": " << o.fault;
  }
}

// A service's stop serves only a call of a service the firmware provides:
// a call of a member it does not provide, a jump into the stops page
// between two stops and one to a stop never handed out each stop the call
// with a message, at boot (where the run loop serves) and in SMM (where the
// stop's hook does). A handler does not reach the boot services table at
// all: its read of the member faults.
TEST_F(ImageEngineTest, ServiceStopsServeOnlyCallsOfProvidedServices) {
  const uint64_t rva = FunctionRva("core::TurboControl");
  ASSERT_NE(rva, 0u);
  const size_t smi_file = FileOffsetOf(rva);
  ASSERT_NE(smi_file, 0u);
  const size_t entry_file = EntryFileOffset();
  ASSERT_NE(entry_file, 0u);

  auto mov_rax = [](uint64_t v) {
    std::vector<uint8_t> code = {0x48, 0xB8};
    for (int i = 0; i < 8; ++i) code.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return code;
  };
  auto then = [](std::vector<uint8_t> code, std::initializer_list<uint8_t> more) {
    code.insert(code.end(), more);
    return code;
  };
  const uint64_t stops = sim::kDefaultSmmPartBase + emu::area::kStops.offset;  // the default machine's
  // The boot services table is the first the firmware places in its
  // boot-time table area; RaiseTPL (offset 0x18) is not provided.
  const uint64_t boot_services = sim::kOutsideMemoryBase + emu::area::kBootTables.offset;
  const std::string unprovided = "call of boot services member at offset 0x18, which the firmware does not provide";
  const std::string member_unmapped = fmt::format(
      "read from unmapped memory: 8 bytes at 0x{:x} (outside all memory), by the instruction at", boot_services + 0x18);
  const struct {
    const char* name;
    std::vector<uint8_t> code;
    std::string message;
    std::string smm_message = "";  // when it differs
  } cases[] = {
      {"call of a member not provided", then(mov_rax(boot_services), {0xFF, 0x50, 0x18}), unprovided,
       member_unmapped},                                                  // call [rax+0x18]
      {"jump between two stops", then(mov_rax(stops + 3), {0xFF, 0xE0}),  // jmp rax
       fmt::format("jump into the service stops at 0x{:x} (service stops +0x3)", stops + 3)},
      {"jump to a stop never handed out", then(mov_rax(stops + 0xFF8), {0xFF, 0xE0}),
       fmt::format("jump into the service stops at 0x{:x} (service stops +0xff8)", stops + 0xFF8)},
  };
  for (const auto& c : cases) {
    for (bool in_smm : {false, true}) {
      std::vector<uint8_t> bytes = driver;
      std::memcpy(bytes.data() + (in_smm ? smi_file : entry_file), c.code.data(), c.code.size());
      auto image = Engine(bytes);
      Observed o = RunOn(*image, nullptr, [&](Machine& m, Observed&) {
        if (in_smm) Smi(m, 0xFC);
      });
      const std::string label = fmt::format("{}, {}", c.name, in_smm ? "smm" : "boot");
      ASSERT_EQ(image->smm_part_base(), sim::kDefaultSmmPartBase) << label << ": the planted addresses";
      ASSERT_EQ(image->boot_part_base(), sim::kOutsideMemoryBase) << label << ": the planted addresses";
      if (in_smm && !c.smm_message.empty()) {
        EXPECT_EQ(o.fault.rfind("image fault in smi 0xfc: " + c.smm_message, 0), 0u) << label << ": " << o.fault;
        continue;
      }
      EXPECT_EQ(o.fault, fmt::format("image fault in {}: {}", in_smm ? "smi 0xfc" : "boot", c.message)) << label;
    }
  }
}

// cli and sti change the processor's interrupt flag; the machine sees it at
// every access it traces and once the call has returned.
TEST_F(ImageEngineTest, MachineSeesTheInterruptFlag) {
  const size_t entry_file = EntryFileOffset();
  ASSERT_NE(entry_file, 0u);
  // cli; out 0x80, al; sti; out 0x80, al; cli; ret
  const uint8_t code[] = {0xFA, 0xE6, 0x80, 0xFB, 0xE6, 0x80, 0xFA, 0xC3};
  std::vector<uint8_t> bytes = driver;
  std::memcpy(bytes.data() + entry_file, code, sizeof code);
  auto image = Engine(bytes);
  Machine m(sim::DefaultMachineConfig());
  m.SetEngine(image.get());
  std::vector<bool> seen;
  m.SetTraceSink([&](const sim::TraceEvent&) { seen.push_back(m.interrupts_enabled()); });
  m.Boot();
  EXPECT_EQ(image->TakeFault(), "");
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  EXPECT_FALSE(m.interrupts_enabled());
}

// Memory reads and writes of the image are the machine's accesses one for
// one, with their width, also where one is unaligned or crosses a page of
// the emulated processor (which performs those in parts).
TEST_F(ImageEngineTest, EachReadAndWriteIsOneMachineAccess) {
  const size_t entry_file = EntryFileOffset();
  ASSERT_NE(entry_file, 0u);
  struct AccessCase {
    uint64_t address;
    std::vector<uint8_t> insn;  // mov between [rcx] and rax / eax / ax / al
    unsigned size;
    bool write;
  };
  const AccessCase cases[] = {
      {0x7F000FFE, {0x48, 0x8B, 0x01}, 8, false}, {0x7F000FFD, {0x8B, 0x01}, 4, false},
      {0x7F000FFF, {0x66, 0x8B, 0x01}, 2, false}, {0x7F000101, {0x48, 0x8B, 0x01}, 8, false},
      {0x7F000100, {0x8A, 0x01}, 1, false},       {0x7F000FFF, {0x66, 0x89, 0x01}, 2, true},
      {0x7F000103, {0x66, 0x89, 0x01}, 2, true},  {0x7F000FFD, {0x89, 0x01}, 4, true},
      {0x7F000101, {0x48, 0x89, 0x01}, 8, true},  {0x7F000100, {0x88, 0x01}, 1, true},
  };
  constexpr uint64_t kValue = 0x8877665544332211ULL;
  for (const AccessCase& c : cases) {
    std::vector<uint8_t> code = {0x31, 0xC0, 0x48, 0xB9};  // xor eax, eax; mov rcx, imm64
    for (int i = 0; i < 8; ++i) code.push_back(static_cast<uint8_t>(c.address >> (8 * i)));
    if (c.write) {
      code.insert(code.end(), {0x48, 0xB8});  // mov rax, imm64
      for (int i = 0; i < 8; ++i) code.push_back(static_cast<uint8_t>(kValue >> (8 * i)));
    }
    code.insert(code.end(), c.insn.begin(), c.insn.end());
    code.push_back(0xC3);  // ret
    std::vector<uint8_t> bytes = driver;
    std::memcpy(bytes.data() + entry_file, code.data(), code.size());
    auto image = Engine(bytes);
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.memory.push_back({c.address, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}});
    Machine m(std::move(config));
    m.SetEngine(image.get());
    std::vector<std::string> accesses;
    m.SetTraceSink([&](const sim::TraceEvent& e) {
      if (e.kind == sim::AccessKind::MemRead) accesses.push_back(fmt::format("read 0x{:x}/{}", e.address, e.size));
      if (e.kind == sim::AccessKind::MemWrite)
        accesses.push_back(fmt::format("write 0x{:x}/{}=0x{:x}", e.address, e.size, e.value));
    });
    sim::BootReport r = m.Boot();
    EXPECT_EQ(image->TakeFault(), "");
    uint64_t want = kValue & (c.size == 8 ? ~0ULL : (1ULL << (8 * c.size)) - 1);
    std::string access = c.write ? fmt::format("write 0x{:x}/{}=0x{:x}", c.address, c.size, want)
                                 : fmt::format("read 0x{:x}/{}", c.address, c.size);
    EXPECT_EQ(accesses, std::vector<std::string>{access}) << std::hex << c.address;
    if (!c.write) {
      EXPECT_EQ(r.outer_status, want) << std::hex << c.address;
    }
  }
}

// Physical addresses the machine gives nothing (page 0, above 4 GB, holes
// below it) and RAM: a write and a read of the same address from the image
// reach the machine as the two accesses the native engine forwards for
// them, and the read answers what the machine answers the native engine.
// Nothing of the emulator's own memory shows through any of them.
TEST_F(ImageEngineTest, PhysicalAccessesOutsideFirmwareMemoryGoToTheMachine) {
  const size_t entry_file = EntryFileOffset();
  ASSERT_NE(entry_file, 0u);
  struct {
    const char* name;
    uint64_t address;
  } cases[] = {
      {"page 0, first byte", 0x0},
      {"page 0", 0x10},
      {"page 0, last quadword", 0xFF8},
      {"below the firmware's memory in SMRAM", 0x03F7FFF8},
      {"just past the firmware's memory", 0x04000000},
      {"unmapped below 4 GB", 0x20000000},
      {"4 GB", 0x100000000},
      {"above 4 GB", 0x100000FF8},
      {"the firmware's memory offset by 4 GB", 0x103F80000},
      {"last quadword below 8 GB", 0x1FFFFFFF8},
      {"scratch RAM", 0x10000000},
  };
  constexpr uint64_t kValue = 0x1122334455667788ULL;
  for (const auto& c : cases) {
    std::vector<uint8_t> code = {0x48, 0xB9};  // mov rcx, address
    for (int i = 0; i < 8; ++i) code.push_back(static_cast<uint8_t>(c.address >> (8 * i)));
    code.insert(code.end(), {0x48, 0xBA});  // mov rdx, value
    for (int i = 0; i < 8; ++i) code.push_back(static_cast<uint8_t>(kValue >> (8 * i)));
    code.insert(code.end(), {0x48, 0x89, 0x11, 0x48, 0x8B, 0x01, 0xC3});  // mov [rcx], rdx; mov rax, [rcx]; ret
    std::vector<uint8_t> bytes = driver;
    std::memcpy(bytes.data() + entry_file, code.data(), code.size());
    auto image = Engine(bytes);
    Machine m(sim::DefaultMachineConfig());
    m.SetEngine(image.get());
    std::vector<std::string> accesses;
    m.SetTraceSink([&](const sim::TraceEvent& e) {
      if (e.kind == sim::AccessKind::MemRead) accesses.push_back(fmt::format("read 0x{:x}/{}", e.address, e.size));
      if (e.kind == sim::AccessKind::MemWrite)
        accesses.push_back(fmt::format("write 0x{:x}/{}=0x{:x}", e.address, e.size, e.value));
    });
    sim::BootReport r = m.Boot();
    EXPECT_EQ(image->TakeFault(), "") << c.name;
    EXPECT_EQ(accesses, (std::vector<std::string>{fmt::format("write 0x{:x}/8=0x{:x}", c.address, kValue),
                                                  fmt::format("read 0x{:x}/8", c.address)}))
        << c.name;
    Machine native(sim::DefaultMachineConfig());
    native.DriverMemWrite(c.address, kValue, 8);
    EXPECT_EQ(r.outer_status, native.DriverMemRead(c.address, 8)) << c.name;
  }
}

// Engines opened one after another in a process hand their processor on.
// What an earlier engine's scripts left must not reach the next: a reused
// processor answers as a fresh one, access for access and instruction for
// instruction. A processor that faulted, and one whose copies followed
// another link map, are not handed on.
TEST_F(ImageEngineTest, ProcessorTakenOverRunsAsAFreshOne) {
  const std::string path = PLATSMM_EFI_PATH, map = emu::LinkMapPath(path);
  // Leaves a staged key-store record, a locked password gate, used pools and
  // deep stacks behind.
  Script leave = [](Machine& m, Observed&) {
    Smi(m, 0xE3);
    for (const auto& [offset, value] :
         std::vector<std::pair<unsigned, uint8_t>>{{33, 0x3B}, {175, 0x03}, {176, 0x5A}, {32, 0x17}, {34, 0x01}})
      m.ExternalMemWrite(m.mailbox_base() + offset, value, 1);
    for (uint8_t code : {0x01, 0x02, 0x82, 0x04}) m.MailboxCall(code);
    for (uint8_t sub : {0xFE, 0xFD, 0xC0}) Smi(m, sub);
  };
  Script probe = [](Machine& m, Observed& o) {
    Smi(m, 0xE3);
    m.ExternalMemWrite(m.mailbox_base() + 33, 0x3B, 1);
    m.ExternalMemWrite(m.mailbox_base() + 175, 0x03, 1);
    for (uint8_t code : {0x01, 0x81, 0x02, 0x82, 0x03}) {
      auto r = m.MailboxCall(code);
      o.answers.push_back(r ? fmt::format("call {:x} -> {:x}", code, *r) : "no callback");
    }
    for (uint8_t sub : {0xFE, 0xE4, 0xC0}) Smi(m, sub);
  };
  auto instructions = [](const emu::ImageEngine& e) {
    std::vector<std::string> out;
    for (const emu::CallStat& s : e.call_stats()) out.push_back(fmt::format("{} {}", s.label, s.instructions));
    return out;
  };
  std::string error;
  auto fresh = Engine(driver);
  ASSERT_TRUE(fresh->LoadLinkMap(map, &error)) << error;
  fresh->set_count_instructions(true);
  Observed expected = RunOn(*fresh, nullptr, probe);
  fresh.reset();  // its processor waits in the pool, with every other one
  for (int round = 0; round < 3; ++round) {
    {
      auto earlier = emu::ImageEngine::Open(path, &error);
      ASSERT_TRUE(earlier) << error;
      RunOn(*earlier, nullptr, leave);
    }
    auto reused = emu::ImageEngine::Open(path, &error);
    ASSERT_TRUE(reused) << error;
    EXPECT_TRUE(reused->took_over_processor()) << "round " << round;
    reused->set_count_instructions(true);
    Observed o = RunOn(*reused, nullptr, probe);
    ExpectSame(expected, o, fmt::format("round {}", round).c_str());
    EXPECT_EQ(instructions(*reused),
              [&] {
                auto e = Engine(driver);
                EXPECT_TRUE(e->LoadLinkMap(map, &error));
                e->set_count_instructions(true);
                RunOn(*e, nullptr, probe);
                return instructions(*e);
              }())
        << "round " << round;
  }

  // Without its map the image polls in its own code: a processor whose
  // copies were hooked by the map's names is not kept for it.
  auto unmapped = emu::ImageEngine::Open(path, &error);
  ASSERT_TRUE(unmapped) << error;
  EXPECT_FALSE(unmapped->LoadLinkMap("", &error));
  EXPECT_FALSE(unmapped->took_over_processor());
  unmapped->set_count_instructions(true);
  Observed without_map = RunOn(*unmapped, nullptr, probe);
  auto fresh_unmapped = Engine(driver);
  fresh_unmapped->set_count_instructions(true);
  ExpectSame(RunOn(*fresh_unmapped, nullptr, probe), without_map, "without the map");
  EXPECT_EQ(instructions(*unmapped), instructions(*fresh_unmapped));

  // A call that faulted leaves its processor to be closed. The pool first
  // holds as many processors of this image as it keeps (an engine that never
  // booted has none to hand on).
  {
    std::vector<std::unique_ptr<emu::ImageEngine>> engines;
    for (size_t i = 0; i < emu::kIdleProcessorsKept; ++i) {
      engines.push_back(emu::ImageEngine::Open(path, &error));
      RunOn(*engines.back(), nullptr, nullptr);
    }
  }
  for (bool faults : {false, true}) {
    {
      auto earlier = emu::ImageEngine::Open(path, &error);
      ASSERT_TRUE(earlier) << error;
      if (faults) earlier->set_instruction_budget(1);
      Observed o = RunOn(*earlier, nullptr, nullptr);
      EXPECT_EQ(o.fault.empty(), !faults) << o.fault;
    }
    std::vector<std::unique_ptr<emu::ImageEngine>> engines;
    for (size_t i = 0; i <= emu::kIdleProcessorsKept; ++i) {
      engines.push_back(emu::ImageEngine::Open(path, &error));
      RunOn(*engines.back(), nullptr, nullptr);
    }
    size_t taken = 0;
    for (const auto& e : engines) taken += e->took_over_processor();
    EXPECT_EQ(taken, faults ? emu::kIdleProcessorsKept - 1 : emu::kIdleProcessorsKept) << "faults " << faults;
  }
}

TEST_F(ImageEngineTest, HandlerOutsideTheImageFaultsAndTheNextSmiRuns) {
  auto image = Engine(driver);
  RunOn(*image, nullptr, [&](Machine& m, Observed&) {
    image->RunSwSmiHandler(m, {0x40, 0xBE});
    std::string fault = image->TakeFault();
    EXPECT_NE(fault.find("instruction fetch from non-executable memory: 1 bytes at 0x40 (physical, unmapped)"),
              std::string::npos)
        << fault;
    uint64_t before = m.CountOf(sim::AccessKind::IoRead, 0xB3);
    Smi(m, 0xE4);
    EXPECT_EQ(image->TakeFault(), "");
    EXPECT_EQ(m.CountOf(sim::AccessKind::IoRead, 0xB3), before + 1);
  });
}

}  // namespace
