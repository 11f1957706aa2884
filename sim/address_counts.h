// How often each address of a large address space (memory, MSRs) was
// accessed, kept in pages of one-byte counts: an access costs an index
// into the page last used, and a copy of a megabyte byte by byte holds a
// megabyte of counts (a hash map entry for every byte held some forty).
// A count past 254 is held exactly beside its page.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace sim {

class AddressCounts {
 public:
  void Add(uint64_t address, uint64_t n = 1) {
    // A poll keeps reaching one address, or two in turn (a status and the
    // timer it stalls on): their counts past a byte are found again without
    // a look-up.
    for (RecentLarge& r : recent_large_)
      if (r.count != nullptr && r.address == address) {
        *r.count += n;
        return;
      }
    Page& p = PageOf(address >> kPageBits);
    uint8_t& c = p.counts[address & kPageMask];
    if (c < kLarge - 1 && n < static_cast<uint64_t>(kLarge - 1 - c)) {
      c = static_cast<uint8_t>(c + n);
      return;
    }
    AddLarge(p, address, n);
  }
  uint64_t Of(uint64_t address) const;
  void Clear();
  // Every address counted, ascending, with its count.
  std::vector<std::pair<uint64_t, uint64_t>> All() const;

 private:
  static constexpr unsigned kPageBits = 12;
  static constexpr uint64_t kPageMask = (uint64_t{1} << kPageBits) - 1;
  static constexpr uint8_t kLarge = 0xFF;  // the count is in Page::large
  struct Page {
    std::array<uint8_t, uint64_t{1} << kPageBits> counts{};
    std::unordered_map<uint32_t, uint64_t> large;
  };
  Page& PageOf(uint64_t number) {
    if (number != last_number_ || last_ == nullptr) {
      std::unique_ptr<Page>& p = pages_[number];
      if (!p) p = std::make_unique<Page>();
      last_number_ = number;
      last_ = p.get();
    }
    return *last_;
  }
  void AddLarge(Page& p, uint64_t address, uint64_t n);

  std::unordered_map<uint64_t, std::unique_ptr<Page>> pages_;  // by address >> kPageBits
  uint64_t last_number_ = 0;
  Page* last_ = nullptr;
  // The counts in pages' large maps last added to (their elements stay
  // put), the older one replaced next.
  struct RecentLarge {
    uint64_t address = 0;
    uint64_t* count = nullptr;
  };
  std::array<RecentLarge, 2> recent_large_{};
  unsigned older_large_ = 0;
};

}  // namespace sim
