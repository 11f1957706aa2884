// Dumps: the bytes of a shared block, a CMOS bank, the EC RAM window or
// physical memory as a hexdump grid. Each reads through the verb that
// answers the same bytes, so the ranges and their errors are that verb's.
#include <fmt/format.h>

#include <optional>

#include "cli/scenario/hexdump.h"
#include "cli/scenario/session.h"
#include "cli/scenario/verbs.h"
#include "sim/value_text.h"

namespace cli {

namespace {

// Runs the read and prints its bytes as a grid from offset first; answers
// OK, or the read's ERR. Bytes read from physical memory at address hide
// the secrets there.
Answer DumpOf(Session& s, std::vector<std::string> read, uint64_t first, unsigned digits, const std::string& title,
              std::optional<uint64_t> address = std::nullopt) {
  Answer a = s.Execute(read);
  if (!a.ok()) return a;
  std::vector<bool> hidden;
  if (address && s.secrets() != nullptr) hidden = s.secrets()->Hidden(*address, a.bytes);
  s.PrintText(title + HexDump(first, a.bytes, digits, hidden));
  return Answer::Ok();
}

// OFF LEN when given, else the whole of a block of size bytes.
bool Range(Args& a, uint64_t size, uint64_t* off, uint64_t* len) {
  if (a.size() == 0) {
    *off = 0;
    *len = size;
    return true;
  }
  if (a.size() != 2) return a.Fail("takes OFF LEN, or nothing for all of it");
  return a.Number(0, "OFF", UINT64_MAX, off) && a.Number(1, "LEN", UINT64_MAX, len);
}

std::string Dec(uint64_t v) { return fmt::format("{}", v); }

// The blocks count their offsets in decimal (M[n]); the grid counts in hex.
std::string Title(const char* block, uint64_t off, uint64_t len) {
  return fmt::format("{}[{}..{}], offsets in hex:\n", block, off, off + len - 1);
}

Answer SetupDump(Session& s, Args& a) {
  uint64_t off, len;
  if (!Range(a, s.machine().config().setup_size, &off, &len)) return a.error();
  return DumpOf(s, {"setup", "read", Dec(off), Dec(len)}, off, 4, Title("SetupData", off, len),
                s.machine().config().setup_base + off);
}

Answer MboxDump(Session& s, Args& a) {
  uint64_t off, len;
  if (!a.Number(0, "OFF", UINT64_MAX, &off) || !a.Number(1, "LEN", UINT64_MAX, &len)) return a.error();
  return DumpOf(s, {"mbox", "read", a[0], a[1]}, off, 4, Title("M", off, len), s.machine().mailbox_base() + off);
}

Answer EcRamDump(Session& s, Args& a) {
  uint64_t off, len;
  if (!Range(a, sim::kEcRamWindowSize, &off, &len)) return a.error();
  return DumpOf(s, {"ec", "ram", "read", Dec(off), Dec(len)}, off, 4, "");
}

// Both banks when no bank is named, as chipsec_util's cmos dump shows them.
Answer CmosDump(Session& s, Args& a) {
  if (a.size() > 1) return Answer::Err("'cmos dump' takes BANK (0 or 1), or nothing for both banks");
  uint64_t bank = 0;
  if (a.size() == 1 && !a.Number(0, "BANK", 1, &bank)) return a.error();
  for (uint64_t b = bank; b <= (a.size() == 1 ? bank : 1); ++b) {
    Answer d =
        DumpOf(s, {"cmos", "read", Dec(b), "0", Dec(sim::kCmosBankSize)}, 0, 2, fmt::format("CMOS bank {}:\n", b));
    if (!d.ok()) return d;
  }
  return Answer::Ok();
}

const VerbRow kRows[] = {
    {"mbox dump", "OFF LEN", "MailboxArea bytes M[OFF..] as a hexdump (offsets in hex)", MboxDump},
    {"setup dump", "[OFF LEN]", "SetupData as a hexdump, all of it or LEN bytes from OFF", SetupDump},
    {"cmos dump", "[BANK]", "a CMOS bank as a hexdump, or both", CmosDump},
    {"ec ram dump", "[OFF LEN]", "the EC RAM window as a hexdump, all of it or LEN bytes from OFF", EcRamDump},
};

}  // namespace

const VerbTable kDumpVerbs = {kRows, sizeof kRows / sizeof kRows[0]};

}  // namespace cli
