#include "sim/address_space.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <set>

namespace sim {

namespace {

// RAM region names kept for the life of the program, so that counts and
// records can hold a region's name by pointer.
const char* StableName(const char* name) {
  static std::set<std::string, std::less<>> names;
  return names.emplace(name).first->c_str();
}

constexpr uint64_t kPage = 4096;

// Layouts are numbered across every address space of the process, so that
// two layouts reached by different changes never share a number (a copy
// restores only the written pages while the number is the copy's).
uint64_t NewLayout() {
  static std::atomic<uint64_t> layouts{0};
  return ++layouts;
}

uint64_t NewVersion() {
  static std::atomic<uint64_t> versions{0};
  return ++versions;
}

}  // namespace

void AddressSpace::AddRam(const char* name, uint64_t base, uint64_t size, uint8_t fill) {
  RamBytes ram;
  auto spare = std::find_if(spare_ram_.begin(), spare_ram_.end(), [&](const auto& v) { return v.size() == size; });
  if (spare != spare_ram_.end()) {
    ram = std::move(*spare);
    spare_ram_.erase(spare);
    std::fill(ram.begin(), ram.end(), fill);
  } else {
    ram.resize(size);  // zero pages, mapped as they are touched
    if (fill != 0) std::fill(ram.begin(), ram.end(), fill);
  }
  size_t pages = (size + kPage - 1) / kPage;
  Region r{name,
           StableName(name),
           base,
           size,
           std::move(ram),
           nullptr,
           nullptr,
           CostClass::Ram,
           std::vector<uint8_t>(pages, 0),
           std::vector<uint8_t>(pages, 0),
           fill,
           {},
           {},
           std::vector<uint64_t>(pages, 0)};
  MarkAllChanged(r);
  regions_.push_back(std::move(r));
  Sorted();
}

void AddressSpace::AddDevice(uint64_t base, uint64_t size, const MemOps* ops, void* opaque, CostClass cost) {
  Region r{ops->name, ops->name, base, size, {}, ops, opaque, cost, {}, {}, 0, {}, {}, {}};
  regions_.push_back(std::move(r));
  Sorted();
}

void AddressSpace::RemoveDevice(const void* opaque) {
  // The ops test keeps RAM regions, whose opaque is null, even if a null pointer is passed in.
  std::erase_if(regions_, [opaque](const Region& r) { return r.ops != nullptr && r.opaque == opaque; });
  Sorted();
}

void AddressSpace::Clear() {
  constexpr size_t kSpareRegions = 8;
  for (Region& r : regions_)
    if (!r.ram.empty() && spare_ram_.size() < kSpareRegions) spare_ram_.push_back(std::move(r.ram));
  regions_.clear();
  Sorted();
}

void AddressSpace::Sorted() {
  ranges_version_ = NewVersion();
  layout_ = NewLayout();
  version_ = NewVersion();
  std::sort(regions_.begin(), regions_.end(), [](const Region& a, const Region& b) { return a.base < b.base; });
  overlapping_ = false;
  for (size_t i = 1; i < regions_.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (regions_[i].base - regions_[j].base < regions_[j].size) overlapping_ = true;
  last_ = nullptr;
  gap_first_ = gap_end_ = 0;
}

const AddressSpace::Region* AddressSpace::Find(uint64_t address) const {
  // With overlapping ranges a cached device range may be covered by RAM.
  if (last_ != nullptr && address - last_->base < last_->size && (!overlapping_ || last_->ops == nullptr)) return last_;
  // A run of accesses where nothing is mapped keeps landing in one gap.
  if (!overlapping_ && address - gap_first_ < gap_end_ - gap_first_) return nullptr;
  auto it = std::upper_bound(regions_.begin(), regions_.end(), address,
                             [](uint64_t a, const Region& r) { return a < r.base; });
  if (!overlapping_) {
    uint64_t end = it == regions_.end() ? UINT64_MAX : it->base;
    uint64_t first = it == regions_.begin() ? 0 : std::prev(it)->base + std::prev(it)->size;
    if (address >= first && address < end) {
      gap_first_ = first;
      gap_end_ = end;
      return nullptr;
    }
  }
  const Region* device = nullptr;
  while (it != regions_.begin()) {
    --it;
    if (address - it->base < it->size) {
      if (it->ops == nullptr) {
        last_ = &*it;
        return last_;
      }
      if (device == nullptr) device = &*it;
    }
    if (!overlapping_) break;  // only the range below can hold the address
  }
  if (device != nullptr) last_ = device;
  return device;
}

uint64_t AddressSpace::Read(uint64_t address, unsigned size, Origin origin) const {
  const Region* r = Find(address);
  if (r == nullptr) return size >= 8 ? ~0ULL : (1ULL << (8 * size)) - 1;
  uint64_t off = address - r->base;
  if (r->ops != nullptr) return r->ops->read(r->opaque, off, size, origin);
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) {
    uint8_t b = off + i < r->size ? r->ram[off + i] : 0xFF;
    v |= static_cast<uint64_t>(b) << (8 * i);
  }
  return v;
}

void AddressSpace::Write(uint64_t address, uint64_t value, unsigned size, Origin origin) {
  const Region* r = Find(address);
  if (r == nullptr) return;
  uint64_t off = address - r->base;
  if (r->ops != nullptr) {
    if (r->ops->write != nullptr) r->ops->write(r->opaque, off, value, size, origin);
    return;
  }
  auto& ram = const_cast<RamBytes&>(r->ram);
  for (unsigned i = 0; i < size && off + i < r->size; ++i) ram[off + i] = static_cast<uint8_t>(value >> (8 * i));
  MarkWritten(*r, off, size);
}

void AddressSpace::MarkWritten(const Region& r, uint64_t offset, uint64_t size) {
  version_ = NewVersion();
  auto& written_at = const_cast<std::vector<uint64_t>&>(r.written_at);
  auto& written = const_cast<std::vector<uint8_t>&>(r.written);
  uint64_t last = std::min(offset + (size ? size : 1), r.size) - 1;
  auto& touched = const_cast<std::vector<uint8_t>&>(r.touched);
  auto& changed = const_cast<std::vector<uint8_t>&>(r.changed);
  auto& changed_pages = const_cast<std::vector<uint32_t>&>(r.changed_pages);
  for (uint64_t page = offset / kPage; page <= last / kPage; ++page) {
    written[page] = touched[page] = 1;
    if (page < written_at.size()) written_at[page] = version_;
    if (changed[page] == 0) {
      changed[page] = 1;
      changed_pages.push_back(static_cast<uint32_t>(page));
    }
  }
}

uint64_t AddressSpace::PageWrittenAt(uint64_t address) const {
  const Region* r = Find(address);
  if (r == nullptr || r->ram.empty()) return 0;
  uint64_t page = (address - r->base) / kPage;
  return page < r->written_at.size() ? r->written_at[page] : version_;
}

void AddressSpace::MarkAllChanged(Region& r) {
  size_t pages = (r.size + kPage - 1) / kPage;
  if (r.ram.empty()) pages = 0;
  r.changed.assign(pages, 1);
  r.changed_pages.resize(pages);
  for (size_t page = 0; page < pages; ++page) r.changed_pages[page] = static_cast<uint32_t>(page);
}

void AddressSpace::ForgetChanges() {
  for (Region& r : regions_) {
    for (uint32_t page : r.changed_pages) r.changed[page] = 0;
    r.changed_pages.clear();
  }
}

namespace {

// A region's copy whose RAM holds the pages the region touched since it
// was added and the fill elsewhere, as the region's does: only the touched
// pages are copied, and those left at zero stay unmapped until touched.
AddressSpace::Region CopyOf(AddressSpace::Region& r) {
  RamBytes ram = std::move(r.ram);
  AddressSpace::Region copy = r;  // all but the bytes
  r.ram = std::move(ram);
  if (r.ram.empty()) return copy;
  copy.ram.resize(r.ram.size());
  if (r.fill != 0) std::memset(copy.ram.data(), r.fill, copy.ram.size());
  for (size_t page = 0; page < r.touched.size(); ++page) {
    if (!r.touched[page]) continue;
    uint64_t at = page * kPage;
    std::memcpy(copy.ram.data() + at, r.ram.data() + at, std::min(kPage, r.size - at));
  }
  return copy;
}

}  // namespace

AddressSpace::Copy AddressSpace::Save() {
  base_copy_ = NewVersion();
  Copy c{{}, layout_, base_copy_};
  c.regions.reserve(regions_.size());
  for (Region& r : regions_) {
    std::fill(r.written.begin(), r.written.end(), 0);
    c.regions.push_back(CopyOf(r));
  }
  return c;
}

namespace {

// The same ranges, RAM and devices, in the same order.
bool SameRanges(const std::vector<AddressSpace::Region>& a, const std::vector<AddressSpace::Region>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const AddressSpace::Region &x = a[i], &y = b[i];
    if (x.stable_name != y.stable_name || x.base != y.base || x.size != y.size || x.ops != y.ops ||
        x.opaque != y.opaque || x.cost != y.cost || x.ram.size() != y.ram.size() || x.fill != y.fill)
      return false;
  }
  return true;
}

// The same RAM regions in the same order, whatever the device ranges.
bool SameRam(const std::vector<AddressSpace::Region>& a, const std::vector<AddressSpace::Region>& b) {
  auto ram = [](const AddressSpace::Region& r) { return r.ops == nullptr; };
  auto x = std::find_if(a.begin(), a.end(), ram), y = std::find_if(b.begin(), b.end(), ram);
  for (; x != a.end() && y != b.end(); x = std::find_if(x + 1, a.end(), ram), y = std::find_if(y + 1, b.end(), ram))
    if (x->stable_name != y->stable_name || x->base != y->base || x->size != y->size ||
        x->ram.size() != y->ram.size() || x->fill != y->fill)
      return false;
  return x == a.end() && y == b.end();
}

}  // namespace

