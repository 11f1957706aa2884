// What a firmware engineer needs to act on a fault in the image: the
// driver function and offset of a code address, from the link map lld-link
// writes beside the image (PlatSmm.map beside PlatSmm.efi), and the
// instruction there, disassembled (Capstone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace emu {

// The functions of an image by relative virtual address.
class LinkMap {
 public:
  // Reads an lld-link (MSVC-style) map; false with *error set when it
  // cannot be read or names no code.
  bool Load(const std::string& path, std::string* error);
  // "hw::Stall+0x1c", "PlatSmmEntry"; empty when rva lies before the first
  // function or past the end of the code.
  std::string FunctionAt(uint64_t rva) const;
  // Where the function of that name starts; false when the map has none.
  bool Find(const std::string& name, uint64_t* rva) const;
  bool empty() const { return functions_.empty(); }

 private:
  struct Function {
    uint64_t rva;
    std::string name;
  };
  std::vector<Function> functions_;  // sorted by rva
  uint64_t code_end_ = 0;            // rva past the last code section
};

// The link map at path, read once a process while the file stays as it
// was (its size and modification time); an empty map when it cannot be read.
std::shared_ptr<const LinkMap> SharedLinkMap(const std::string& path);

// The name a reader knows of a decorated (MSVC) C++ name: its scopes and
// identifier, "hw::Stall" for "?Stall@hw@@YAX_K@Z"; an anonymous namespace
// is left out. Names that are not decorated, or decorated otherwise
// (operators, templates), come back as they are.
std::string Undecorate(const std::string& name);

// The first instruction in code[0..size), at address, in Intel syntax
// ("mov byte ptr [rip], al"); empty when it does not decode.
std::string Disassemble(const uint8_t* code, size_t size, uint64_t address);

// Where the link map of an image file lies: its path with ".map" for ".efi".
std::string LinkMapPath(const std::string& image_path);

}  // namespace emu
