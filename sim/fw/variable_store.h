// The UEFI variable store behind the SMM variable service: variables by
// name and vendor GUID, each with attributes and data.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/uefi_types.h"

namespace sim {

struct Variable {
  std::u16string name;
  EFI_GUID vendor{};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

class VariableStore {
 public:
  static std::string Key(const std::u16string& name, const EFI_GUID& vendor);

  // UEFI GetVariable contract: EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL (size
  // set to the needed size) or EFI_SUCCESS (data copied, size and
  // attributes set).
  EFI_STATUS Get(const std::u16string& name, const EFI_GUID& vendor, uint32_t* attributes, uint64_t* size,
                 uint8_t* data) const;
  // UEFI SetVariable contract: size 0 deletes.
  EFI_STATUS Set(const std::u16string& name, const EFI_GUID& vendor, uint32_t attributes, uint64_t size,
                 const uint8_t* data);

  const Variable* Find(const std::u16string& name, const EFI_GUID& vendor) const;
  std::map<std::string, Variable>& all() { return vars_; }
  const std::map<std::string, Variable>& all() const { return vars_; }

 private:
  std::map<std::string, Variable> vars_;  // by Key()
};

}  // namespace sim
