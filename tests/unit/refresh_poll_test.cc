// The refresh-toggle polls of RefreshDelay (port 0x61, bit 4): a run of
// reads before the toggle's next flip, or of a stuck toggle, is accounted
// at once. What the machine shows after the register table's battery read
// (the modeled time, the port 0x61 reads, the accesses, the EC bytes and
// the call's answer) is the same as read by read: with a trace sink
// watching every access, and on the image engine without the link map,
// where the image's own loop reads one port at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/knobs.h"
#include "unit/booted_machine.h"
#include "unit/read_by_read.h"

namespace {

constexpr uint16_t kSystemControl = 0x61;

struct RefreshCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> knobs;
};

const RefreshCase kRefreshCases[] = {
    {"ToggleRunning", {}},
    // Each RefreshDelay(10) then waits out all of its 10 x 67 polls.
    {"ToggleStuck", {{"sysctl.toggle-stuck", "on"}}},
};

struct Seen {
  uint64_t call_ns, toggle_reads, accesses;
  size_t ec_bytes;
  uint8_t result;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << "call " << s.call_ns << " ns, " << s.toggle_reads << " port 0x61 reads, " << s.accesses << " accesses, "
           << s.ec_bytes << " EC bytes, result 0x" << std::hex << +s.result;
}

Seen BatteryRead(const std::string& engine, const RefreshCase& c, bool traced) {
  BootedMachine b(engine);
  b.set_mbox(33, {0x00});
  EXPECT_EQ(b.Call(1), 0);
  for (const auto& [key, value] : c.knobs) EXPECT_EQ(sim::SetKnob(b.m, key, value), "") << key;
  b.set_mbox(135, {0x01});  // the register table's battery sub-operation
  b.set_mbox(160, {0x11});
  // Half a toggle period off an edge, not on one.
  b.m.clock().Advance(7'001);
  uint64_t traced_events = 0;
  if (traced) b.m.SetTraceSink([&](const sim::TraceEvent&) { ++traced_events; });
  b.m.ClearLogs();
  size_t ec_before = b.m.dev().ec.log.size();
  uint8_t result = b.Call(1);
  const sim::SmiRecord& call = b.m.smi_records().back();
  Seen s{call.end_ns - call.start_ns, b.m.CountOf(sim::AccessKind::IoRead, kSystemControl), call.accesses,
         b.m.dev().ec.log.size() - ec_before, result};
  if (traced) {
    EXPECT_EQ(traced_events, s.accesses);
  }
  EXPECT_GT(s.toggle_reads, 0u);
  return s;
}

class RefreshPolls : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(RefreshPolls, ReadAsOneRunOrReadByReadTheMachineShowsTheSame) {
  ExpectTheSameReadByRead(
      [this](const std::string& engine, bool traced) { return BatteryRead(engine, GetParam(), traced); });
}

INSTANTIATE_TEST_SUITE_P(Refresh, RefreshPolls, ::testing::ValuesIn(kRefreshCases),
                         [](const ::testing::TestParamInfo<RefreshCase>& i) { return std::string(i.param.name); });

}  // namespace