void AddressSpace::Restore(const Copy& copy) {
  version_ = NewVersion();
  ranges_version_ = NewVersion();
  // The written pages tell what differs only from the copy last saved or restored.
  bool from_base = copy.id == base_copy_;
  bool same_layout = copy.layout == layout_ && copy.regions.size() == regions_.size() && from_base;
  if (!same_layout && !SameRanges(regions_, copy.regions)) {
    if (!SameRam(regions_, copy.regions)) {
      regions_ = copy.regions;
      for (Region& r : regions_) MarkAllChanged(r);
      Sorted();
      layout_ = copy.layout;
      base_copy_ = copy.id;
      return;
    }
    // Only device ranges moved (a BAR the OS rewrote): they go back as the
    // copy holds them, the RAM regions stay and are restored page by page.
    std::vector<Region> ram, next;
    for (Region& r : regions_)
      if (r.ops == nullptr) ram.push_back(std::move(r));
    size_t k = 0;
    for (const Region& c : copy.regions) next.push_back(c.ops == nullptr ? std::move(ram[k++]) : c);
    regions_ = std::move(next);
    Sorted();
    same_layout = from_base;
  }
  for (size_t i = 0; i < regions_.size(); ++i) {
    Region& r = regions_[i];
    const Region& c = copy.regions[i];
    for (size_t page = 0; page < r.written.size(); ++page) {
      // Alike ranges reached otherwise: every page either side touched.
      bool differs = same_layout ? r.written[page] != 0 : r.touched[page] != 0 || c.touched[page] != 0;
      if (!differs) continue;
      uint64_t at = page * kPage;
      uint64_t n = std::min(kPage, r.size - at);
      r.written[page] = 0;
      if (c.touched[page]) {
        // A page either side touched often holds the same bytes on both
        // (a copy of another power-on of the same machine): left unchanged.
        if (std::memcmp(r.ram.data() + at, c.ram.data() + at, n) == 0) continue;
        std::memcpy(r.ram.data() + at, c.ram.data() + at, n);
      } else {
        std::memset(r.ram.data() + at, r.fill, n);
      }
      if (r.changed[page] == 0) {
        r.changed[page] = 1;
        r.changed_pages.push_back(static_cast<uint32_t>(page));
      }
    }
    r.touched = c.touched;
  }
  layout_ = copy.layout;
  base_copy_ = copy.id;
}

