// `platsmm diag WORD [ARGS]`: the ASCII diagnostic words of command 0x1D,
// their replies decoded; `platsmm version`: the version texts of command
// 0x18.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "cli/tools/tool.h"
#include "protocol/caller_protocol.h"
#include "sim/devices/ec_regs.h"
#include "sim/devices/flash.h"
#include "sim/machine_layout.h"
#include "sim/value_text.h"

namespace cli::tools {

namespace {

// "NVS" reads a page of 256 bytes of the two parameter blocks, which lie
// one after the other.
constexpr unsigned kNvsPageSize = 256;
constexpr unsigned kFlashPages = 2 * sim::kFlashBlockSize / kNvsPageSize;
static_assert(sim::kFlashParameterBlockB == sim::kFlashParameterBlockA + sim::kFlashBlockSize);

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// What a word answered in M[34..65], and which of those bytes hold a
// secret the driver copied there (a stored password or erase code read
// through "NVS" or "USM"), shown as "--".
struct Reply {
  std::vector<uint8_t> bytes;
  std::vector<bool> hidden;  // empty when secrets are shown
};

// A word's parameters in M[39..] from its arguments, and its reply decoded.
struct Word {
  const char* name;
  const char* args;
  const char* help;
  size_t min_args, max_args;
  std::vector<uint8_t> (*params)(const std::vector<std::string>& args);
  void (*decode)(const std::vector<std::string>& args, const Reply& reply, Report* r);
};

uint8_t ByteArg(const std::vector<std::string>& a, size_t i, const char* what, uint64_t max = 0xFF) {
  uint64_t v = 0;
  if (i < a.size() && !sim::ParseNumber(a[i], &v, max))
    throw BadInput(fmt::format("bad {} '{}' (0..{})", what, a[i], sim::HexNumber(max)));
  return static_cast<uint8_t>(v);
}

std::vector<uint8_t> OneByte(const std::vector<std::string>& a) { return {ByteArg(a, 0, "offset or index")}; }

// The first count bytes of the reply, as read from base on, in text and JSON.
void DumpReply(Report* r, const Reply& reply, uint64_t base, const std::string& what,
               size_t count = proto::kWordReplySize) {
  std::vector<uint8_t> bytes(reply.bytes.begin(), reply.bytes.begin() + static_cast<std::ptrdiff_t>(count));
  std::vector<bool> hidden;
  if (!reply.hidden.empty())
    hidden.assign(reply.hidden.begin(), reply.hidden.begin() + static_cast<std::ptrdiff_t>(count));
  r->text = fmt::format("{}:\n{}", what, HexDump(bytes, base, hidden));
  std::string hex = "0x";
  for (size_t i = 0; i < bytes.size(); ++i)
    hex += !hidden.empty() && hidden[i] ? "--" : fmt::format("{:02x}", bytes[i]);
  r->json["address"] = base;
  r->json["bytes"] = hex;
}

const Word kWords[] = {
    {"ECS", "REG", "an EC register", 1, 1, OneByte,
     [](const std::vector<std::string>& a, const Reply& reply, Report* r) {
       uint8_t reg = ByteArg(a, 0, "register");
       r->text = fmt::format("EC register {}: {}\n", sim::HexByte(reg), sim::HexByte(reply.bytes[0]));
       r->json["register"] = reg;
       r->json["value"] = reply.bytes[0];
     }},
    {"ECM", "OFF", "31 bytes of EC RAM from OFF", 1, 1, OneByte,
     [](const std::vector<std::string>& a, const Reply& reply, Report* r) {
       DumpReply(r, reply, sim::kEcRamWindowBase + ByteArg(a, 0, "offset"), "EC RAM");
     }},
    {"NVS", "OFF PAGE", "31 bytes of the flash parameter blocks (page 0..31 of 256 bytes)", 2, 2,
     [](const std::vector<std::string>& a) -> std::vector<uint8_t> {
       return {ByteArg(a, 0, "offset"), ByteArg(a, 1, "page", kFlashPages - 1)};
     },
     [](const std::vector<std::string>& a, const Reply& reply, Report* r) {
       uint64_t at =
           sim::kFlashParameterBlockA + ByteArg(a, 1, "page", kFlashPages - 1) * kNvsPageSize + ByteArg(a, 0, "offset");
       DumpReply(r, reply, at, "flash (secrets shown as --)");
     }},
    {"CM0", "INDEX", "31 bytes of CMOS bank 0 from INDEX (the index wraps at 0x7F)", 1, 1, OneByte,
     [](const std::vector<std::string>& a, const Reply& reply, Report* r) {
       DumpReply(r, reply, ByteArg(a, 0, "index"), "CMOS bank 0");
     }},
    {"CM1", "INDEX", "31 bytes of CMOS bank 1 from INDEX (the index wraps at 0x7F)", 1, 1, OneByte,
     [](const std::vector<std::string>& a, const Reply& reply, Report* r) {
       DumpReply(r, reply, ByteArg(a, 0, "index"), "CMOS bank 1");
     }},
    {"PWB", "[0|1]", "bit 3 of EC register 0xB6: read it, or set it to 0 or 1", 0, 1,
     [](const std::vector<std::string>& a) -> std::vector<uint8_t> {
       return {a.empty() ? uint8_t{2} : ByteArg(a, 0, "value", 1)};
     },
     [](const std::vector<std::string>& a, const Reply& reply, Report* r) {
       if (a.empty()) {
         r->text = fmt::format("EC register 0xb6 bit 3: {}\n", reply.bytes[0]);
         r->json["bit"] = reply.bytes[0];
       } else {
         r->text = fmt::format("EC register 0xb6 bit 3 set to {}\n", a[0]);
         r->json["set"] = ByteArg(a, 0, "value", 1);
       }
     }},
    {"BMD", "[EFI|FEFI|FCSM]", "the boot mode: report it, or set it (FEFI and FCSM only while no lock holds)", 0, 1,
     [](const std::vector<std::string>& a) -> std::vector<uint8_t> {
       if (a.empty()) return {0, 0, 0, 0};
       std::string m = a[0];
       std::transform(m.begin(), m.end(), m.begin(),
                      [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
       if (m != "EFI" && m != "FEFI" && m != "FCSM")
         throw BadInput(fmt::format("bad boot mode '{}' (EFI, FEFI, FCSM)", a[0]));
       std::vector<uint8_t> p(m.begin(), m.end());
       p.resize(4, 0);
       return p;
     },
     nullptr},
    {"USM", "[ADDR]", "the SMBIOS window: the entry point's address, or the 32 bytes at ADDR", 0, 1,
     [](const std::vector<std::string>& a) -> std::vector<uint8_t> {
       uint64_t v = 0;
       if (!a.empty() && !sim::ParseNumber(a[0], &v, 0xFFFFFFFF)) throw BadInput(fmt::format("bad address '{}'", a[0]));
       return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 24)};
     },
     [](const std::vector<std::string>& a, const Reply& reply, Report* r) {
       uint64_t at = 0;
       if (!a.empty()) sim::ParseNumber(a[0], &at, 0xFFFFFFFF);
       if (at == 0) {
         r->text = fmt::format("SMBIOS entry point at {}\n", sim::HexNumber(Le32(reply.bytes, 0)));
         r->json["entry_point"] = Le32(reply.bytes, 0);
         return;
       }
       DumpReply(r, reply, at, "SMBIOS window (zeros outside the tables)", proto::kWindowSize);
     }},
    {"DMI", "", "the platform identification pair", 0, 0,
     [](const std::vector<std::string>&) -> std::vector<uint8_t> {
       return {'S', 'H', 'L'};
     },
     [](const std::vector<std::string>&, const Reply& reply, Report* r) {
       r->text = fmt::format("platform identification: {} {}\n", sim::HexNumber(Le32(reply.bytes, 0)),
                             sim::HexNumber(Le32(reply.bytes, 4)));
       r->json["first"] = Le32(reply.bytes, 0);
       r->json["second"] = Le32(reply.bytes, 4);
     }},
};

const Word& FindWord(const std::string& name) {
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const Word& w : kWords)
    if (upper == w.name) return w;
  std::string names;
  for (const Word& w : kWords) names += fmt::format("{}{}", names.empty() ? "" : ", ", w.name);
  throw BadInput(fmt::format("unknown diagnostic word '{}' (words: {})", name, names));
}

// Runs the word with its parameters; the 32 bytes M[34..65] it answered.
Reply RunWord(Tool& t, const Word& w, const std::vector<uint8_t>& params) {
  std::vector<uint8_t> request(proto::kDataSize, 0);
  request[0] = proto::kWordMark;
  std::copy(w.name, w.name + 3, request.begin() + 1);
  request[4] = proto::kWordMark;
  std::copy(params.begin(), params.end(), request.begin() + (proto::kWordParams - proto::kData));
  t.Write(proto::kData, request);
  if (t.Command(proto::kCmdDiagnostic) != 1)
    throw ToolError(fmt::format("the driver did not serve the word {}{}", w.name,
                                std::string(w.name) == "USM" ? " (it serves it only with SetupData[121] at 2)" : ""));
  Reply reply{t.Read(proto::kData, proto::kDataSize), {}};
  reply.hidden = t.Hidden(proto::kData, reply.bytes);
  return reply;
}

void DecodeBootMode(Tool& t, const Word& w, const std::vector<std::string>& args, Report* r) {
  Reply reply = RunWord(t, w, w.params(args));
  // The plain EFI form answers nothing: a query shows what it did.
  if (!args.empty() && reply.bytes[0] == proto::kWordMark) reply = RunWord(t, w, w.params({}));
  r->text = fmt::format("boot mode: bit 6 = {}, bit 7 = {} (CMOS bank 1 index 0x03); mode byte {} ; lock {}\n",
                        reply.bytes[2], reply.bytes[3], reply.bytes[0], reply.bytes[1]);
  r->json["bit6"] = reply.bytes[2];
  r->json["bit7"] = reply.bytes[3];
  r->json["mode"] = reply.bytes[0];
  r->json["lock"] = reply.bytes[1];
}

// The reply of command 0x18 with M[34] = selector, or empty when the driver
// has no firmware information structure (it then writes nothing).
std::vector<uint8_t> VersionText(Tool& t, uint8_t selector) {
  t.Fill(proto::kData, proto::kDataSize, 0xFF);
  t.Write8(proto::kData, selector);
  if (t.Command(proto::kCmdVersionText) != 1) throw ToolError("the driver did not answer the version command");
  std::vector<uint8_t> reply = t.Read(proto::kData, proto::kDataSize);
  if (reply.back() == 0xFF && reply[1] == 0xFF) return {};
  return reply;
}

// The zero-terminated strings of a reply, at most count.
std::vector<std::string> Strings(const std::vector<uint8_t>& reply, size_t count) {
  std::vector<std::string> out(1);
  for (uint8_t b : reply) {
    if (b == 0) {
      if (out.size() == count) break;
      out.emplace_back();
    } else {
      out.back().push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?');
    }
  }
  out.resize(count);
  return out;
}

Report Version(Tool& t) {
  std::vector<uint8_t> firmware = VersionText(t, 0);
  std::vector<uint8_t> ec = VersionText(t, 1);
  if (firmware.empty() || ec.empty())
    throw ToolError("the driver reports no versions (no firmware information structure)");
  std::vector<std::string> fw = Strings(firmware, 2);
  std::string ec_version = Strings(ec, 1)[0];
  Report r;
  r.text =
      fmt::format("firmware version   {}\nrelease date       {}\nEC firmware        {}\n", fw[0], fw[1], ec_version);
  r.json["firmware_version"] = fw[0];
  r.json["release_date"] = fw[1];
  r.json["ec_version"] = ec_version;
  return r;
}

}  // namespace

