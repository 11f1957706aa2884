/*
 * Checks a PE32+ driver image held in memory and lays it out at a chosen address. ParsePeImage
 * proves the headers and section ranges and keeps the file bytes in the PeImage. LoadPeImage
 * copies from those bytes without repeating those checks, so it must be given a PeImage that
 * ParsePeImage accepted. The relocation blocks are checked only while they are applied. Loading
 * leaves the PeImage unchanged, so one parsed image can be loaded at several addresses.
 */
#include "emu/pe_image.h"

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace emu {

namespace {

constexpr uint16_t kMzSignature = 0x5A4D;
constexpr uint32_t kPeSignature = 0x00004550;
constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileExecutable = 0x0002;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kOptionalFixedSize = 112;  // PE32+ optional header before the data directories
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kMaxSections = 96;
constexpr uint32_t kDirImport = 1;
constexpr uint32_t kDirBaseReloc = 5;
constexpr uint32_t kMaxDirectories = 16;
constexpr uint16_t kRelocAbsolute = 0;
constexpr uint16_t kRelocDir64 = 10;
constexpr uint32_t kPageSize = 0x1000;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte becomes unsigned before its shift, because as an int a value of 0x80 or more would
// reach the sign bit.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t U64(const uint8_t* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }
bool PowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Returns false so that a check can report and leave in one statement; error must not be null.
bool Fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

}  // namespace

// Fields are read only after a check has shown that they lie inside the buffer, so the order of
// the checks matters. *image is assigned at the very end, and a refused file leaves it as it was.
bool ParsePeImage(std::vector<uint8_t> file, PeImage* image, std::string* error) {
  const size_t n = file.size();
  const uint8_t* b = file.data();
  // 64 bytes are the least that hold the four-byte PE offset at 0x3C.
  if (n < 64 || U16(b) != kMzSignature) return Fail(error, "not a PE image: no MZ signature");
  uint32_t pe = U32(b + 0x3C);
  // The sum is taken in 64 bits, since an offset near 4 GB would wrap in 32 and pass.
  if (pe % 8 != 0 || pe < 64 || static_cast<uint64_t>(pe) + 4 + kFileHeaderSize > n)
    return Fail(error, fmt::format("not a PE image: PE header offset 0x{:x} outside the file", pe));
  if (U32(b + pe) != kPeSignature) return Fail(error, "not a PE image: no PE signature");
  const uint8_t* fh = b + pe + 4;
  if (U16(fh) != kMachineX64) return Fail(error, fmt::format("machine 0x{:04x} is not x86-64", U16(fh)));
  uint16_t nsections = U16(fh + 2);
  uint16_t opt_size = U16(fh + 16);
  uint16_t characteristics = U16(fh + 18);
  if (nsections == 0 || nsections > kMaxSections)
    return Fail(error, fmt::format("section count {} out of range", nsections));
  if ((characteristics & kFileExecutable) == 0) return Fail(error, "image is not marked executable");
  // The fixed fields read below end at byte 112, so this and the next bound cover them all.
  if (opt_size < kOptionalFixedSize)
    return Fail(error, fmt::format("optional header of {} bytes is too small", opt_size));
  size_t opt = pe + 4 + kFileHeaderSize;
  if (opt + opt_size > n) return Fail(error, "optional header runs past the end of the file");
  const uint8_t* oh = b + opt;
  if (U16(oh) != kPe32PlusMagic) return Fail(error, fmt::format("optional header magic 0x{:x} is not PE32+", U16(oh)));

  PeImage img;
  img.entry_rva = U32(oh + 16);
  img.image_base = U64(oh + 24);
  img.section_alignment = U32(oh + 32);
  uint32_t file_alignment = U32(oh + 36);
  img.size_of_image = U32(oh + 56);
  img.size_of_headers = U32(oh + 60);
  img.subsystem = U16(oh + 68);
  uint32_t ndirs = U32(oh + 108);
  img.relocs_stripped = (characteristics & kFileRelocsStripped) != 0;

  if (img.subsystem != kSubsystemEfiRuntimeDriver)
    return Fail(error, fmt::format("subsystem {} is not an EFI runtime driver (12)", img.subsystem));
  if (!PowerOfTwo(img.section_alignment) || img.section_alignment < kPageSize)
    return Fail(error,
                fmt::format("section alignment 0x{:x} is not a power of two of at least 4 KB", img.section_alignment));
  if (!PowerOfTwo(file_alignment) || file_alignment < 512 || file_alignment > img.section_alignment)
    return Fail(error, fmt::format("file alignment 0x{:x} is not a power of two from 512 to the section alignment",
                                   file_alignment));
  if (img.image_base % 0x10000 != 0)
    return Fail(error, fmt::format("image base 0x{:x} is not 64 KB aligned", img.image_base));
  if (img.size_of_image == 0 || img.size_of_image % img.section_alignment != 0 || img.size_of_image > kMaxImageSize)
    return Fail(error, fmt::format("image size 0x{:x} is not a multiple of the section alignment up to 0x{:x}",
                                   img.size_of_image, kMaxImageSize));
  // Sixteen directories need 112 + 8 * 16 = 240 bytes of optional header.
  if (ndirs > kMaxDirectories || kOptionalFixedSize + 8ull * ndirs > opt_size)
    return Fail(error, fmt::format("{} data directories do not fit the optional header", ndirs));
  // A directory past the declared count reads as address 0 and size 0, the same as an absent one.
  auto dir = [&](uint32_t i, uint32_t* rva, uint32_t* size) {
    *rva = i < ndirs ? U32(oh + kOptionalFixedSize + 8 * i) : 0;
    *size = i < ndirs ? U32(oh + kOptionalFixedSize + 8 * i + 4) : 0;
  };
  uint32_t import_rva, import_size;
  dir(kDirImport, &import_rva, &import_size);
  if (import_rva != 0 || import_size != 0)
    return Fail(error, "image has an import table; a driver image must import nothing");
  dir(kDirBaseReloc, &img.reloc_rva, &img.reloc_size);

  size_t table = opt + opt_size;
  size_t table_end = table + kSectionHeaderSize * nsections;
  if (table_end > n) return Fail(error, "section table runs past the end of the file");
  // LoadPeImage copies this many bytes from the start of the file.
  if (img.size_of_headers > n)
    return Fail(error, fmt::format("headers of 0x{:x} bytes run past the end of the file (0x{:x} bytes)",
                                   img.size_of_headers, n));
  if (img.size_of_headers < table_end || img.size_of_headers % file_alignment != 0 ||
      img.size_of_headers > img.size_of_image)
    return Fail(
        error, fmt::format("header size 0x{:x} does not hold the section table or is misaligned", img.size_of_headers));

  // Lowest address the next section may take: the end of the headers rounded up to the section
  // alignment. Headers of 0x400 bytes with alignment 0x1000 give 0x1000.
  uint64_t next_rva = (img.size_of_headers + img.section_alignment - 1) & ~uint64_t{img.section_alignment - 1};
  for (uint16_t i = 0; i < nsections; ++i) {
    const uint8_t* sh = b + table + kSectionHeaderSize * i;
    PeSection s;
    // A name of eight characters fills its field and has no terminating zero.
    size_t len = 0;
    while (len < 8 && sh[len] != 0) ++len;
    s.name.assign(reinterpret_cast<const char*>(sh), len);
    for (char& c : s.name)
      if (c < 0x20 || c > 0x7E) c = '?';
    s.virtual_size = U32(sh + 8);
    s.rva = U32(sh + 12);
    s.raw_size = U32(sh + 16);
    s.raw_offset = U32(sh + 20);
    s.characteristics = U32(sh + 36);
    std::string what = fmt::format("section {} '{}'", i, s.name);
    // Must come before the range checks and the entry test, which use the virtual size as the
    // section's extent in memory.
    if (s.virtual_size == 0) s.virtual_size = s.raw_size;
    if (s.rva % img.section_alignment != 0)
      return Fail(error, fmt::format("{}: address 0x{:x} is not section-aligned", what, s.rva));
    // Sections must therefore come in ascending order without overlap, though gaps between them
    // are accepted.
    if (s.rva < next_rva)
      return Fail(error, fmt::format("{}: address 0x{:x} overlaps the headers or the previous section", what, s.rva));
    if (static_cast<uint64_t>(s.rva) + s.virtual_size > img.size_of_image)
      return Fail(error, fmt::format("{}: 0x{:x}+0x{:x} lies outside the image size 0x{:x}", what, s.rva,
                                     s.virtual_size, img.size_of_image));
    // A section without file data, such as zero-filled storage, may carry any file offset, as no
    // bytes are copied from it.
    if (s.raw_size != 0) {
      if (s.raw_offset % file_alignment != 0 || s.raw_offset < img.size_of_headers)
        return Fail(error,
                    fmt::format("{}: file offset 0x{:x} is misaligned or inside the headers", what, s.raw_offset));
      if (static_cast<uint64_t>(s.raw_offset) + s.raw_size > n)
        return Fail(error, fmt::format("{}: file data 0x{:x}+0x{:x} runs past the end of the file (0x{:x} bytes)", what,
                                       s.raw_offset, s.raw_size, n));
    }
    // An empty section still takes up one alignment unit, so two sections cannot share an address:
    // at 0x3000 with alignment 0x1000 the next may start at 0x4000.
    uint64_t span = std::max<uint64_t>(s.virtual_size, 1);
    next_rva = (s.rva + span + img.section_alignment - 1) & ~uint64_t{img.section_alignment - 1};
    img.sections.push_back(std::move(s));
  }

  bool entry_ok = false;
  // The 32-bit sum cannot wrap, because each section was found to end within the image size.
  for (const PeSection& s : img.sections)
    if (img.entry_rva >= s.rva && img.entry_rva < s.rva + s.virtual_size && (s.characteristics & kSectionExecute))
      entry_ok = true;
  if (!entry_ok)
    return Fail(error, fmt::format("entry point 0x{:x} is not inside an executable section", img.entry_rva));
  // Only the table's extent is checked here; its blocks are read by LoadPeImage.
  if (img.reloc_size != 0 && static_cast<uint64_t>(img.reloc_rva) + img.reloc_size > img.size_of_image)
    return Fail(
        error, fmt::format("relocation directory 0x{:x}+0x{:x} lies outside the image", img.reloc_rva, img.reloc_size));

  img.file = std::move(file);
  *image = std::move(img);
  return true;
}

// dest must have room for size_of_image bytes. On failure it is left partly filled or partly
// relocated and must not be run.
bool LoadPeImage(const PeImage& img, uint64_t load_address, uint8_t* dest, std::string* error) {
  // Clears the gaps between sections and the tails that have no file data.
  std::memset(dest, 0, img.size_of_image);
  std::memcpy(dest, img.file.data(), img.size_of_headers);
  // File data is padded to the file alignment and may exceed the virtual size: raw 0x1400 with
  // virtual 0x1234 copies 0x1234 bytes. With raw 0x200 and virtual 0x3000, the last 0x2E00 bytes
  // stay zero.
  for (const PeSection& s : img.sections)
    std::memcpy(dest + s.rva, img.file.data() + s.raw_offset, std::min(s.raw_size, s.virtual_size));

  // Unsigned wraparound makes this work for addresses below the preferred base too. With base
  // 0x20000 loaded at 0x10000, a stored pointer 0x21234 becomes 0x11234.
  uint64_t delta = load_address - img.image_base;
  if (delta == 0) return true;
  // An empty table is fatal only when the header says that relocations were stripped; otherwise
  // the image simply holds no absolute addresses.
  if (img.reloc_size == 0) {
    if (img.relocs_stripped)
      return Fail(error, fmt::format("image has no relocations and cannot be loaded at 0x{:x} instead of 0x{:x}",
                                     load_address, img.image_base));
    return true;  // nothing in it needs fixing
  }
  uint32_t off = 0;
  while (off < img.reloc_size) {
    if (img.reloc_size - off < 8)
      return Fail(error, fmt::format("relocation block at +0x{:x}: truncated block header", off));
    // The table is located by its address in memory, so it is read from the laid-out copy; the
    // sections must already be in place.
    const uint8_t* blk = dest + img.reloc_rva + off;
    uint32_t page = U32(blk);
    uint32_t size = U32(blk + 4);
    // The size counts the 8-byte header too. The lower bound keeps the loop advancing, and the
    // upper one keeps off from passing reloc_size.
    if (size < 8 || size % 2 != 0 || size > img.reloc_size - off)
      return Fail(error, fmt::format("relocation block at +0x{:x}: size {} is invalid", off, size));
    if (page % kPageSize != 0 || page >= img.size_of_image)
      return Fail(error, fmt::format("relocation block at +0x{:x}: page 0x{:x} is outside the image", off, page));
    // Each entry holds a type in its top 4 bits and a page offset in the low 12. In a block for
    // page 0x2000, 0xA010 is type 10 at 0x2010, while 0x0000 is padding and is skipped.
    for (uint32_t e = 8; e + 2 <= size; e += 2) {
      uint16_t entry = U16(blk + e);
      uint16_t type = entry >> 12;
      uint64_t target = static_cast<uint64_t>(page) + (entry & 0xFFF);
      if (type == kRelocAbsolute) continue;
      if (type != kRelocDir64)
        return Fail(error, fmt::format("relocation at 0x{:x}: type {} is not supported (only DIR64)", target, type));
      // The page check alone is not enough, as an 8-byte target at offset 0xFFF runs on into the
      // next page. The headers are kept out of reach as well.
      if (target + 8 > img.size_of_image || target < img.size_of_headers)
        return Fail(error, fmt::format("relocation at 0x{:x}: target lies outside the image's sections", target));
      // The relocation table itself is data the loader reads: a fix-up that
      // lands in it would change the entries still to be read.
      if (target + 8 > img.reloc_rva && target < static_cast<uint64_t>(img.reloc_rva) + img.reloc_size)
        return Fail(error, fmt::format("relocation at 0x{:x}: target lies inside the relocation table", target));
      uint64_t v;
      // Copied through a local because the target may be at any byte offset, not just a multiple
      // of 8.
      std::memcpy(&v, dest + target, 8);
      v += delta;
      std::memcpy(dest + target, &v, 8);
    }
    off += size;
  }
  return true;
}

// An empty file opens normally and is then refused by ParsePeImage for its missing signature.
bool ReadPeFile(const std::string& path, PeImage* image, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return Fail(error, fmt::format("{}: cannot be read", path));
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
  // Parse errors do not know the file's name, so the path is put in front here.
  if (!ParsePeImage(std::move(bytes), image, error)) {
    *error = fmt::format("{}: {}", path, *error);
    return false;
  }
  return true;
}

}  // namespace emu