CostClass AddressSpace::CostOf(uint64_t address) const {
  const Region* r = Find(address);
  return r != nullptr ? r->cost : CostClass::Ram;
}

const char* AddressSpace::NameOf(uint64_t address) const {
  const Region* r = Find(address);
  return r != nullptr ? r->stable_name : "unmapped";
}

std::string AddressSpace::Describe(uint64_t address, bool write, uint64_t value) const {
  const Region* r = Find(address);
  if (r == nullptr || r->ops == nullptr || r->ops->describe == nullptr) return {};
  return r->ops->describe(r->opaque, address - r->base, write, value);
}

bool AddressSpace::IsMapped(uint64_t address, uint64_t size) const {
  for (uint64_t a = address; a < address + size;) {
    const Region* r = Find(a);
    if (r == nullptr) return false;
    // Hops to the end of the region found, so a span may cross several adjoining regions; an empty
    // span counts as mapped.
    a = r->base + r->size;
  }
  return true;
}

bool AddressSpace::NoDeviceIn(uint64_t address, uint64_t size) const {
  const Region* r = Find(address);
  // RAM decodes before any device range over it.
  if (r != nullptr && r->ops == nullptr && address - r->base + size <= r->size) return true;
  uint64_t last = address + (size ? size - 1 : 0);
  for (const Region& d : regions_)
    if (d.ops != nullptr && d.base <= last && address <= d.base + (d.size - 1)) return false;
  return true;
}

