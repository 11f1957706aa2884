// How the firmware core reaches the memory a pointer argument names: each
// engine gives host bytes for an address in its own world (a host pointer
// natively, emulated memory in the image engine).
#pragma once

#include <cstdint>

namespace sim {

class FwMemory {
 public:
  virtual ~FwMemory() = default;
  // Host bytes of [address, address + size), or null when the engine cannot
  // hand them to a service; the engine then records why, naming `what`.
  virtual uint8_t* Bytes(uint64_t address, uint64_t size, const char* what) = 0;
  // How many bytes from address on may be read, at most max: the bound of
  // a walk whose length the data itself gives (a device path).
  virtual uint64_t Reach(uint64_t address, uint64_t max) = 0;
};

}  // namespace sim