void AddDiagTools(Tools& t) {
  auto word = std::make_shared<std::string>();
  auto args = std::make_shared<std::vector<std::string>>();
  auto diag = std::make_shared<ToolSpec>();
  diag->check = [word, args] {
    const Word& w = FindWord(*word);
    if (args->size() < w.min_args || args->size() > w.max_args)
      throw BadInput(fmt::format("the word {} takes {}", w.name, *w.args ? w.args : "no arguments"));
    w.params(*args);  // checks them
  };
  diag->run = [word, args](Tool& tool) {
    const Word& w = FindWord(*word);
    Report r;
    r.json["word"] = w.name;
    if (w.decode == nullptr) {
      DecodeBootMode(tool, w, *args, &r);
      return r;
    }
    Reply reply = RunWord(tool, w, w.params(*args));
    w.decode(*args, reply, &r);
    return r;
  };
  std::string list;
  for (const Word& w : kWords) list += fmt::format("\n  {} {:<16} {}", w.name, w.args, w.help);
  CLI::App* d = t.Leaf(nullptr, "diag", "run a diagnostic word (command 0x1D), its reply decoded. Words:" + list, diag);
  d->add_option("WORD", *word, "ECS, ECM, NVS, CM0, CM1, PWB, BMD, USM, DMI")->required();
  d->add_option("ARGS", *args, "the word's arguments");

  auto version = std::make_shared<ToolSpec>();
  version->run = Version;
  t.Leaf(nullptr, "version", "the firmware version, release date and EC firmware version the driver reports", version);
}

}  // namespace cli::tools
