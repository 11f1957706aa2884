// The firmware core: performs every firmware service operation the driver
// calls, whichever engine runs it. The engine hands over the arguments as
// plain 64-bit words and reaches its own memory for the core through
// FwMemory; the core applies the service rules (fw_ops.h), keeps the pool
// heaps and names what it hands back as FwObjects, which the engine has
// placed at its own addresses.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/uefi_types.h"
#include "sim/engine.h"
#include "sim/fw/fw_memory.h"
#include "sim/fw/fw_object.h"
#include "sim/fw/fw_ops.h"
#include "sim/fw/pool_heap.h"

namespace sim {

class Machine;

class FirmwareCore {
 public:
  FirmwareCore(Machine& m, FwMemory& memory) : m_(m), memory_(memory) {}
  FirmwareCore(const FirmwareCore&) = delete;
  FirmwareCore& operator=(const FirmwareCore&) = delete;

  // Where the engine keeps an object; 0 (the default) for one it lacks.
  void Place(FwObject o, uint64_t address) { objects_[static_cast<int>(o)] = address; }
  uint64_t AddressOf(FwObject o) const { return objects_[static_cast<int>(o)]; }
  // The object placed at address; FwObject::Count when none is.
  FwObject ObjectAt(uint64_t address) const;

  // The memory of a heap: HeapSize(h) bytes, host view and driver address.
  void AttachHeap(Heap h, uint8_t* host, uint64_t base) { heaps_[static_cast<int>(h)].Attach(host, base, HeapSize(h)); }
  PoolHeap& heap(Heap h) { return heaps_[static_cast<int>(h)]; }

  // Performs one operation. args[i] is argument i as the calling convention
  // passes it (pointers as addresses of the engine's world); parameters
  // narrower than 64 bits are cut to their width here. Returns the status
  // for the driver, or kEfiAborted when the memory an argument names could
  // not be reached (the engine has recorded that fault).
  // Caution: outside input (the arguments and the memory they name).
  EFI_STATUS Call(FwOp op, const uint64_t* args);

  Machine& machine() { return m_; }
  FwMemory& memory() { return memory_; }

 private:
  Machine& m_;
  FwMemory& memory_;
  std::array<uint64_t, kFwObjectCount> objects_{};
  std::array<PoolHeap, kHeapCount> heaps_{};
};

// One operation in progress, as the operations of fw_ops.cc see it.
class FwCall {
 public:
  FwCall(FirmwareCore& core, const FwOpRow& row, const uint64_t* args) : core(core), row(row), args_(args) {}

  uint64_t Arg(int i) const { return args_[i]; }
  Machine& m() const { return core.machine(); }
  // The owning service is in failing mode.
  bool Failing() const;
  // Adds the call to the service log under the row's labels.
  void Log(std::string detail, EFI_STATUS status) const;

  // Memory named by an argument; false or null after a fault.
  uint8_t* Bytes(uint64_t at, uint64_t size, const char* what) const { return core.memory().Bytes(at, size, what); }
  template <typename T>
  bool Get(uint64_t at, T* v, const char* what) const {
    const uint8_t* p = Bytes(at, sizeof(T), what);
    if (p) std::memcpy(v, p, sizeof(T));
    return p != nullptr;
  }
  template <typename T>
  bool Put(uint64_t at, T v, const char* what) const {
    uint8_t* p = Bytes(at, sizeof(T), what);
    if (p) std::memcpy(p, &v, sizeof(T));
    return p != nullptr;
  }

  FirmwareCore& core;
  const FwOpRow& row;

 private:
  const uint64_t* args_;
};

}  // namespace sim
