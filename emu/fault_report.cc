#include "emu/fault_report.h"

#include <capstone/capstone.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <map>

namespace emu {

bool LinkMap::Load(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = fmt::format("{}: cannot be read", path);
    return false;
  }
  // " 0001:00000000 00005cffH .text   CODE": a section of code.
  static const std::regex section(R"(^\s*([0-9a-fA-F]{4}):([0-9a-fA-F]{8})\s+([0-9a-fA-F]{8})H\s+\S+\s+CODE\s*$)");
  // " 0001:00000a54  ?Stall@hw@@YAX_K@Z  0000000180001a54  hw_timing.cc.obj": a symbol.
  static const std::regex symbol(R"(^\s*([0-9a-fA-F]{4}):([0-9a-fA-F]{8})\s+(\S+)\s+([0-9a-fA-F]{16})\s)");
  static const std::regex base(R"(Preferred load address is ([0-9a-fA-F]+))");
  std::map<unsigned, uint64_t> code_lengths;  // code section -> length
  uint64_t load = 0;
  struct Raw {
    unsigned section;
    uint64_t offset, va;
    std::string name;
  };
  std::vector<Raw> raw;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, base))
      load = std::stoull(m[1], nullptr, 16);
    else if (std::regex_match(line, m, section))
      code_lengths[static_cast<unsigned>(std::stoul(m[1], nullptr, 16))] = std::stoull(m[3], nullptr, 16);
    else if (std::regex_search(line, m, symbol))
      raw.push_back({static_cast<unsigned>(std::stoul(m[1], nullptr, 16)), std::stoull(m[2], nullptr, 16),
                     std::stoull(m[4], nullptr, 16), m[3]});
  }
  functions_.clear();
  code_end_ = 0;
  for (const Raw& r : raw) {
    auto code = code_lengths.find(r.section);
    if (code == code_lengths.end() || r.va < load + r.offset) continue;
    uint64_t rva = r.va - load;
    functions_.push_back({rva, Undecorate(r.name)});
    code_end_ = std::max(code_end_, rva - r.offset + code->second);  // the section's start plus its length
  }
  if (functions_.empty()) {
    *error = fmt::format("{}: names no code", path);
    return false;
  }
  std::sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) { return a.rva < b.rva; });
  return true;
}

std::string LinkMap::FunctionAt(uint64_t rva) const {
  if (functions_.empty() || rva < functions_.front().rva || rva >= code_end_) return {};
  auto it = std::upper_bound(functions_.begin(), functions_.end(), rva,
                             [](uint64_t a, const Function& f) { return a < f.rva; });
  --it;
  return rva == it->rva ? it->name : fmt::format("{}+0x{:x}", it->name, rva - it->rva);
}

bool LinkMap::Find(const std::string& name, uint64_t* rva) const {
  for (const Function& f : functions_)
    if (f.name == name) {
      *rva = f.rva;
      return true;
    }
  return false;
}

std::string Undecorate(const std::string& name) {
  if (name.size() < 2 || name[0] != '?' || name[1] == '?' || name[1] == '$') return name;
  size_t end = name.find("@@");
  if (end == std::string::npos) return name;
  // "Stall@hw" -> identifier, then its scopes from the innermost out; a
  // digit names an earlier part again.
  std::vector<std::string> parts;
  for (size_t at = 1; at <= end;) {
    size_t next = name.find('@', at);
    if (next == std::string::npos || next > end) next = end;
    parts.push_back(name.substr(at, next - at));
    at = next + 1;
  }
  std::string out;
  for (size_t i = parts.size(); i-- > 0;) {
    std::string p = parts[i];
    if (p.size() == 1 && p[0] >= '0' && p[0] <= '9') {
      size_t ref = static_cast<size_t>(p[0] - '0');
      if (ref >= parts.size()) return name;
      p = parts[ref];
    }
    if (p.empty() || p[0] == '?') continue;  // "?A0x8511919C": an anonymous namespace
    out += (out.empty() ? "" : "::") + p;
  }
  return out.empty() ? name : out;
}

std::string Disassemble(const uint8_t* code, size_t size, uint64_t address) {
  csh handle;
  if (code == nullptr || size == 0 || cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) return {};
  cs_insn* insn = nullptr;
  std::string out;
  if (cs_disasm(handle, code, size, address, 1, &insn) == 1) {
    out = insn[0].op_str[0] != '\0' ? fmt::format("{} {}", insn[0].mnemonic, insn[0].op_str) : insn[0].mnemonic;
    cs_free(insn, 1);
  }
  cs_close(&handle);
  return out;
}

std::string LinkMapPath(const std::string& image_path) {
  std::string p = image_path;
  if (p.size() >= 4 && p.compare(p.size() - 4, 4, ".efi") == 0) p.resize(p.size() - 4);
  return p + ".map";
}

}  // namespace emu
