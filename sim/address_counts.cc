#include "sim/address_counts.h"

#include <algorithm>

namespace sim {

void AddressCounts::AddLarge(Page& p, uint64_t address, uint64_t n) {
  uint64_t offset = address & kPageMask;
  uint8_t& c = p.counts[offset];
  uint64_t& large = p.large[static_cast<uint32_t>(offset)];
  if (c != kLarge) {
    large = c;
    c = kLarge;
  }
  large += n;
  recent_large_[older_large_] = {address, &large};
  older_large_ = (older_large_ + 1) % recent_large_.size();
}

uint64_t AddressCounts::Of(uint64_t address) const {
  auto it = pages_.find(address >> kPageBits);
  if (it == pages_.end()) return 0;
  const Page& p = *it->second;
  uint8_t c = p.counts[address & kPageMask];
  return c == kLarge ? p.large.at(static_cast<uint32_t>(address & kPageMask)) : c;
}

void AddressCounts::Clear() {
  pages_.clear();
  last_ = nullptr;
  recent_large_.fill({});
}

std::vector<std::pair<uint64_t, uint64_t>> AddressCounts::All() const {
  std::vector<uint64_t> numbers;
  for (const auto& [number, page] : pages_) numbers.push_back(number);
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (uint64_t number : numbers) {
    const Page& p = *pages_.at(number);
    for (uint64_t offset = 0; offset <= kPageMask; ++offset)
      if (uint8_t c = p.counts[offset]; c != 0)
        out.emplace_back(number << kPageBits | offset, c == kLarge ? p.large.at(static_cast<uint32_t>(offset)) : c);
  }
  return out;
}

}  // namespace sim
