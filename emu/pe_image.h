// A PE32+ loader for EFI driver images: checks the headers, lays the
// sections out at a chosen address and applies the base relocations, the
// way a firmware image loader does. A malformed image is refused with a
// message saying what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// Section permissions, from the section characteristics.
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;

struct PeSection {
  std::string name;
  uint32_t rva = 0;
  uint32_t virtual_size = 0;  // bytes the section occupies in memory
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;  // bytes taken from the file (the rest is zero)
  uint32_t characteristics = 0;
};

struct PeImage {
  std::vector<uint8_t> file;
  uint64_t image_base = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t entry_rva = 0;
  uint32_t section_alignment = 0;
  uint16_t subsystem = 0;
  bool relocs_stripped = false;
  uint32_t reloc_rva = 0, reloc_size = 0;
  std::vector<PeSection> sections;
};

// The largest image the loader accepts.
constexpr uint32_t kMaxImageSize = 0x20000;  // 128 KB: the size of each copy's area in firmware memory
constexpr uint16_t kSubsystemEfiRuntimeDriver = 12;

// Checks the headers and the section table of a file. On refusal returns
// false with *error saying why.
bool ParsePeImage(std::vector<uint8_t> file, PeImage* image, std::string* error);

// Lays the image out for load_address into dest (size_of_image bytes):
// headers and section contents copied, everything else zero, base
// relocations applied. Refuses unknown relocation types and entries that
// fall outside the image.
bool LoadPeImage(const PeImage& image, uint64_t load_address, uint8_t* dest, std::string* error);

// Reads and parses a file; the error names the path.
bool ReadPeFile(const std::string& path, PeImage* image, std::string* error);

}  // namespace emu
