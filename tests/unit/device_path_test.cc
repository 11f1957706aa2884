// Device path size and join, including paths that never end properly.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "startup/device_path.h"
#include "state/driver_state.h"
#include "unit/machine_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An empty vector stands for the null path, since a real path has at least an end node. The
// pointer borrows the vector's bytes, so the vector must outlive every use of it.
const EFI_DEVICE_PATH_PROTOCOL* Path(const Bytes& b) {
  return b.empty() ? nullptr : reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(b.data());
}

// Builds one node whose length field holds exactly the given value, stored low byte first, even
// when that value is below the 4-byte header. Node(0x01, 0x01, 0) is the four bytes 01 01 00 00,
// which lets the tests describe malformed nodes without writing outside the buffer.
Bytes Node(uint8_t type, uint8_t subtype, uint16_t length, uint8_t fill = 0xA0) {
  Bytes n(length < 4 ? 4 : length, fill);
  n[0] = type;
  n[1] = subtype;
  n[2] = static_cast<uint8_t>(length);
  n[3] = static_cast<uint8_t>(length >> 8);
  return n;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};

TEST(DevicePathSize, WalksToTheEndOfTheEntirePath) {
  const struct {
    const char* name;
    Bytes path;
    uint64_t size;
  } cases[] = {
      {"null", {}, 0},
      {"end node only", kEnd, 4},
      {"one node", Cat({Node(0x01, 0x01, 6), kEnd}), 10},
      {"end type with bit 7 set", Cat({Node(0x02, 0x01, 12), {0xFF, 0xFF, 0x04, 0x00}}), 16},
      {"end of instance does not end it",
       Cat({Node(0x01, 0x01, 6), {0x7F, 0x01, 0x04, 0x00}, Node(0x03, 0x05, 8), kEnd}), 22},
      {"end node with a longer length field", Cat({Node(0x01, 0x01, 6), {0x7F, 0xFF, 0x10, 0x00}}), 10},
      {"node length 0", Cat({Node(0x01, 0x01, 0), kEnd}), 0},
      {"node length 3", Cat({Node(0x01, 0x01, 3), kEnd}), 0},
      {"later node length 1", Cat({Node(0x01, 0x01, 6), Node(0x04, 0x04, 1), kEnd}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::DevicePathSize(Path(c.path)), c.size);
  }
}

// The walk is bounded: an end node at 4092 is found, one beyond is not.
TEST(DevicePathSize, RefusesPathsWithoutAnEndWithin4096Bytes) {
  Bytes path;
  // 1023 nodes of 4 bytes fill 4092 bytes, leaving room for just the end node below the limit.
  while (path.size() < 4092) {
    Bytes n = Node(0x01, 0x01, 4);
    path.insert(path.end(), n.begin(), n.end());
  }
  Bytes at_limit = Cat({path, kEnd});
  EXPECT_EQ(core::DevicePathSize(Path(at_limit)), 4096u);
  Bytes past_limit = Cat({path, Node(0x01, 0x01, 4), kEnd});
  EXPECT_EQ(core::DevicePathSize(Path(past_limit)), 0u);
  // A long node that jumps past the limit.
  Bytes jump = Cat({Node(0x01, 0x01, 0xFFFF), kEnd});
  // The buffer really holds all 65,535 bytes and an end node after them, so the 0 comes from the
  // bound and not from a missing end.
  EXPECT_EQ(core::DevicePathSize(Path(jump)), 0u);
}

class AppendDevicePathTest : public MachineTest {
 protected:
  AppendDevicePathTest() { Boot(); }  // binds boot services

  // Counts over the whole log, boot included, so tests compare the value before and after a call.
  size_t pool_allocations() {
    size_t n = 0;
    for (const sim::ServiceCall& c : m.service_calls()) n += c.operation == "AllocatePool";
    return n;
  }
  // Boot-services calls from index `from` on, as "operation detail".
  std::vector<std::string> boot_calls_since(size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < m.service_calls().size(); ++i)
      if (m.service_calls()[i].service == "boot-services")
        out.push_back(m.service_calls()[i].operation + " " + m.service_calls()[i].detail);
    return out;
  }
  // Copies n bytes without looking at node lengths; the caller must know that the buffer holds
  // that many.
  static Bytes Read(const EFI_DEVICE_PATH_PROTOCOL* p, size_t n) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
  }
};

