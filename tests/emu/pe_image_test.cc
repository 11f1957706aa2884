// The PE32+ loader: the built images load and relocate; copies with a
// corrupted header, section table or relocation table are refused with a
// message that says what is wrong.
#include "emu/pe_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// memcpy is used because the offset need not be aligned for the type. The offset is not checked,
// so it must lie within the file.
uint32_t Get32(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t off) {
  uint16_t v;
  std::memcpy(&v, b.data() + off, 2);
  return v;
}
// Overwrites a field in place and leaves the length alone, so a case changes just the fields it
// names.
void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }
void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) { std::memcpy(b.data() + off, &v, 2); }

// Offsets of the headers of a file.
struct Layout {
  // Members are initialized in the order they are declared, and opt is computed from pe and
  // sections from opt, so this order must stay.
  size_t pe, opt, sections;
  uint16_t nsections;
  // Needs an intact file, as nothing is bounds-checked. The PE header's offset is stored at 0x3C;
  // the optional header follows the 4-byte signature and the 20-byte file header, hence 24; its
  // size, stored at pe + 20, leads on to the section table.
  explicit Layout(const std::vector<uint8_t>& b)
      : pe(Get32(b, 0x3C)), opt(pe + 24), sections(opt + Get16(b, pe + 20)), nsections(Get16(b, pe + 6)) {}
  size_t Section(int i) const { return sections + 40 * i; }
  // The data directories of a PE32+ file begin 112 bytes into the optional header and take 8 bytes
  // each, RVA then size. Number 5 is the base relocation table, so this is opt + 152.
  size_t RelocDir() const { return opt + 112 + 8 * 5; }
  // File offset of an RVA inside a section's file data.
  size_t FileOffset(const std::vector<uint8_t>& b, uint32_t rva) const {
    for (int i = 0; i < nsections; ++i) {
      // These are the section's RVA, the size of its file data and the file offset of that data.
      // With va 0x3000 and ptr 0x800, RVA 0x3010 is at file offset 0x810. An RVA that no section's
      // file data covers falls through to 0, which callers must check for.
      uint32_t va = Get32(b, Section(i) + 12), raw = Get32(b, Section(i) + 16), ptr = Get32(b, Section(i) + 20);
      if (rva >= va && rva < va + raw) return ptr + (rva - va);
    }
    return 0;
  }
};

// Returns the parser's message, or "accepted" when there was none, so that a corrupted file that
// gets through fails the caller's search with readable text.
std::string Refusal(std::vector<uint8_t> bytes) {
  emu::PeImage img;
  std::string error;
  if (emu::ParsePeImage(std::move(bytes), &img, &error)) return "accepted";
  return error;
}

// Loads a parsed image at an address; the error, or "" when it loaded.
std::string LoadError(std::vector<uint8_t> bytes, uint64_t at) {
  emu::PeImage img;
  std::string error;
  if (!emu::ParsePeImage(std::move(bytes), &img, &error)) return "parse: " + error;
  // The loader gets a bare pointer, so the buffer has to be as large as the image in memory, which
  // is not the size of the file.
  std::vector<uint8_t> mem(img.size_of_image);
  if (!emu::LoadPeImage(img, at, mem.data(), &error)) return error;
  return "";
}

class PeImageTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> driver = ReadFile(PLATSMM_EFI_PATH);
  std::vector<uint8_t> probe = ReadFile(RELOC_PROBE_PATH);
};

TEST_F(PeImageTest, BuiltImagesAreAccepted) {
  for (auto* bytes : {&driver, &probe}) {
    emu::PeImage img;
    std::string error;
    ASSERT_TRUE(emu::ParsePeImage(*bytes, &img, &error)) << error;
    EXPECT_EQ(img.subsystem, 12);
    EXPECT_GT(img.sections.size(), 0u);
  }
}

struct HeaderCase {
  const char* name;
  // Edits the copy in place, using offsets worked out before the edit.
  std::function<void(std::vector<uint8_t>&, const Layout&)> corrupt;
  const char* message;
};