void AddressSpace::ReadBytes(uint64_t address, uint8_t* out, uint64_t count, Origin origin) const {
  for (uint64_t i = 0; i < count;) {
    const Region* r = Find(address + i);
    if (r == nullptr || r->ops != nullptr) {
      out[i] = static_cast<uint8_t>(Read(address + i, 1, origin));
      ++i;
      continue;
    }
    uint64_t off = address + i - r->base, n = std::min(count - i, r->size - off);
    std::memcpy(out + i, r->ram.data() + off, n);
    i += n;
  }
}

void AddressSpace::WriteBytes(uint64_t address, const uint8_t* bytes, uint64_t count, Origin origin) {
  for (uint64_t i = 0; i < count;) {
    const Region* r = Find(address + i);
    if (r == nullptr || r->ops != nullptr) {
      Write(address + i, bytes[i], 1, origin);
      ++i;
      continue;
    }
    uint64_t off = address + i - r->base, n = std::min(count - i, r->size - off);
    std::memcpy(const_cast<uint8_t*>(r->ram.data()) + off, bytes + i, n);
    MarkWritten(*r, off, n);
    i += n;
  }
}

uint8_t* AddressSpace::RamPointer(uint64_t address, uint64_t size) {
  const uint8_t* p = RamView(address, size);
  if (p != nullptr) MarkWritten(*Find(address), address - Find(address)->base, size);
  return const_cast<uint8_t*>(p);
}

const uint8_t* AddressSpace::RamView(uint64_t address, uint64_t size) const {
  const Region* r = Find(address);
  if (r == nullptr || r->ops != nullptr || address - r->base + size > r->size) return nullptr;
  return r->ram.data() + (address - r->base);
}

}  // namespace sim
