// Software SMI 0xBE: the sub-function code is read from port 0xB3, the port
// is cleared, and the sub-function of the table runs.
#include "core/startup.h"
#include "platform/cpu.h"

namespace core {

namespace {

constexpr uint16_t kSubFunctionPort = 0xB3;

struct SubFunction {
  uint8_t code;
  void (*run)();
};

// Sub-functions by code; an unlisted code does nothing.
constexpr SubFunction kSubFunctions[] = {
    {0x00, nullptr},  // placeholder row; the table grows with the sub-functions
};

}  // namespace

void EFIAPI SwSmiDispatcher(EFI_HANDLE, EFI_SMM_SW_DISPATCH_CONTEXT*) {
  uint8_t code = cpu::IoRead8(kSubFunctionPort);
  cpu::IoWrite8(kSubFunctionPort, 0);
  for (const SubFunction& f : kSubFunctions) {
    if (f.code == code && f.run != nullptr) {
      f.run();
      return;
    }
  }
}

}  // namespace core
