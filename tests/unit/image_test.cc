// The shipped image: PE32+, x86-64, EFI runtime driver, no imports, an entry point.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<uint8_t> ReadImage() {
  std::ifstream f(PLATSMM_EFI_PATH, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

uint32_t U32(const std::vector<uint8_t>& b, size_t off) {
  return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t off) { return static_cast<uint16_t>(b[off] | b[off + 1] << 8); }

TEST(Image, IsPe32PlusRuntimeDriverWithoutImports) {
  std::vector<uint8_t> img = ReadImage();
  ASSERT_GT(img.size(), 0x200u) << PLATSMM_EFI_PATH;
  ASSERT_EQ(U16(img, 0), 0x5A4D);  // "MZ"
  uint32_t pe = U32(img, 0x3C);
  ASSERT_LT(pe + 0x108, img.size());
  EXPECT_EQ(U32(img, pe), 0x00004550u);  // "PE\0\0"
  EXPECT_EQ(U16(img, pe + 4), 0x8664);   // x86-64
  size_t opt = pe + 24;
  EXPECT_EQ(U16(img, opt), 0x20B);      // PE32+
  EXPECT_NE(U32(img, opt + 16), 0u);    // AddressOfEntryPoint
  EXPECT_EQ(U16(img, opt + 68), 12);    // EFI runtime driver
  uint32_t dirs = U32(img, opt + 108);  // NumberOfRvaAndSizes
  ASSERT_GE(dirs, 6u);
  EXPECT_EQ(U32(img, opt + 112 + 8 * 1), 0u);      // import table RVA
  EXPECT_EQ(U32(img, opt + 112 + 8 * 1 + 4), 0u);  // import table size
  EXPECT_EQ(U16(img, pe + 22) & 0x0001, 0);        // relocatable: relocations not stripped
}

}  // namespace
