// `platsmm password` and `platsmm keystore`: the password gate (service
// command 0x42) and the key store (0x3A read side, 0x3B write side). The
// password and the erase code come from ReadSecret, cross the mailbox as
// <redacted> in the trace, and are wiped from the mailbox once the driver
// has answered.
#include <fmt/format.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "protocol/caller_protocol.h"
#include "cli/tools/secret_input.h"
#include "cli/tools/tool.h"
#include "sim/fw/acpi_tables.h"
#include "sim/value_text.h"

namespace cli::tools {

namespace {

// --- Password gate ---

// UTF-8 text as UTF-16LE bytes; bad input for text that is not UTF-8.
std::vector<uint8_t> Utf16(const std::string& text) {
  std::vector<uint8_t> out;
  auto unit = [&](uint32_t u) {
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<uint8_t>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) throw BadInput("the password is not UTF-8 text");
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      auto f = static_cast<uint8_t>(text[i + k]);
      if ((f >> 6) != 2) throw BadInput("the password is not UTF-8 text");
      cp = cp << 6 | (f & 0x3F);
    }
    i += n;
    if (cp < 0x10000) {
      unit(cp);
    } else {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// The password to check, as the gate's text: checked here, before the
// machine is touched.
std::vector<uint8_t> PasswordText(const std::string& file) {
  std::string text = ReadSecret(file, "--password-file", "Password");
  if (text.empty()) throw BadInput("the password is empty (the gate would take an empty text for its keyword)");
  std::vector<uint8_t> units = Utf16(text);
  if (units.size() / 2 > proto::kGateTextUnits)
    throw BadInput(fmt::format("the password is longer than the gate takes ({} UTF-16 units)", proto::kGateTextUnits));
  if (units == Utf16("SEAL"))
    throw BadInput("SEAL is the gate's keyword, not a password: 'platsmm password seal' sends it");
  return units;
}

// One gate request; the answer left in M[856..859].
uint32_t Gate(Tool& t, uint32_t request) {
  t.Write32(proto::kGateStatus, request);
  t.Service(proto::kSvcPasswordGate);
  return t.Read32(proto::kGateStatus);
}

// The text and its length in M[884..]; wiped after the request.
uint32_t GateWithText(Tool& t, const std::vector<uint8_t>& units, bool secret) {
  std::vector<uint8_t> text = units;
  text.insert(text.end(), {0, 0});
  t.Write8(proto::kGateTextLength, static_cast<uint8_t>(units.size()));
  if (secret)
    t.WriteSecret(proto::kGateText, text, Tool::SecretUse::GateText);
  else
    t.Write(proto::kGateText, text);
  uint32_t answer = Gate(t, proto::kGateCheck);
  t.Fill(proto::kGateTextLength, proto::kGateTextEnd + 2 - proto::kGateTextLength, 0);
  return answer;
}

Report GateStatus(Tool& t, const std::string& first_line = "") {
  uint32_t a = Gate(t, proto::kGateQuery);
  Report r;
  const char* status = a == proto::kGateUnlocked ? "unlocked" : a == proto::kGateLockedOut ? "locked-out" : "locked";
  r.text = first_line + (a == proto::kGateUnlocked    ? "the password gate is unlocked\n"
                         : a == proto::kGateLockedOut ? "the password gate is locked out: five failed attempts, no "
                                                        "check succeeds before a restart\n"
                                                      : "the password gate is locked\n");
  r.json["status"] = status;
  r.json["answer"] = a;
  // Whether a password is stored at all: the first byte of the flash
  // field, read as the memory-mapped flash gives it (the rest stays unread).
  bool stored = t.ReadPhysical(proto::kFlashPassword, 1)[0] != 0;
  if (!stored) r.text += "no password is stored: a check grants any text but the keyword SEAL\n";
  r.json["password_stored"] = stored;
  return r;
}

// --- Key store ---

uint8_t KeyOp(Tool& t, uint8_t service, uint8_t op) {
  t.Write8(proto::kKeyOperation, op);
  t.Service(service);
  return t.Read8(proto::kKeyOperation);
}

std::string KeyStatusText(uint8_t status) {
  switch (status) {
    case proto::kKeyOk: return "holds a key";
    case proto::kKeyEmpty: return "is empty";
    case proto::kKeyDamaged: return "is damaged (its check value does not match)";
    default: return fmt::format("answers {}", sim::HexByte(status));
  }
}

// The staging record's data item, as the read chunks give it (they change nothing).
std::vector<uint8_t> ReadStagedItem(Tool& t) {
  std::vector<uint8_t> data;
  for (uint8_t op = proto::kKeyReadChunk0; op <= proto::kKeyReadLast; ++op) {
    KeyOp(t, proto::kSvcKeyStoreRead, op);
    std::vector<uint8_t> chunk = t.Read(proto::kKeyChunk, op == proto::kKeyReadLast ? 1 : proto::kKeyChunkSize);
    data.insert(data.end(), chunk.begin(), chunk.end());
  }
  return data;
}

// The store's state as a load would judge it, from the record as the
// memory-mapped flash gives it. No mailbox call: a load would replace the
// staging record a caller has loaded or written, and no sub-operation puts
// it back as it was (a load of a programmed store leaves it staged).
uint8_t StoredKeyStatus(Tool& t) {
  std::vector<uint8_t> record = t.ReadPhysical(proto::kFlashKeyRecord, proto::kRecordSize);
  auto check = static_cast<uint16_t>(record[proto::kRecordCheck] | record[proto::kRecordCheck + 1] << 8);
  if (check == 0 || check == 0xFFFF) return proto::kKeyEmpty;
  uint16_t sum = check;
  for (size_t i = 0; i < proto::kRecordCheck; ++i) sum = static_cast<uint16_t>(sum + (record[i] ^ i));
  std::fill(record.begin(), record.end(), 0);  // the erase code is only scrambled
  return sum == 0 ? proto::kKeyOk : proto::kKeyDamaged;
}

// The data item of a programmed store: a load, then the read chunks. The
// load leaves the stored record in the staging record, in place of what
// was staged: the only way the mailbox gives the stored data item.
std::vector<uint8_t> ReadKey(Tool& t) {
  uint8_t status = KeyOp(t, proto::kSvcKeyStoreRead, proto::kKeyLoad);
  if (status != proto::kKeyOk) throw ToolError("the key store " + KeyStatusText(status));
  return ReadStagedItem(t);
}

bool KeyTablePublished(Tool& t) {
  for (const sim::AcpiTableView& v : sim::WalkAcpiTables(t.machine()))
    if (v.signature == "MSDM" && (v.via.find("rsdt") != std::string::npos || v.via.find("xsdt") != std::string::npos))
      return true;
  return false;
}

std::vector<uint8_t> EraseCode(const std::string& file) {
  std::string code = ReadSecret(file, "--erase-code-file", "Erase code");
  if (code.size() != proto::kEraseCodeSize)
    throw BadInput(fmt::format("an erase code is {} bytes of text", proto::kEraseCodeSize));
  return {code.begin(), code.end()};
}

// Sends the erase code with sub-operation op; the status, the code wiped.
uint8_t WithEraseCode(Tool& t, uint8_t op, const std::vector<uint8_t>& code) {
  t.Write8(proto::kKeyOperation, op);
  t.WriteSecret(proto::kKeyChunk, code,
                op == proto::kKeyCommit ? Tool::SecretUse::EraseCodeToKeep : Tool::SecretUse::EraseCodeToPresent);
  t.Service(proto::kSvcKeyStoreWrite);
  uint8_t status = t.Read8(proto::kKeyOperation);
  t.Fill(proto::kKeyChunk, proto::kKeyChunkSize, 0);
  return status;
}

std::string TableLine(Tool& t, Report& r) {
  bool published = KeyTablePublished(t);
  r.json["key_table"] = published ? "published" : "hidden";
  return published ? "the key table (MSDM) is listed in the RSDT and the XSDT\n"
                   : "the key table is hidden (not listed in the RSDT or the XSDT)\n";
}

// A commit or erase done: the key table's state, and the ACPI dump asked for.
Report Done(Tool& t, const std::string& what, const std::string& dump) {
  Report r;
  r.text = what + "\n";
  r.text += TableLine(t, r);
  if (!dump.empty()) WriteAcpiDump(t, dump);
  return r;
}

void AddCodeOptions(CLI::App* app, std::string* code_file, std::string* dump) {
  app->add_option("--erase-code-file", *code_file,
                  "file whose first line is the 4-byte erase code (else typed, no echo)");
  AddDumpAcpiOption(app, dump);
}

}  // namespace

Report DriverStateView(Tool& t) {
  Report gate = GateStatus(t);
  Report r;
  for (size_t at = 0, nl; at < gate.text.size(); at = nl + 1) {
    nl = gate.text.find('\n', at);
    r.text += "  " + gate.text.substr(at, nl - at) + "\n";
  }
  r.json["gate"] = gate.json;
  // The staging record's data item, as the read chunks give it: zeros when
  // nothing is staged (or zeros are).
  std::vector<uint8_t> staged = ReadStagedItem(t);
  bool zeros = std::all_of(staged.begin(), staged.end(), [](uint8_t b) { return b == 0; });
  r.text += zeros ? "  key-store staging: nothing staged (its data item reads as zeros)\n"
                  : fmt::format("  key-store staging: a data item of {} bytes staged, {}\n", staged.size(),
                                sim::HexBytes(staged));
  r.json["key_store_staging"] = zeros ? nlohmann::ordered_json() : nlohmann::ordered_json(sim::HexBytes(staged));
  return r;
}

void AddGateTools(Tools& t) {
  // --- password ---
  CLI::App* pw = t.Group(nullptr, "password", "the password gate (service command 0x42)");
  auto status = std::make_shared<ToolSpec>();
  status->run = [](Tool& tool) { return GateStatus(tool); };
  t.Leaf(pw, "status", "whether the gate is locked, unlocked or locked out", status);

  auto password_file = std::make_shared<std::string>();
  auto text = std::make_shared<std::vector<uint8_t>>();
  auto check = std::make_shared<ToolSpec>();
  check->check = [password_file, text] { *text = PasswordText(*password_file); };
  check->run = [text](Tool& tool) {
    uint32_t a = GateWithText(tool, *text, true);
    Report r;
    if (a <= proto::kGateMaxFailures) {
      r.text = a == proto::kGateMaxFailures
                   ? "refused: the gate is locked out (five failed attempts)\n"
                   : fmt::format("refused: wrong password ({} failed attempt{})\n", a, a == 1 ? "" : "s");
      r.json["granted"] = false;
      r.json["failures"] = a;
      r.exit_code = 1;
    } else {
      r.text = "granted: the gate is unlocked\n";
      r.json["granted"] = true;
    }
    return r;
  };
  CLI::App* c = t.Leaf(
      pw, "check", "check a password: typed on the terminal without echo, or the first line of --password-file", check);
  c->add_option("--password-file", *password_file, "file whose first line is the password");

  auto lock = std::make_shared<ToolSpec>();
  lock->run = [](Tool& tool) {
    Gate(tool, proto::kGateLock);
    return GateStatus(tool);
  };
  t.Leaf(pw, "lock", "lock the gate (a lock request)", lock);

  auto seal = std::make_shared<ToolSpec>();
  seal->run = [](Tool& tool) {
    GateWithText(tool, Utf16("SEAL"), false);
    return GateStatus(tool, "sent the keyword SEAL\n");
  };
  t.Leaf(pw, "seal", "lock the gate with the keyword SEAL (not counted as a failed attempt)", seal);

  // --- keystore ---
  CLI::App* ks =
      t.Group(nullptr, "keystore", "the key store in flash and the key table it publishes (services 0x3A/0x3B)");
  auto kstatus = std::make_shared<ToolSpec>();
  kstatus->run = [](Tool& tool) {
    uint8_t s = StoredKeyStatus(tool);
    Report r;
    r.text = "the key store " + KeyStatusText(s) + "\n";
    r.text += TableLine(tool, r);
    r.json["store"] = s == proto::kKeyOk ? "programmed" : s == proto::kKeyEmpty ? "empty" : "damaged";
    return r;
  };
  t.Leaf(ks, "status",
         "whether the store holds a key (judged from the record in the memory-mapped flash, as a load would "
         "judge it; the staging record is left as it is), and whether the key table is published",
         kstatus);

  auto key_file = std::make_shared<std::string>();
  auto code_file = std::make_shared<std::string>();
  auto dump = std::make_shared<std::string>();
  auto key = std::make_shared<std::vector<uint8_t>>();
  auto code = std::make_shared<std::vector<uint8_t>>();
  auto commit = std::make_shared<ToolSpec>();
  commit->check = [key_file, code_file, key, code] {
    std::ifstream in(*key_file, std::ios::binary);
    if (!in) throw BadInput(fmt::format("{}: cannot be read: {}", *key_file, std::strerror(errno)));
    key->assign(std::istreambuf_iterator<char>(in), {});
    if (key->size() != proto::kKeyDataSize)
      throw BadInput(
          fmt::format("{}: {} bytes; a key data item is {} bytes", *key_file, key->size(), proto::kKeyDataSize));
    *code = EraseCode(*code_file);
  };
  commit->run = [key, code, dump](Tool& tool) {
    uint8_t s = StoredKeyStatus(tool);
    if (s != proto::kKeyEmpty) throw ToolError("the key store " + KeyStatusText(s) + ": erase it before a commit");
    for (uint8_t op = proto::kKeyWriteChunk0; op <= proto::kKeyWriteLast; ++op) {
      size_t at = (op - proto::kKeyWriteChunk0) * proto::kKeyChunkSize;
      size_t n = op == proto::kKeyWriteLast ? 1 : proto::kKeyChunkSize;
      tool.Write8(proto::kKeyOperation, op);
      tool.Write(proto::kKeyChunk,
                 {key->begin() + static_cast<std::ptrdiff_t>(at), key->begin() + static_cast<std::ptrdiff_t>(at + n)});
      tool.Service(proto::kSvcKeyStoreWrite);
    }
    s = WithEraseCode(tool, proto::kKeyCommit, *code);
    if (s == proto::kKeyFlashFailed) throw ToolError("the commit failed: the flash block was not rewritten");
    if (s != proto::kKeyOk) throw ToolError(fmt::format("the commit was refused ({})", sim::HexByte(s)));
    if (ReadKey(tool) != *key) throw ToolError("the store reads back other data than was committed");
    return Done(tool, "key committed", *dump);
  };
  CLI::App* cm = t.Leaf(ks, "commit", "store a key data item (a file of 49 bytes) with an erase code", commit);
  cm->add_option("FILE", *key_file, "the 49-byte data item (the key table's body)")->required();
  AddCodeOptions(cm, code_file.get(), dump.get());

  auto out = std::make_shared<std::string>();
  auto read = std::make_shared<ToolSpec>();
  read->run = [out](Tool& tool) {
    std::vector<uint8_t> data = ReadKey(tool);
    Report r;
    r.text = fmt::format("key data item ({} bytes):\n{}", data.size(), HexDump(data, 0));
    r.text += "(read by a load: the staging record now holds the stored record, in place of what was staged)\n";
    r.json["staging"] = "the stored record, loaded";
    r.json["data"] = sim::HexBytes(data);
    if (!out->empty()) WriteFile(*out, data);
    return r;
  };
  CLI::App* rd = t.Leaf(ks, "read",
                        "the stored key data item, by a load and the read chunks: the load replaces what the "
                        "staging record held with the stored record",
                        read);
  rd->add_option("-o,--output", *out, "also write the 49 bytes to this file");

  auto ecode_file = std::make_shared<std::string>();
  auto edump = std::make_shared<std::string>();
  auto ecode = std::make_shared<std::vector<uint8_t>>();
  auto erase = std::make_shared<ToolSpec>();
  erase->check = [ecode_file, ecode] { *ecode = EraseCode(*ecode_file); };
  erase->run = [ecode, edump](Tool& tool) {
    uint8_t s = WithEraseCode(tool, proto::kKeyErase, *ecode);
    if (s == proto::kKeyLocked) throw ToolError("refused: wrong erase code; erasing is locked until a restart");
    if (s == proto::kKeyRefused) throw ToolError("refused: the key store is empty");
    if (s == proto::kKeyFlashFailed) throw ToolError("the erase failed: the flash block was not rewritten");
    if (s != proto::kKeyOk) throw ToolError(fmt::format("the erase was refused ({})", sim::HexByte(s)));
    return Done(tool, "key store erased", *edump);
  };
  CLI::App* er = t.Leaf(ks, "erase", "erase the store, presenting its erase code", erase);
  AddCodeOptions(er, ecode_file.get(), edump.get());
}

}  // namespace cli::tools
