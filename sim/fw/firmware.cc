// What each firmware service operation does to the machine, whichever
// engine's binding called it. Absent services are not found; failing ones
// answer EFI_DEVICE_ERROR from every operation.
#include <fmt/format.h>

#include <cstring>

#include "sim/machine.h"

namespace sim {

void Machine::NoteServiceCall(const char* service, const char* operation, std::string detail, EFI_STATUS status) {
  service_calls_.push_back({service, operation, std::move(detail), status});
}

EFI_STATUS Machine::LocateService(const EFI_GUID& guid, bool smram, ServiceId* found) {
  const char* via = smram ? "runtime-locator" : "boot-services";
  if (smram && mode(ServiceId::RuntimeLocator) == ServiceMode::Failing) {
    NoteServiceCall(via, "locate", "", EFI_DEVICE_ERROR);
    return EFI_DEVICE_ERROR;
  }
  for (int i = 0; i < kServiceCount; ++i) {
    auto id = static_cast<ServiceId>(i);
    if (!GuidEqual(guid, ServiceGuid(id))) continue;
    bool listed = smram ? ServiceInSmramDatabase(id) : ServiceInBootDatabase(id);
    EFI_STATUS s = (!listed || mode(id) == ServiceMode::Absent) ? EFI_NOT_FOUND : EFI_SUCCESS;
    NoteServiceCall(via, "locate", ServiceName(id), s);
    if (s == EFI_SUCCESS) *found = id;
    return s;
  }
  NoteServiceCall(via, "locate", "unknown guid", EFI_NOT_FOUND);
  return EFI_NOT_FOUND;
}

EFI_STATUS Machine::SmmBaseInSmm(bool* in_smm) {
  if (mode(ServiceId::SmmBase) == ServiceMode::Failing) {
    NoteServiceCall("smm-base", "InSmm", "", EFI_DEVICE_ERROR);
    return EFI_DEVICE_ERROR;
  }
  *in_smm = in_smm_;
  NoteServiceCall("smm-base", "InSmm", in_smm_ ? "in smm" : "outside smm", EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS Machine::SmmBaseRegister(const uint8_t* path, uint64_t path_size) {
  boot_report_.registered_path_null = path == nullptr;
  boot_report_.registered_path.assign(path, path + (path ? path_size : 0));
  if (mode(ServiceId::SmmBase) == ServiceMode::Failing || in_smm_) {
    NoteServiceCall("smm-base", "Register", "", EFI_DEVICE_ERROR);
    return EFI_DEVICE_ERROR;
  }
  NoteServiceCall("smm-base", "Register", fmt::format("path of {} bytes", path_size), EFI_SUCCESS);
  std::string saved = context_;
  context_ = "boot smm";
  in_smm_ = true;
  EFI_STATUS inner = engine_->LoadSmmCopy(*this);
  in_smm_ = false;
  context_ = saved;
  boot_report_.inner_ran = true;
  boot_report_.inner_status = inner;
  return EFI_SUCCESS;
}

EFI_STATUS Machine::SmmBaseGetSmst() {
  EFI_STATUS s = mode(ServiceId::SmmBase) == ServiceMode::Failing ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  NoteServiceCall("smm-base", "GetSmstLocation", "", s);
  return s;
}

EFI_STATUS Machine::SwDispatchRegister(uint64_t handler, uint64_t value) {
  if (mode(ServiceId::SwDispatch) == ServiceMode::Failing) {
    NoteServiceCall("sw-dispatch", "Register", "", EFI_DEVICE_ERROR);
    return EFI_DEVICE_ERROR;
  }
  sw_smi_handlers_.push_back({handler, value});
  NoteServiceCall("sw-dispatch", "Register", fmt::format("handler for SMI value 0x{:02x}", value), EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS Machine::ThunkVideoInt(const IA32_REGISTER_BLOCK& regs) {
  if (mode(ServiceId::Thunk) == ServiceMode::Failing) {
    NoteServiceCall("thunk", "VideoInt", "", EFI_DEVICE_ERROR);
    return EFI_DEVICE_ERROR;
  }
  thunk_log_.push_back(regs);
  NoteServiceCall("thunk", "VideoInt", fmt::format("eax 0x{:08x} ebx 0x{:08x} ecx 0x{:08x}", regs.Eax, regs.Ebx, regs.Ecx),
                  EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS Machine::MailboxConfigureCall(const MailboxConfigure& args) {
  if (mode(ServiceId::MailboxCall) == ServiceMode::Failing) {
    NoteServiceCall("mailbox-call", "Configure", "", EFI_DEVICE_ERROR);
    return EFI_DEVICE_ERROR;
  }
  mailbox_configures_.push_back(args);
  NoteServiceCall("mailbox-call", "Configure",
                  fmt::format("port 0x{:02x}, 0x{:x}, block 0x{:x}+0x{:x}, 0x{:02x}, mailbox 0x{:x}", args.smi_port,
                              args.reserved, args.block_address, args.block_size, args.arg5, args.mailbox),
                  EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS Machine::MailboxRegisterCallback(uint64_t handler) {
  if (mode(ServiceId::MailboxCall) == ServiceMode::Failing) {
    NoteServiceCall("mailbox-call", "RegisterCallback", "", EFI_DEVICE_ERROR);
    return EFI_DEVICE_ERROR;
  }
  mailbox_callback_ = handler;
  NoteServiceCall("mailbox-call", "RegisterCallback", "", EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS Machine::SmmAccessGetCapabilities(uint64_t* size, uint8_t* map) {
  const std::vector<SmramRegion>& regions = config_.smram_map;
  uint64_t buffer = *size;
  uint64_t need = regions.size() * kSmramRegionBytes;
  SmmAccessAnswer answer{true, EFI_SUCCESS, buffer, buffer, 0};
  if (mode(ServiceId::SmmAccess) == ServiceMode::Failing) {
    answer.status = EFI_DEVICE_ERROR;
  } else if (buffer < need) {
    answer.status = EFI_BUFFER_TOO_SMALL;
    answer.reported_size = *size = need;
  } else if (map == nullptr && need != 0) {
    answer.status = EFI_INVALID_PARAMETER;
  } else {
    for (size_t i = 0; i < regions.size(); ++i) {
      const SmramRegion& r = regions[i];
      const uint64_t fields[4] = {r.physical_start, r.cpu_start, r.size, r.state};
      std::memcpy(map + i * kSmramRegionBytes, fields, sizeof fields);
    }
    answer.regions_given = regions.size();
    answer.reported_size = *size = config_.smram_map_reported_size.value_or(need);
  }
  boot_report_.smm_access = answer;
  NoteServiceCall("smm-access", "GetCapabilities",
                  fmt::format("buffer {} bytes, {} regions", buffer, regions.size()), answer.status);
  return answer.status;
}

EFI_STATUS Machine::VariableGet(const std::u16string& name, const EFI_GUID& vendor, uint32_t* attributes,
                                uint64_t* size, uint8_t* data) {
  EFI_STATUS s = mode(ServiceId::Variable) == ServiceMode::Failing ? EFI_DEVICE_ERROR
                                                                   : variables_.Get(name, vendor, attributes, size, data);
  NoteServiceCall("variable", "GetVariable", VariableStore::Key(name, vendor) + fmt::format(" size {}", *size), s);
  return s;
}

EFI_STATUS Machine::VariableSet(const std::u16string& name, const EFI_GUID& vendor, uint32_t attributes, uint64_t size,
                                const uint8_t* data) {
  EFI_STATUS s = mode(ServiceId::Variable) == ServiceMode::Failing ? EFI_DEVICE_ERROR
                                                                   : variables_.Set(name, vendor, attributes, size, data);
  NoteServiceCall("variable", "SetVariable",
                  VariableStore::Key(name, vendor) + fmt::format(" attributes 0x{:x} size {}", attributes, size), s);
  return s;
}

EFI_STATUS Machine::FlashErase(uint64_t address, uint64_t size) {
  EFI_STATUS s = EFI_DEVICE_ERROR;
  if (mode(ServiceId::Flash) != ServiceMode::Failing && dev_.flash.Erase(address, size) == FlashResult::Done) {
    s = EFI_SUCCESS;
    clock_.Advance(config_.costs.flash_erase_4k_ns * ((size + kFlashBlockSize - 1) / kFlashBlockSize));
  }
  NoteServiceCall("flash", "Erase", fmt::format("0x{:08x} size 0x{:x}", address, size), s);
  return s;
}

EFI_STATUS Machine::FlashWrite(uint64_t address, uint64_t size, const uint8_t* data) {
  EFI_STATUS s = EFI_DEVICE_ERROR;
  if (mode(ServiceId::Flash) != ServiceMode::Failing && dev_.flash.Write(address, data, size) == FlashResult::Done) {
    s = EFI_SUCCESS;
    clock_.Advance(config_.costs.flash_program_page_ns * ((size + 255) / 256));
  }
  NoteServiceCall("flash", "Write", fmt::format("0x{:08x} size 0x{:x}", address, size), s);
  return s;
}

}  // namespace sim
