#include "cli/scenario/secrets.h"

#include <fmt/format.h>

#include "protocol/caller_protocol.h"
#include "sim/machine.h"

namespace cli {

namespace {

// The secrets kept in flash: secret wherever and whenever they are read.
struct StoredSecret {
  const char* what;
  uint64_t address, size;
};
constexpr StoredSecret kStoredSecrets[] = {
    {"stored password", proto::kFlashPassword, proto::kFlashPasswordSize},
    {"erase code of the key record", proto::kFlashKeyRecord + proto::kRecordEraseCode, proto::kEraseCodeSize},
    {"erase code of the backup record", proto::kFlashKeyBackup + proto::kRecordEraseCode, proto::kEraseCodeSize},
};

// What a mailbox call was asked, as its first access found the mailbox.
struct Request {
  uint8_t function;
  uint8_t service;        // M[33]
  uint8_t key_operation;  // M[175]
};

// Mailbox bytes that carry a secret during the calls that take one there.
struct CarriedSecret {
  const char* what;
  uint32_t offset, size;
  bool (*carried)(const Request& r);
};
constexpr CarriedSecret kCarriedSecrets[] = {
    {"password text entered at the gate", proto::kGateText, proto::kGateTextEnd - proto::kGateText,
     [](const Request& r) { return r.function == proto::kCallService && r.service == proto::kSvcPasswordGate; }},
    {"erase code presented to the key store", proto::kKeyChunk, proto::kEraseCodeSize,
     [](const Request& r) {
       return r.function == proto::kCallService && r.service == proto::kSvcKeyStoreWrite &&
              (r.key_operation == proto::kKeyCommit || r.key_operation == proto::kKeyErase);
     }},
};

bool Overlaps(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) { return a < b + b_size && b < a + a_size; }

// The function code of a mailbox call's context ("call 0x01"); false for
// a boot or an SMI.
bool CallFunction(const std::string& context, uint8_t* function) {
  unsigned code = 0;
  if (std::sscanf(context.c_str(), "call 0x%x", &code) != 1 || code > 0xFF) return false;
  *function = static_cast<uint8_t>(code);
  return true;
}

uint64_t SizeMask(unsigned size) { return size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1; }

}  // namespace

bool IsStoredSecret(uint64_t address) {
  for (const StoredSecret& s : kStoredSecrets)
    if (Overlaps(address, 1, s.address, s.size)) return true;
  return false;
}

void Secrets::Learn(sim::Machine& m) {
  run_ = m.run_serial();
  learnt_ = true;
  carried_.clear();
  after_secret_read_ = false;
  Request r{};
  if (!CallFunction(m.context(), &r.function)) return;
  uint64_t mailbox = m.mailbox_base();
  r.service = static_cast<uint8_t>(m.ExternalMemRead(mailbox + proto::kServiceCommand, 1));
  r.key_operation = static_cast<uint8_t>(m.ExternalMemRead(mailbox + proto::kKeyOperation, 1));
  for (const CarriedSecret& c : kCarriedSecrets)
    if (c.carried(r)) carried_.push_back({mailbox + c.offset, c.size});
}

bool Secrets::Touches(uint64_t address, unsigned size, uint64_t value) const {
  for (unsigned i = 0; i < size; ++i)
    if (Holds(address + i, static_cast<uint8_t>(value >> (8 * i)))) return true;
  for (const Range& r : carried_)
    if (Overlaps(address, size, r.address, r.size)) return true;
  return false;
}

bool Secrets::Secret(sim::Machine& m, sim::AccessKind kind, uint64_t address, unsigned size, uint64_t value) {
  if (!learnt_ || run_ != m.run_serial()) Learn(m);
  bool secret = Touches(address, size, value);
  if (kind == sim::AccessKind::MemRead) {
    after_secret_read_ = secret;
    read_value_ = value;
    read_size_ = size;
    return secret;
  }
  // A write of part of the value a secret read just gave copies the secret
  // (a byte loop, or a word read and written a byte at a time).
  bool copy = false;
  for (unsigned at = 0; after_secret_read_ && !copy && size <= read_size_ && at + size <= read_size_; ++at)
    copy = ((read_value_ >> (8 * at)) & SizeMask(size)) == (value & SizeMask(size));
  for (unsigned i = 0; i < size; ++i) {
    if (copy)
      copies_[address + i] = static_cast<uint8_t>(value >> (8 * i));
    else
      copies_.erase(address + i);
  }
  return secret || copy;
}

bool Secrets::Holds(uint64_t address, uint8_t value) const {
  if (IsStoredSecret(address)) return true;
  auto it = copies_.find(address);
  return it != copies_.end() && it->second == value;
}

std::vector<bool> Secrets::Hidden(uint64_t address, const std::vector<uint8_t>& bytes) const {
  std::vector<bool> hidden(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) hidden[i] = Holds(address + i, bytes[i]);
  return hidden;
}

std::string Secrets::Hex(uint64_t address, const std::vector<uint8_t>& bytes) const {
  std::string hex = "0x";
  for (size_t i = 0; i < bytes.size(); ++i)
    hex += Holds(address + i, bytes[i]) ? "--" : fmt::format("{:02x}", bytes[i]);
  return hex;
}

}  // namespace cli
