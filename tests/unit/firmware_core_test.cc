// The firmware core's argument rules, which both engines reach through
// their marshalling rows alone: null pointers, SMM CPU I/O widths and
// counts, and the pool heaps. The arguments live in a small memory of the
// test's own, as an engine's world would give them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/guids.h"
#include "platform/smm_services.h"
#include "sim/fw/fw_core.h"
#include "unit/machine_fixture.h"

namespace {

using sim::FwOp;

// Addresses [kBase, kBase + size) are usable; anything else is a fault.
class TestMemory final : public sim::FwMemory {
 public:
  static constexpr uint64_t kBase = 0x70000000;
  TestMemory() : bytes_(0x1000) {}
  uint8_t* Bytes(uint64_t address, uint64_t size, const char* what) override {
    if (address >= kBase && address - kBase <= bytes_.size() && size <= bytes_.size() - (address - kBase))
      return bytes_.data() + (address - kBase);
    faults.push_back(what);
    return nullptr;
  }
  uint64_t Reach(uint64_t address, uint64_t max) override {
    return address >= kBase && address - kBase < bytes_.size() ? std::min(max, bytes_.size() - (address - kBase)) : 0;
  }
  std::vector<std::string> faults;

 private:
  std::vector<uint8_t> bytes_;
};

class FirmwareCoreTest : public MachineTest {
 protected:
  FirmwareCoreTest() : core(m, memory), boot_heap(sim::kBootHeapSize), smm_heap(sim::kSmmHeapSize) {
    core.AttachHeap(sim::Heap::Boot, boot_heap.data(), 0x40000000);
    core.AttachHeap(sim::Heap::Smm, smm_heap.data(), 0x50000000);
    // A variable name, the Setup GUID and a size word, for the calls that read them.
    uint16_t name[] = {'S', 'e', 't', 'u', 'p', 0};
    std::memcpy(memory.Bytes(kName, sizeof name, ""), name, sizeof name);
    std::memcpy(memory.Bytes(kGuid, sizeof(EFI_GUID), ""), &guids::kSetupVariable, sizeof(EFI_GUID));
    uint64_t four = 4;
    std::memcpy(memory.Bytes(kSize, 8, ""), &four, 8);
  }

  static constexpr uint64_t kName = TestMemory::kBase, kGuid = kName + 0x40, kSize = kName + 0x60,
                            kBuffer = kName + 0x100;

  EFI_STATUS Call(FwOp op, std::vector<uint64_t> args) {
    args.resize(8);
    return core.Call(op, args.data());
  }