TEST_F(AppendDevicePathTest, JoinsWithOneEndNode) {
  Bytes first = Cat({Node(0x02, 0x01, 12, 0x11), Node(0x01, 0x01, 4, 0x22), kEnd});  // 20 bytes
  Bytes second = Cat({Node(0x04, 0x04, 6, 0x33), kEnd});                             // 10 bytes
  ASSERT_EQ(first.size(), 20u);
  ASSERT_EQ(second.size(), 10u);
  // The pool buffer, then the copies through boot services CopyMem: the
  // first path whole, then the second over the first's end node. A path of
  // no bytes (null) is not copied at all.
  const struct {
    const char* name;
    const Bytes* a;
    const Bytes* b;
    Bytes want;
    std::vector<std::string> copies;
  } cases[] = {
      {"both",
       &first,
       &second,
       Cat({Bytes(first.begin(), first.end() - 4), second}),
       {"CopyMem 20 bytes", "CopyMem 10 bytes"}},
      {"null first", nullptr, &second, second, {"CopyMem 10 bytes"}},
      {"null second", &first, nullptr, first, {"CopyMem 20 bytes"}},
      {"end-only first", &kEnd, &second, second, {"CopyMem 4 bytes", "CopyMem 10 bytes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = pool_allocations();
    size_t calls = m.service_calls().size();
    EFI_DEVICE_PATH_PROTOCOL* joined = core::AppendDevicePath(c.a ? Path(*c.a) : nullptr, c.b ? Path(*c.b) : nullptr);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(pool_allocations(), before + 1);
    std::vector<std::string> want_calls = {"AllocatePool " + std::to_string(c.want.size()) + " bytes"};
    want_calls.insert(want_calls.end(), c.copies.begin(), c.copies.end());
    EXPECT_EQ(boot_calls_since(calls), want_calls);
    EXPECT_EQ(core::DevicePathSize(joined), c.want.size());
    EXPECT_EQ(Read(joined, c.want.size()), c.want);
  }
}

TEST_F(AppendDevicePathTest, TwentyAndTenBytesMakeTwentySix) {
  Bytes first = Cat({Node(0x02, 0x01, 16), kEnd});
  Bytes second = Cat({Node(0x04, 0x04, 6), kEnd});
  EXPECT_EQ(core::DevicePathSize(core::AppendDevicePath(Path(first), Path(second))), 26u);
}

TEST_F(AppendDevicePathTest, RefusesMalformedPathsWithoutAllocating) {
  Bytes good = Cat({Node(0x04, 0x04, 6), kEnd});
  // A length of 2 makes the walk answer 0, which marks the path as malformed.
  Bytes bad = Cat({Node(0x01, 0x01, 2), kEnd});
  size_t before = pool_allocations();
  EXPECT_EQ(core::AppendDevicePath(Path(bad), Path(good)), nullptr);
  EXPECT_EQ(core::AppendDevicePath(Path(good), Path(bad)), nullptr);
  EXPECT_EQ(core::AppendDevicePath(nullptr, nullptr), nullptr);
  // The bad path is tried on either side, so an unchanged count shows that both sizes are checked
  // before the pool is touched.
  EXPECT_EQ(pool_allocations(), before);
}

// The signature and calling convention have to match the table slot this function is put into.
EFI_STATUS EFIAPI FailingAllocatePool(EFI_MEMORY_TYPE, UINTN, void** buffer) {
  *buffer = nullptr;
  return EFI_OUT_OF_RESOURCES;
}

TEST_F(AppendDevicePathTest, PoolExhaustionGivesNull) {
  EFI_BOOT_SERVICES exhausted;
  // Copying the whole table keeps the other services working, so the failed allocation is the only
  // difference from a normal join.
  std::memcpy(&exhausted, gDriver.core.bootServices, sizeof exhausted);
  exhausted.AllocatePool = FailingAllocatePool;
  EFI_BOOT_SERVICES* saved = gDriver.core.bootServices;
  gDriver.core.bootServices = &exhausted;
  Bytes good = Cat({Node(0x04, 0x04, 6), kEnd});
  EXPECT_EQ(core::AppendDevicePath(Path(good), Path(good)), nullptr);
  // The replacement table lives on this stack frame, so the saved pointer must be back before the
  // function returns. The check above is an EXPECT, which lets this line run even when it fails.
  gDriver.core.bootServices = saved;
}

}  // namespace
