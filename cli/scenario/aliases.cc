// The verb forms firmware engineers type elsewhere, as rewrites into the
// verbs of the language: chipsec_util's argument order (io read PORT WIDTH,
// mem read ADDR LEN, msr IDX). QEMU's qtest forms (outb, readl, read ADDR
// SIZE, write ADDR SIZE DATA) are the language's own verbs already.
#include <fmt/format.h>

#include "cli/scenario/session.h"
#include "cli/scenario/verbs.h"

namespace cli {

namespace {

// The verb of a sized access: prefix plus b, w, l or q for 1, 2, 4 or 8 bytes.
bool SizedVerb(Args& a, size_t i, const char* prefix, uint64_t max_width, std::string* verb) {
  uint64_t w;
  if (!a.Number(i, "WIDTH", max_width, &w)) return false;
  const char* suffix = w == 1 ? "b" : w == 2 ? "w" : w == 4 ? "l" : w == 8 ? "q" : nullptr;
  if (suffix == nullptr || w > max_width)
    return a.Fail(fmt::format("WIDTH {} is not {}", a[i], max_width == 8 ? "1, 2, 4 or 8" : "1, 2 or 4"));
  *verb = std::string(prefix) + suffix;
  return true;
}

Answer Run(Session& s, std::vector<std::string> tokens) { return s.Execute(tokens); }

Answer IoRead(Session& s, Args& a) {
  std::string verb;
  if (!SizedVerb(a, 1, "in", 4, &verb)) return a.error();
  return Run(s, {verb, a[0]});
}

Answer IoWrite(Session& s, Args& a) {
  std::string verb;
  if (!SizedVerb(a, 1, "out", 4, &verb)) return a.error();
  return Run(s, {verb, a[0], a[2]});
}

Answer MemRead(Session& s, Args& a) { return Run(s, {"read", a[0], a[1]}); }

Answer MemWrite(Session& s, Args& a) { return Run(s, {"write", a[0], a[1], a[2]}); }

Answer MemReadVal(Session& s, Args& a) {
  if (a.size() < 1 || a.size() > 2) return Answer::Err("'mem readval' takes ADDR [WIDTH]");
  std::string verb = "readl";
  if (a.size() == 2 && !SizedVerb(a, 1, "read", 8, &verb)) return a.error();
  return Run(s, {verb, a[0]});
}

Answer MemWriteVal(Session& s, Args& a) {
  std::string verb;
  if (!SizedVerb(a, 1, "write", 8, &verb)) return a.error();
  return Run(s, {verb, a[0], a[2]});
}

// msr IDX reads; msr IDX EAX EDX writes EDX:EAX.
Answer Msr(Session& s, Args& a) {
  if (a.size() == 1) return Run(s, {"msr", "read", a[0]});
  if (a.size() != 3) return Answer::Err("'msr' takes IDX (a read) or IDX EAX EDX (a write)");
  uint64_t eax, edx;
  if (!a.Number(1, "EAX", 0xFFFFFFFF, &eax) || !a.Number(2, "EDX", 0xFFFFFFFF, &edx)) return a.error();
  return Run(s, {"msr", "write", a[0], fmt::format("0x{:x}", edx << 32 | eax)});
}

const VerbRow kRows[] = {
    {"io read", "PORT WIDTH", "chipsec_util's form of inb, inw, inl (WIDTH 1, 2 or 4)  -> OK 0xVALUE", IoRead},
    {"io write", "PORT WIDTH VAL", "chipsec_util's form of outb, outw, outl", IoWrite},
    {"mem read", "ADDR LEN", "chipsec_util's form of read ADDR COUNT  -> OK 0xBYTES", MemRead},
    {"mem write", "ADDR LEN 0xBYTES", "chipsec_util's form of write ADDR SIZE 0xBYTES", MemWrite},
    {"mem readval", "ADDR [WIDTH]", "chipsec_util's form of readb..readq (WIDTH 1, 2, 4 or 8; 4 when not given)",
     MemReadVal},
    {"mem writeval", "ADDR WIDTH VAL", "chipsec_util's form of writeb..writeq", MemWriteVal},
    {"msr", "IDX [EAX EDX]", "chipsec_util's form: msr read IDX, or msr write IDX with EDX:EAX", Msr},
};

}  // namespace

const VerbTable kAliasVerbs = {kRows, sizeof kRows / sizeof kRows[0]};

}  // namespace cli