TEST_F(PeImageTest, CorruptedHeadersAreRefused) {
  const HeaderCase cases[] = {
      {"MZ signature", [](auto& b, auto&) { b[0] = 'X'; }, "no MZ signature"},
      {"PE offset past the end", [](auto& b, auto&) { Put32(b, 0x3C, static_cast<uint32_t>(b.size())); },
       "PE header offset"},
      {"PE signature", [](auto& b, auto& l) { b[l.pe + 1] = 'X'; }, "no PE signature"},
      {"32-bit x86 machine", [](auto& b, auto& l) { Put16(b, l.pe + 4, 0x14C); }, "machine 0x014c is not x86-64"},
      {"no sections", [](auto& b, auto& l) { Put16(b, l.pe + 6, 0); }, "section count 0"},
      {"PE32 magic", [](auto& b, auto& l) { Put16(b, l.opt, 0x10B); }, "is not PE32+"},
      {"application subsystem", [](auto& b, auto& l) { Put16(b, l.opt + 68, 10); },
       "subsystem 10 is not an EFI runtime driver"},
      {"boot driver subsystem", [](auto& b, auto& l) { Put16(b, l.opt + 68, 11); }, "subsystem 11"},
      {"section alignment 2 KB", [](auto& b, auto& l) { Put32(b, l.opt + 32, 0x800); }, "section alignment 0x800"},
      {"file alignment 3", [](auto& b, auto& l) { Put32(b, l.opt + 36, 3); }, "file alignment 0x3"},
      {"image size not aligned", [](auto& b, auto& l) { Put32(b, l.opt + 56, Get32(b, l.opt + 56) + 1); },
       "image size"},
      {"import table",
       [](auto& b, auto& l) {
         Put32(b, l.opt + 112 + 8, 0x1000);
         Put32(b, l.opt + 116 + 8, 40);
       },
       "import table"},
      {"too many data directories", [](auto& b, auto& l) { Put32(b, l.opt + 108, 64); }, "data directories"},
      {"section table past the end", [](auto& b, auto& l) { Put16(b, l.pe + 6, 90); }, "section table"},
      {"section data past the end",
       [](auto& b, auto& l) { Put32(b, l.Section(0) + 16, static_cast<uint32_t>(b.size())); },
       "runs past the end of the file"},
      {"section beyond the image", [](auto& b, auto& l) { Put32(b, l.Section(0) + 8, Get32(b, l.opt + 56)); },
       "lies outside the image size"},
      {"section misaligned", [](auto& b, auto& l) { Put32(b, l.Section(0) + 12, Get32(b, l.Section(0) + 12) + 0x10); },
       "is not section-aligned"},
      {"sections overlap", [](auto& b, auto& l) { Put32(b, l.Section(1) + 12, Get32(b, l.Section(0) + 12)); },
       "overlaps"},
      {"entry outside code", [](auto& b, auto& l) { Put32(b, l.opt + 16, 0x10); }, "entry point 0x10"},
      {"truncated file", [](auto& b, auto&) { b.resize(0x300); }, "past the end of the file"},
  };
  for (const HeaderCase& c : cases) {
    std::vector<uint8_t> bytes = driver;
    Layout l(bytes);
    c.corrupt(bytes, l);
    std::string error = Refusal(bytes);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
}

TEST_F(PeImageTest, ProbeRelocationsAreApplied) {
  emu::PeImage img;
  std::string error;
  ASSERT_TRUE(emu::ParsePeImage(probe, &img, &error)) << error;
  ASSERT_GT(img.reloc_size, 0u) << "the probe image must carry base relocations";
  std::vector<uint8_t> at_base(img.size_of_image), moved(img.size_of_image);
  // The load at the preferred base serves as the reference; comparing it with a second load
  // elsewhere shows what relocation changed without the test having to read the table itself.
  ASSERT_TRUE(emu::LoadPeImage(img, img.image_base, at_base.data(), &error)) << error;
  const uint64_t kDelta = 0x1230000;
  ASSERT_TRUE(emu::LoadPeImage(img, img.image_base + kDelta, moved.data(), &error)) << error;
  // Every difference is an aligned 64-bit word moved by exactly the delta; there is at least one.
  int fixed = 0;
  // Steps through aligned 8-byte words. A fix applied at an unaligned place, or to only half a
  // word, would show up as a difference other than kDelta.
  for (size_t i = 0; i + 8 <= at_base.size(); i += 8) {
    if (std::memcmp(&at_base[i], &moved[i], 8) == 0) continue;
    uint64_t a, b;
    std::memcpy(&a, &at_base[i], 8);
    std::memcpy(&b, &moved[i], 8);
    EXPECT_EQ(b - a, kDelta) << "at rva 0x" << std::hex << i;
    // The value before the move must be an address within the image, since only pointers into the
    // image may be shifted along with it.
    EXPECT_GE(a, img.image_base);
    EXPECT_LT(a, img.image_base + img.size_of_image);
    ++fixed;
  }
  EXPECT_GE(fixed, 3);  // the three table entries
}

struct RelocCase {
  const char* name;
  // Corrupts the first block: header at blk, its first entry at blk + 8.
  std::function<void(std::vector<uint8_t>&, size_t blk, const Layout&)> corrupt;
  const char* message;
};

TEST_F(PeImageTest, CorruptedRelocationsAreRefused) {
  Layout l0(probe);
  uint32_t reloc_rva = Get32(probe, l0.RelocDir());
  size_t blk0 = l0.FileOffset(probe, reloc_rva);
  ASSERT_NE(blk0, 0u);
  uint32_t image_size = Get32(probe, l0.opt + 56);
  const RelocCase cases[] = {
      {"HIGHLOW entry", [](auto& b, size_t blk, auto&) { Put16(b, blk + 8, (3 << 12) | (Get16(b, blk + 8) & 0xFFF)); },
       "type 3 is not supported"},
      {"unknown type 7", [](auto& b, size_t blk, auto&) { Put16(b, blk + 8, 7 << 12); }, "type 7 is not supported"},
      {"block size 0", [](auto& b, size_t blk, auto&) { Put32(b, blk + 4, 0); }, "size 0 is invalid"},
      {"block size odd", [](auto& b, size_t blk, auto&) { Put32(b, blk + 4, 9); }, "size 9 is invalid"},
      {"block larger than the table", [](auto& b, size_t blk, auto&) { Put32(b, blk + 4, 0x10000); }, "is invalid"},
      {"page outside the image", [=](auto& b, size_t blk, auto&) { Put32(b, blk, image_size); },
       "is outside the image"},
      {"entry at the last bytes of the image",
       [=](auto& b, size_t blk, auto&) {
         Put32(b, blk, image_size - 0x1000);
         Put16(b, blk + 8, (10 << 12) | 0xFFC);
       },
       "outside the image's sections"},
      {"entry inside the headers",
       [](auto& b, size_t blk, auto&) {
         Put32(b, blk, 0);
         Put16(b, blk + 8, (10 << 12) | 0x10);
       },
       "outside the image's sections"},
      {"directory beyond the image", [=](auto& b, size_t, auto& l) { Put32(b, l.RelocDir() + 4, image_size); },
       "relocation directory"},
  };
  for (const RelocCase& c : cases) {
    std::vector<uint8_t> bytes = probe;
    Layout l(bytes);
    c.corrupt(bytes, blk0, l);
    std::string error = LoadError(bytes, 0x100000000ULL);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  // At its own base the image needs no fixing, and the loader does not read the table.
  EXPECT_EQ(LoadError(probe, 0x180000000ULL), "");
}

TEST_F(PeImageTest, StrippedImageCannotMove) {
  std::vector<uint8_t> bytes = probe;
  Layout l(bytes);
  // The directory's RVA and size are both cleared and the header flag is set, so that the file
  // consistently says it has no table.
  Put32(bytes, l.RelocDir(), 0);
  Put32(bytes, l.RelocDir() + 4, 0);
  Put16(bytes, l.pe + 22, Get16(bytes, l.pe + 22) | 0x0001);  // relocations stripped
  EXPECT_NE(LoadError(bytes, 0x100000000ULL).find("has no relocations"), std::string::npos);
}

TEST(PeFile, MissingFileIsNamed) {
  emu::PeImage img;
  std::string error;
  // The whole message is compared, so the path must come first and be followed by the reason
  // alone.
  EXPECT_FALSE(emu::ReadPeFile("/nonexistent/PlatSmm.efi", &img, &error));
  EXPECT_EQ(error, "/nonexistent/PlatSmm.efi: cannot be read");
}

}  // namespace
