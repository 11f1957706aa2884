// What the firmware services do to the machine. The rules of each
// operation (arguments, failing services, the service log) are the
// firmware core's (fw_core.h, fw_ops.cc).
#include "sim/machine.h"

namespace sim {

// Entries are appended, so the log keeps the order in which calls are noted, each with the status
// its caller was given.
void Machine::NoteServiceCall(const char* service, const char* operation, std::string detail, EFI_STATUS status) {
  service_calls_.push_back({service, operation, std::move(detail), status});
}

void Machine::NoteRegisteredPath(const uint8_t* path, uint64_t path_size) {
  boot_report_.registered_path_null = path == nullptr;
  boot_report_.registered_path.assign(path, path + (path ? path_size : 0));
}

void Machine::RunSmmCopy() {
  std::string saved = context_;
  context_ = "boot smm";
  in_smm_ = true;
  EFI_STATUS inner = engine_->LoadSmmCopy(*this);
  in_smm_ = false;
  context_ = saved;
  boot_report_.inner_ran = true;
  boot_report_.inner_status = inner;
}

EFI_STATUS Machine::FlashErase(uint64_t address, uint64_t size) {
  if (mode(ServiceId::Flash) == ServiceMode::Failing || dev_.flash.Erase(address, size) != FlashResult::Done)
    return EFI_DEVICE_ERROR;
  clock_.Advance(config_.costs.flash_erase_4k_ns * ((size + kFlashBlockSize - 1) / kFlashBlockSize));
  return EFI_SUCCESS;
}

EFI_STATUS Machine::FlashWrite(uint64_t address, uint64_t size, const uint8_t* data) {
  if (mode(ServiceId::Flash) == ServiceMode::Failing || dev_.flash.Write(address, data, size) != FlashResult::Done)
    return EFI_DEVICE_ERROR;
  clock_.Advance(config_.costs.flash_program_page_ns * ((size + 255) / 256));
  return EFI_SUCCESS;
}

}  // namespace sim
