#include "sim/checks/refetch_exceptions.h"

#include "protocol/caller_protocol.h"

namespace sim::checks {

namespace {

using namespace proto;
constexpr uint8_t kBootOrderCommands[] = {kCmdBootOrder, kCmdBootOrderRead, kCmdBootOrderWrite};
// An ACPI table's header: the length at 4..7, the checksum at 9, the OEM
// ID and OEM table ID at 10..23.
constexpr uint64_t kLengthFirst = 4, kLengthLast = 7, kChecksum = 9, kOemFirst = 10, kOemLast = 23;
constexpr uint64_t kHeaderSize = 36;

bool ByteRead(const LoggedAccess& a, uint64_t address) { return !a.write && a.size == 1 && a.address == address; }

// The call's first access, when it read the mailbox byte at offset.
bool FirstRead(const RunLog& log, uint64_t mailbox, uint64_t offset, uint8_t* value) {
  if (log.accesses.empty()) return false;
  const LoggedAccess& a = log.accesses.front();
  *value = static_cast<uint8_t>(a.value);
  return a.at == 1 && ByteRead(a, mailbox + offset);
}

bool InData(const Refetch& f, uint64_t mailbox) { return f.address - (mailbox + kData) < kDataSize; }

// The reads of a family-2 request-phase call begin with the dispatcher's
// copy of the request: M[32] as the call's first access, then M[34..65]
// one byte each.
bool ReadByRequestCopy(const Refetch& f, const RunLog& log, uint64_t mailbox) {
  const LoggedAccess& first = log.accesses[f.first];
  return log.context == "call 0x02" && InData(f, mailbox) && ByteRead(first, f.address) &&
         first.at == 2 + (f.address - (mailbox + kData));
}

// A checksum pass: one-byte reads of consecutive addresses over a whole
// table (at least its header), between two writes of the table's checksum
// byte (the zero it is summed as, then the sum's complement).
bool InChecksumPass(const Refetch& f, const RunLog& log) {
  const std::vector<LoggedAccess>& a = log.accesses;
  size_t begin = f.again, end = f.again;
  while (begin > 0 && ByteRead(a[begin - 1], a[begin].address - 1)) --begin;
  while (end + 1 < a.size() && ByteRead(a[end + 1], a[end].address + 1)) ++end;
  uint64_t table = a[begin].address;
  auto checksumWrite = [&](size_t i) {
    return i < a.size() && a[i].write && a[i].size == 1 && a[i].address == table + kChecksum;
  };
  return end - begin + 1 >= kHeaderSize && begin > 0 && checksumWrite(begin - 1) && checksumWrite(end + 1);
}

// A command call of the boot-order exchange, or a preset request.
bool BootOrderCall(const Refetch& f, const RunLog& log, uint64_t mailbox) {
  if (!InData(f, mailbox)) return false;
  if (log.context == "call 0x00") return true;
  uint8_t command = 0;
  if (log.context != "call 0x02" || !FirstRead(log, mailbox, kCommand, &command)) return false;
  for (uint8_t c : kBootOrderCommands)
    if (command == c) return true;
  return false;
}

// The list entry through which the read at index i examines a table: the
// last 32-bit read before it whose value is the address of a table header
// holding the byte read in its length or OEM ID fields.
const LoggedAccess* EntryOf(const RunLog& log, size_t i, uint64_t byte) {
  for (size_t k = i; k-- > 0;) {
    const LoggedAccess& e = log.accesses[k];
    uint64_t off = byte - e.value;
    if (!e.write && e.size == 4 &&
        ((off >= kLengthFirst && off <= kLengthLast) || (off >= kOemFirst && off <= kOemLast)))
      return &e;
  }
  return nullptr;
}

// In the table switch, a table's header examined through an entry of each
// list in turn.
bool HeaderPerListStep(const Refetch& f, const RunLog& log, uint64_t mailbox) {
  uint8_t service = 0;
  if (!FirstRead(log, mailbox, kServiceCommand, &service) || service != kSvcAcpiSwitch) return false;
  const LoggedAccess* first = EntryOf(log, f.first, f.address);
  const LoggedAccess* again = EntryOf(log, f.again, f.address);
  return first != nullptr && again != nullptr && first->value == again->value && first->address != again->address;
}

}  // namespace

std::vector<RefetchException> RefetchExceptions(const Machine& m) {
  const uint64_t mailbox = m.mailbox_base();
  return {
      {"request copy",
       "In the request phase of a command call the dispatcher first copies M[32] and M[34..65] for the "
       "completion phase, which works on the request as it stood then. The request-phase handlers read "
       "their parameters from the mailbox itself, as the commands define, and no request-phase code uses "
       "the copy's data bytes, so the copy and the handler's read never meet. The command byte is not "
       "excused: the handler is chosen by the copy, and every later look at the command uses the copy.",
       [mailbox](const Refetch& f, const RunLog& log) { return ReadByRequestCopy(f, log, mailbox); }},
      {"checksum pass",
       "After editing an ACPI table the driver stores its checksum: the checksum byte is zeroed, every "
       "byte of the table summed as memory holds it, and the complement stored. The pass re-reads bytes "
       "read before (the length, list entries, the signature) but takes nothing from them but the sum: "
       "a byte changed meanwhile gives a table whose checksum does not match, which the operating system "
       "could make by writing the table itself.",
       InChecksumPass},
      {"boot-order exchange",
       "The boot order travels through the data bytes on purpose: a read leaves the order there, a write "
       "takes it from there (testing for an all-0xFF request, moving it down, translating it in place) "
       "and the preset protocol reads back the order it has just placed. Every value taken from them is "
       "a device code translated through the code table, a comparison with the preset lists or with "
       "0xFF, or the defaults test of M[34]; none is an address, a length or an index, and whatever the "
       "operating system writes there meanwhile leads to an outcome some request could ask for directly.",
       [mailbox](const Refetch& f, const RunLog& log) { return BootOrderCall(f, log, mailbox); }},
      {"table switch: one look per list",
       "The table switch takes the vendor table out of the XSDT and then out of the RSDT, each step "
       "recognising it by its header through its own list entry. Each step reads and checks its own copy "
       "of the table's length and OEM IDs and uses only that copy (the RSDT step zeroes the table by the "
       "length it checked), so a header changed between the steps can only make them disagree about the "
       "table, as the operating system could by editing one list.",
       [mailbox](const Refetch& f, const RunLog& log) { return HeaderPerListStep(f, log, mailbox); }},
  };
}

}  // namespace sim::checks