  TestMemory memory;
  sim::FirmwareCore core;
  std::vector<uint8_t> boot_heap, smm_heap;
};

TEST_F(FirmwareCoreTest, NullPointerArgumentsAreInvalidParameters) {
  struct Case {
    const char* name;
    FwOp op;
    std::vector<uint64_t> args;
  };
  const Case cases[] = {
      {"GetVariable name", FwOp::VarGetVariable, {0, kGuid, 0, kSize, kBuffer}},
      {"GetVariable vendor", FwOp::VarGetVariable, {kName, 0, 0, kSize, kBuffer}},
      {"GetVariable size", FwOp::VarGetVariable, {kName, kGuid, 0, 0, kBuffer}},
      {"SetVariable name", FwOp::VarSetVariable, {0, kGuid, 7, 4, kBuffer}},
      {"SetVariable vendor", FwOp::VarSetVariable, {kName, 0, 7, 4, kBuffer}},
      {"SetVariable data of 4 bytes", FwOp::VarSetVariable, {kName, kGuid, 7, 4, 0}},
      {"flash Write size", FwOp::FlashWrite, {0, 0xFFB18000, 0, kBuffer}},
      {"flash Write buffer", FwOp::FlashWrite, {0, 0xFFB18000, kSize, 0}},
      {"flash Erase size", FwOp::FlashErase, {0, 0xFFB18000, 0}},
      {"dispatch Register handler", FwOp::SwRegister, {0, 0, kBuffer, 0}},
      {"dispatch Register context", FwOp::SwRegister, {0, 0x1234, 0, 0}},
      {"thunk VideoInt registers", FwOp::ThunkVideoInt, {0, 0}},
      {"mailbox-call RegisterCallback", FwOp::MbRegisterCallback, {0}},
      {"Io.Write buffer", FwOp::SmstIoWrite, {0, SMM_IO_UINT8, 0x80, 1, 0}},
      {"Io.Read buffer", FwOp::SmstIoRead, {0, SMM_IO_UINT8, 0x80, 1, 0}},
  };
  auto setup_before = m.variables().Find(u"Setup", guids::kSetupVariable)->data;
  for (const Case& c : cases) {
    size_t calls = m.service_calls().size();
    EXPECT_EQ(Call(c.op, c.args), EFI_INVALID_PARAMETER) << c.name;
    EXPECT_EQ(m.service_calls().size(), calls) << c.name << ": an invalid call is not a service call";
    EXPECT_TRUE(memory.faults.empty()) << c.name << ": nothing is read behind a refused argument";
  }
  EXPECT_EQ(m.variables().Find(u"Setup", guids::kSetupVariable)->data, setup_before);
  EXPECT_TRUE(m.sw_smi_handlers().empty());
  EXPECT_FALSE(m.mailbox_callback().has_value());
  EXPECT_TRUE(m.thunk_log().empty());
  EXPECT_EQ(m.CountOf(sim::AccessKind::IoWrite, 0x80) + m.CountOf(sim::AccessKind::IoRead, 0x80), 0u);

  // Without data, SetVariable needs no buffer: it deletes.
  EXPECT_EQ(Call(FwOp::VarSetVariable, {kName, kGuid, 7, 0, 0}), EFI_SUCCESS);
  EXPECT_EQ(m.variables().Find(u"Setup", guids::kSetupVariable), nullptr);
}

TEST_F(FirmwareCoreTest, SmmIoTakesOneTwoAndFourByteWidthsOnly) {
  struct Case {
    const char* name;
    uint64_t width, count;
    EFI_STATUS want;
    uint64_t writes;  // to port 0x80
  };
  const Case cases[] = {
      {"8 bits once", SMM_IO_UINT8, 1, EFI_SUCCESS, 1},
      {"16 bits twice", SMM_IO_UINT16, 2, EFI_SUCCESS, 2},
      {"32 bits once", SMM_IO_UINT32, 1, EFI_SUCCESS, 1},
      {"no transfer", SMM_IO_UINT8, 0, EFI_SUCCESS, 0},
      {"64 bits", SMM_IO_UINT64, 1, EFI_INVALID_PARAMETER, 0},
      {"unknown width", 7, 1, EFI_INVALID_PARAMETER, 0},
      {"width code in the upper half only", 0x100000000ULL | SMM_IO_UINT8, 1, EFI_SUCCESS, 1},
      {"count whose buffer wraps", SMM_IO_UINT32, 1ULL << 62, EFI_INVALID_PARAMETER, 0},
      {"count beyond the buffer", SMM_IO_UINT8, 0x10000, sim::kEfiAborted, 0},
  };
  for (const Case& c : cases) {
    uint64_t before = m.CountOf(sim::AccessKind::IoWrite, 0x80);
    memory.faults.clear();
    EXPECT_EQ(Call(FwOp::SmstIoWrite, {0, c.width, 0x80, c.count, kBuffer}), c.want) << c.name;
    EXPECT_EQ(m.CountOf(sim::AccessKind::IoWrite, 0x80) - before, c.writes) << c.name;
    EXPECT_EQ(memory.faults.size(), c.want == sim::kEfiAborted ? 1u : 0u) << c.name;
  }
}

TEST_F(FirmwareCoreTest, PoolHeapsRefuseWhatTheyCannotHoldAndTakeBackEitherHeapsBlocks) {
  const uint64_t out = kBuffer;
  auto allocated = [&] {
    uint64_t p;
    std::memcpy(&p, memory.Bytes(out, 8, ""), 8);
    return p;
  };
  EXPECT_EQ(Call(FwOp::BsAllocatePool, {4, sim::kBootHeapSize + 1, out}), EFI_OUT_OF_RESOURCES);
  ASSERT_FALSE(m.service_calls().empty());
  EXPECT_EQ(m.service_calls().back().service, "boot-services");
  EXPECT_EQ(m.service_calls().back().detail, std::to_string(sim::kBootHeapSize + 1) + " bytes");
  EXPECT_EQ(m.service_calls().back().status, EFI_OUT_OF_RESOURCES);

  // The whole boot heap in one block; once the SMM system table's FreePool
  // has taken it back, it can be had again.
  ASSERT_EQ(Call(FwOp::BsAllocatePool, {4, sim::kBootHeapSize, out}), EFI_SUCCESS);
  uint64_t block = allocated();
  EXPECT_EQ(block, 0x40000000u);
  EXPECT_EQ(Call(FwOp::BsAllocatePool, {4, 1, out}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Call(FwOp::SmstFreePool, {block}), EFI_SUCCESS);
  ASSERT_EQ(Call(FwOp::BsAllocatePool, {4, 16, out}), EFI_SUCCESS);
  EXPECT_EQ(allocated(), block);

  // SMM pool blocks come from the SMM heap, zeroed, and are taken back by
  // boot services' FreePool too.
  smm_heap[0] = 0xAA;
  ASSERT_EQ(Call(FwOp::SmstAllocatePool, {6, 8, out}), EFI_SUCCESS);
  EXPECT_EQ(allocated(), 0x50000000u);
  EXPECT_EQ(smm_heap[0], 0);
  ASSERT_EQ(Call(FwOp::SmstAllocatePool, {6, 8, out}), EFI_SUCCESS);
  EXPECT_EQ(allocated(), 0x50000010u);
  EXPECT_EQ(Call(FwOp::BsFreePool, {0x50000000}), EFI_SUCCESS);
  ASSERT_EQ(Call(FwOp::SmstAllocatePool, {6, 16, out}), EFI_SUCCESS);
  EXPECT_EQ(allocated(), 0x50000000u);
}

// After the exit-boot-services event, a call through the boot-services
// table is not performed: it answers EFI_UNSUPPORTED and is reported by
// name, on whichever engine made it. The SMM system table's are not
// boot services and keep working; a boot makes boot services valid again.
TEST_F(FirmwareCoreTest, BootServicesCalledAfterTheirExitAreReportedByName) {
  struct Case {
    const char* name;
    FwOp op;
    std::vector<uint64_t> args;
  };
  const Case cases[] = {
      {"AllocatePool", FwOp::BsAllocatePool, {4, 16, kBuffer}},
      {"FreePool", FwOp::BsFreePool, {0x40000000}},
      {"HandleProtocol", FwOp::BsHandleProtocol, {0, kGuid, kBuffer}},
      {"LocateProtocol", FwOp::BsLocateProtocol, {kGuid, 0, kBuffer}},
      {"CopyMem", FwOp::BsCopyMem, {kBuffer, kName, 4}},
      {"SetMem", FwOp::BsSetMem, {kBuffer, 4, 0xAA}},
  };
  EXPECT_EQ(Call(FwOp::BsSetMem, {kBuffer, 8, 0x5A}), EFI_SUCCESS);
  EXPECT_EQ(m.TakeFirmwareFinding(), "");
  m.ExitBootServices();
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.op, c.args), EFI_UNSUPPORTED) << c.name;
    EXPECT_EQ(m.TakeFirmwareFinding(), fmt::format("boot services {} called after exit boot services", c.name));
    EXPECT_EQ(m.service_calls().back().detail, "after exit boot services") << c.name;
  }
  EXPECT_EQ(memory.Bytes(kBuffer, 1, "")[0], 0x5A) << "SetMem and CopyMem did not run";
  EXPECT_TRUE(core.heap(sim::Heap::Boot).live().empty()) << "AllocatePool did not run";
  EXPECT_EQ(Call(FwOp::SmstAllocatePool, {6, 8, kBuffer}), EFI_SUCCESS);
  EXPECT_EQ(m.TakeFirmwareFinding(), "");
  m.Boot();
  EXPECT_FALSE(m.boot_services_exited());
}

}  // namespace
