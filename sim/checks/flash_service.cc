// The flash-service check: every flash byte a run changed lies in an erase
// or a write the flash service logged during the run; a change any other
// way (a write to the flash window, a device model behind the service's
// back) is found.
#include <fmt/format.h>

#include "sim/checks/acpi_places.h"
#include "sim/checks/checks.h"
#include "sim/machine_layout.h"

namespace sim::checks {

namespace {

using FlashBlocks = decltype(FlashState::blocks);

// Flash bytes that changed outside the flash service's erases and writes
// logged from log_from on; empty when none.
std::string CheckFlash(const FlashBlocks& before, const FlashState& after, size_t log_from) {
  std::vector<uint64_t> blocks;
  for (const auto& [a, b] : before) blocks.push_back(a);
  for (const auto& [a, b] : after.blocks) blocks.push_back(a);
  for (uint64_t block : blocks) {
    auto was = before.find(block);
    auto now = after.blocks.find(block);
    if (was != before.end() && now != after.blocks.end() && was->second == now->second) continue;
    for (uint64_t i = 0; i < kFlashBlockSize; ++i) {
      uint8_t w = was == before.end() ? 0xFF : was->second[i];
      uint8_t n = now == after.blocks.end() ? 0xFF : now->second[i];
      if (w == n) continue;
      bool explained = false;
      for (size_t k = log_from; k < after.log.size() && !explained; ++k) {
        const FlashOp& op = after.log[k];
        explained = op.result == FlashResult::Done && Span{op.address, op.size}.Holds(block + i);
      }
      if (!explained)
        return fmt::format("flash byte 0x{:x} changed from 0x{:02x} to 0x{:02x} outside the flash service", block + i,
                           w, n);
    }
  }
  return {};
}

class FlashServiceCheck : public Check {
 public:
  FlashServiceCheck() : Check("flash-service", kNoAccesses) {}
  void BeforeRun(CheckSet& s, const RunInfo&) override {
    before_ = s.m().dev().flash.blocks;
    log_from_ = s.m().dev().flash.log.size();
  }
  void AfterRun(CheckSet& s, const RunInfo&) override {
    std::string f = CheckFlash(before_, s.m().dev().flash, log_from_);
    if (!f.empty()) s.Find(*this, f);
  }

 private:
  FlashBlocks before_;
  size_t log_from_ = 0;
};

}  // namespace

std::unique_ptr<Check> MakeFlashServiceCheck() { return std::make_unique<FlashServiceCheck>(); }

}  // namespace sim::checks
