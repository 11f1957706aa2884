#include "sim/fw/variable_store.h"

#include <fmt/format.h>

#include <cstring>

namespace sim {

std::string VariableStore::Key(const std::u16string& name, const EFI_GUID& g) {
  std::string ascii;
  for (char16_t c : name) ascii += c < 0x80 ? static_cast<char>(c) : '?';
  return fmt::format("{}-{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", ascii, g.Data1,
                     g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                     g.Data4[6], g.Data4[7]);
}

// Returns null for a missing variable. The pointer leads into the map and holds until that
// variable is deleted; a later Set of the same variable shows through it.
const Variable* VariableStore::Find(const std::u16string& name, const EFI_GUID& vendor) const {
  auto it = vars_.find(Key(name, vendor));
  return it == vars_.end() ? nullptr : &it->second;
}

EFI_STATUS VariableStore::Get(const std::u16string& name, const EFI_GUID& vendor, uint32_t* attributes, uint64_t* size,
                              uint8_t* data) const {
  const Variable* v = Find(name, vendor);
  if (v == nullptr) return EFI_NOT_FOUND;
  // A 5-byte variable read with *size 3 sets *size to 5 and leaves data and attributes untouched;
  // a second call with 5 succeeds.
  if (*size < v->data.size()) {
    *size = v->data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (!v->data.empty()) std::memcpy(data, v->data.data(), v->data.size());
  *size = v->data.size();
  if (attributes != nullptr) *attributes = v->attributes;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const std::u16string& name, const EFI_GUID& vendor, uint32_t attributes, uint64_t size,
                              const uint8_t* data) {
  std::string key = Key(name, vendor);
  if (size == 0) {
    // erase returns the number of entries removed, so deleting a missing variable answers
    // EFI_NOT_FOUND.
    return vars_.erase(key) ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  // Creates the entry or reuses it; the old attributes and data of an existing variable are
  // replaced whole.
  Variable& v = vars_[key];
  v.name = name;
  v.vendor = vendor;
  v.attributes = attributes;
  v.data.assign(data, data + size);
  return EFI_SUCCESS;
}

}  // namespace sim
