// What the command keeps out of everything it prints unless it is run with
// --show-secrets: the stored password, the stored erase code (in the key
// record and in its backup), the password text a caller hands the password
// gate, the erase code it presents to the key store, and every byte the
// driver copies from one of them. One definition, asked by the machine
// about every driver memory access (so every trace: text, JSON, Chrome,
// qtest, the tools') and by the dumps and the tools for the bytes they show.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/access.h"

namespace cli {

// Whether a physical byte holds a secret kept in flash.
bool IsStoredSecret(uint64_t address);

class Secrets : public sim::Redactor {
 public:
  bool Secret(sim::Machine& m, sim::AccessKind kind, uint64_t address, unsigned size, uint64_t value) override;
  // Whether the byte at address, holding value now, is a secret: a stored
  // one, or a copy the driver made of one that is still there.
  bool Holds(uint64_t address, uint8_t value) const;
  // For each of bytes (read from address on) whether it is hidden.
  std::vector<bool> Hidden(uint64_t address, const std::vector<uint8_t>& bytes) const;
  // bytes as 0xHEX, each hidden byte as "--".
  std::string Hex(uint64_t address, const std::vector<uint8_t>& bytes) const;

 private:
  struct Range {
    uint64_t address, size;
  };
  void Learn(sim::Machine& m);
  bool Touches(uint64_t address, unsigned size, uint64_t value) const;

  uint64_t run_ = 0;  // run serial of the boot, SMI or call learnt
  bool learnt_ = false;
  std::vector<Range> carried_;  // mailbox bytes that carry a secret in that run
  // The last driver memory read, when it touched a secret: a write that
  // follows it with part of its value is a copy.
  bool after_secret_read_ = false;
  uint64_t read_value_ = 0;
  unsigned read_size_ = 0;
  std::map<uint64_t, uint8_t> copies_;  // address -> the secret byte the driver wrote there
};

}  // namespace cli
