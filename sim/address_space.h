// The physical address space: plain RAM regions and device-backed ranges.
// Unmapped addresses read as all ones and ignore writes. Ranges may overlap
// (a device's BAR moved over RAM): RAM decodes first, as the memory
// controller claims DRAM addresses before any PCI range; among overlapping
// device ranges the one of highest base answers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "sim/access.h"
#include "sim/cost_model.h"

namespace sim {

// Memory for RAM that starts as zero pages the kernel maps on first touch
// (calloc of large sizes), so that a machine pays only for the RAM it uses.
template <typename T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }
  // Value-initialising a byte of calloc'ed memory leaves it as it is.
  template <typename U>
  void construct(U*) {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};
using RamBytes = std::vector<uint8_t, ZeroedAllocator<uint8_t>>;

// Like the port bus's, every access carries who made it.
struct MemOps {
  const char* name;
  uint64_t (*read)(void* opaque, uint64_t offset, unsigned size, Origin origin);
  void (*write)(void* opaque, uint64_t offset, uint64_t value, unsigned size, Origin origin);
  std::string (*describe)(void* opaque, uint64_t offset, bool write, uint64_t value);
};

class AddressSpace {
 public:
  // RAM: the address space owns the bytes; contents start as fill.
  void AddRam(const char* name, uint64_t base, uint64_t size, uint8_t fill = 0);
  // A device range: accesses at base + offset go to ops with the offset.
  void AddDevice(uint64_t base, uint64_t size, const MemOps* ops, void* opaque, CostClass cost);
  // Removes the device ranges of one device (by its opaque pointer).
  void RemoveDevice(const void* opaque);
  void Clear();

  uint64_t Read(uint64_t address, unsigned size, Origin origin) const;
  void Write(uint64_t address, uint64_t value, unsigned size, Origin origin);
  CostClass CostOf(uint64_t address) const;
  // The name of the region holding address; the pointer stays valid for
  // the life of the program, whatever the regions do later.
  const char* NameOf(uint64_t address) const;
  std::string Describe(uint64_t address, bool write, uint64_t value) const;
  bool IsMapped(uint64_t address, uint64_t size) const;
  // Whether no device range decodes any of the size bytes from address:
  // RAM and unmapped addresses read the same until memory changes.
  bool NoDeviceIn(uint64_t address, uint64_t size) const;
  // Changes whenever RAM may have changed or the ranges did: a number never
  // repeated in the process, so that what was read from memory at one
  // version holds while the version stays.
  uint64_t version() const { return version_; }
  // Finer than the version, for a reader that keeps what it read from a
  // few pages: changes whenever the ranges do or a copy is restored, and
  // while it stays, what was read from a RAM page at version v holds as
  // long as PageWrittenAt of that page is not above v.
  uint64_t ranges_version() const { return ranges_version_; }
  uint64_t PageWrittenAt(uint64_t address) const;
  // count bytes from address as byte accesses would read or write them,
  // RAM a span at a time.
  void ReadBytes(uint64_t address, uint8_t* out, uint64_t count, Origin origin) const;
  void WriteBytes(uint64_t address, const uint8_t* bytes, uint64_t count, Origin origin);

  // Byte views of RAM for the machine's own use (null outside RAM). The
  // writable view counts as a write of all its pages.
  uint8_t* RamPointer(uint64_t address, uint64_t size);
  const uint8_t* RamView(uint64_t address, uint64_t size) const;

  struct Region {
    std::string name;
    const char* stable_name;  // the same name, valid for the life of the program
    uint64_t base, size;
    RamBytes ram;       // RAM regions only
    const MemOps* ops;  // device regions only
    void* opaque;
    CostClass cost;
    std::vector<uint8_t> written;  // RAM regions: per 4 KB page, written since the last Save or Restore
    std::vector<uint8_t> touched;  // RAM regions: per 4 KB page, written since the region was added
    uint8_t fill;                  // what the untouched pages hold
    // RAM regions: per 4 KB page, written or put back by Restore since the
    // last ForgetChanges (all pages of a region just added).
    std::vector<uint8_t> changed;
    // The pages marked in changed, in the order they were marked: a check
    // that reads the changes visits these, not every page of the region.
    std::vector<uint32_t> changed_pages;
    // RAM regions: per 4 KB page, the version its last write made.
    std::vector<uint64_t> written_at;
  };
  const std::vector<Region>& regions() const { return regions_; }

  // A copy of the ranges and of RAM, and back to it. While the ranges are
  // still those of the copy and it was the last saved or restored, Restore
  // copies back only the RAM pages written since; when only device ranges
  // moved, they go back and RAM is restored page by page the same way.
  // Ranges alike but reached otherwise (a power-on lays out the same RAM
  // and devices again) are restored page by page too: the pages either
  // side touched since its RAM was added, the rest holding the fill on both.
  struct Copy {
    std::vector<Region> regions;
    uint64_t layout = 0;
    uint64_t id = 0;  // never repeated in the process
  };
  Copy Save();
  void Restore(const Copy& copy);
  // Marks every RAM page unchanged (Region::changed).
  void ForgetChanges();

 private:
  const Region* Find(uint64_t address) const;
  void Sorted();  // after every change of the regions
  void MarkWritten(const Region& r, uint64_t offset, uint64_t size);
  static void MarkAllChanged(Region& r);
  std::vector<Region> regions_;  // sorted by base
  // RAM of regions cleared, for the next AddRam of that size to reuse
  // (a power-on lays out the same regions again).
  std::vector<RamBytes> spare_ram_;
  uint64_t version_ = 0;
  uint64_t ranges_version_ = 0;
  uint64_t base_copy_ = 0;  // the copy last saved or restored, by its id
  uint64_t layout_ = 0;     // the ranges' number: a new one for each change, never reused in the process
  bool overlapping_ = false;
  mutable const Region* last_ = nullptr;
  mutable uint64_t gap_first_ = 0, gap_end_ = 0;  // the last range found to hold nothing
};

}  // namespace sim
