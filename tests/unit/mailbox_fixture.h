// A booted default machine with the mailbox registered through sub-function
// 0xE3, and helpers to fill the mailbox, SetupData and CMOS as a caller would.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "mailbox/grant_marker.h"
#include "protocol/caller_protocol.h"
#include "sim/devices/cmos_regs.h"
#include "sim/devices/legacy_regs.h"
#include "unit/machine_fixture.h"

class MailboxTest : public MachineTest {
 protected:
  void SetUp() override {
    Boot();
    RegisterMailbox();
  }

  // ACPI's way in: sub-function 0xE3 in port 0xB3, then SMI 0xBE.
  void RegisterMailbox() {
    m.ExternalIoWrite(sim::kApmStatusPort, 0xE3, 1);
    m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  }

  uint8_t Call(uint8_t code) {
    std::optional<uint8_t> r = m.MailboxCall(code);
    EXPECT_TRUE(r.has_value()) << "no mailbox callback registered";
    return r.value_or(0xEE);
  }

  void set_mbox(unsigned off, std::initializer_list<uint8_t> bytes) {
    unsigned i = 0;
    for (uint8_t b : bytes) MachineTest::set_mbox(off + i++, b);
  }
  using MachineTest::set_mbox;
  std::vector<uint8_t> mbox_bytes(unsigned off, unsigned count) { return m.ReadBytes(m.mailbox_base() + off, count); }
  void fill_data(uint8_t v) {
    for (unsigned i = 34; i <= 65; ++i) MachineTest::set_mbox(i, v);
  }
  uint32_t mbox32(unsigned off) { return static_cast<uint32_t>(m.ExternalMemRead(m.mailbox_base() + off, 4)); }
  void set_mbox32(unsigned off, uint32_t v) { m.ExternalMemWrite(m.mailbox_base() + off, v, 4); }

  // The password gate, service command 0x42, with a request in M[856..859];
  // answers what the gate left there.
  uint32_t Gate(uint32_t request) {
    set_mbox32(proto::kGateStatus, request);
    set_mbox(proto::kServiceCommand, proto::kSvcPasswordGate);
    EXPECT_EQ(Call(0x01), 1);
    return mbox32(proto::kGateStatus);
  }
  // A check of text: the units from M[886] with a zero unit behind them
  // while room is left, M[884] twice the units unless length is given.
  uint32_t GateCheck(const std::u16string& text, int length = -1) {
    for (unsigned off = proto::kGateText; off < proto::kGateTextEnd; ++off) MachineTest::set_mbox(off, 0x5A);
    for (size_t i = 0; i <= text.size() && i < 63; ++i)
      m.ExternalMemWrite(m.mailbox_base() + proto::kGateText + 2 * i, i < text.size() ? text[i] : 0, 2);
    MachineTest::set_mbox(proto::kGateTextLength, static_cast<uint8_t>(length < 0 ? 2 * text.size() : length));
    return Gate(0);
  }
  // Access as a caller obtains it: with no password stored (the default
  // machine) any text but the keyword is granted.
  void Grant() { EXPECT_EQ(GateCheck(u"A"), mailbox::kGrantMarker) << "no grant"; }

  uint8_t setup(unsigned off) { return static_cast<uint8_t>(m.ExternalMemRead(m.setup_base() + off, 1)); }
  void set_setup(unsigned off, uint8_t v) { m.ExternalMemWrite(m.setup_base() + off, v, 1); }
  void set_setup32(unsigned off, uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) set_setup(off + i, static_cast<uint8_t>(v >> (8 * i)));
  }

  void set_cmos(int bank, unsigned index, uint8_t v) { m.dev().cmos.bank[bank][index] = v; }
  // The stored boot order, CMOS bank 1 indexes 0x05..0x0B: the codes given,
  // fill in the positions behind them.
  void set_boot_order(const std::vector<uint8_t>& order, uint8_t fill = 0) {
    for (unsigned k = 0; k < 7; ++k) set_cmos(1, 0x05 + k, k < order.size() ? order[k] : fill);
  }
  std::vector<uint8_t> boot_order() const {
    std::vector<uint8_t> v;
    for (unsigned k = 0; k < 7; ++k) v.push_back(cmos(1, 0x05 + k));
    return v;
  }
  uint16_t cmos_sum(unsigned first, unsigned last) const {
    uint16_t s = 0;
    for (unsigned i = first; i <= last; ++i) s = static_cast<uint16_t>(s + cmos(1, i));
    return s;
  }
  uint16_t stored_sum(unsigned hi, unsigned lo) const { return static_cast<uint16_t>(cmos(1, hi) << 8 | cmos(1, lo)); }
  bool sum_valid(const sim::CmosSumLayout& r) const { return cmos_sum(r.first, r.last) == stored_sum(r.hi, r.lo); }
  bool low_sum_valid() const { return sum_valid(sim::kCmosSumLow); }
  bool high_sum_valid() const { return sum_valid(sim::kCmosSumHigh); }

  // Bank 1 bytes the driver writes from now on, (index, value) in the order
  // written; the index is the one last selected on port 0x72.
  struct CmosByteWrite {
    uint8_t index, value;
    bool operator==(const CmosByteWrite&) const = default;
    friend void PrintTo(const CmosByteWrite& w, std::ostream* os) {
      *os << "[0x" << std::hex << int(w.index) << "] := 0x" << int(w.value) << std::dec;
    }
  };
  std::vector<CmosByteWrite> cmos_writes;
  void RecordCmosWrites() {
    cmos_writes.clear();
    m.SetTraceSink([this](const sim::TraceEvent& e) {
      if (e.kind != sim::AccessKind::IoWrite) return;
      if (e.address == sim::kCmosBank1Index) cmos_selected_ = static_cast<uint8_t>(e.value & sim::kCmosIndexBits);
      if (e.address == sim::kCmosBank1Data) cmos_writes.push_back({cmos_selected_, static_cast<uint8_t>(e.value)});
    });
  }

  // Number of variable-service calls of one operation since boot.
  int variable_calls(const char* operation) const {
    int n = 0;
    for (const sim::ServiceCall& c : m.service_calls())
      if (c.service == "variable" && c.operation == operation) ++n;
    return n;
  }

 private:
  uint8_t cmos_selected_ = 0;
};
