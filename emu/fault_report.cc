/*
 * Turns an image-relative code address into a function name with an offset, and the bytes of an
 * instruction into text. LinkMap::Load gathers the lines of a link map, keeps the symbols that lie
 * in code, undecorates their names and sorts them by address, the order FunctionAt searches by.
 * SharedLinkMap keeps loaded maps for the whole process behind a mutex, and Disassemble opens
 * Capstone on first use.
 */
#include "emu/fault_report.h"

#include <capstone/capstone.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

namespace emu {

namespace {

// Takes exactly the given number of hex digits, with no prefix or sign; on failure *value stays as
// it was.
bool Hex(const std::string& text, size_t digits, uint64_t* value) {
  if (text.size() != digits) return false;
  uint64_t v = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

// "0001:00000a54": a section number and an offset in it.
bool SectionOffset(const std::string& text, unsigned* section, uint64_t* offset) {
  uint64_t s = 0;
  if (text.size() != 13 || text[4] != ':' || !Hex(text.substr(0, 4), 4, &s) || !Hex(text.substr(5), 8, offset))
    return false;
  *section = static_cast<unsigned>(s);
  return true;
}

}  // namespace

bool LinkMap::Load(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = fmt::format("{}: cannot be read", path);
    return false;
  }
  // The lines read, split at white space:
  //   "Preferred load address is 0000000180000000"
  //   "0001:00000000 00004f30H .text CODE": a piece of a section; the .text
  //     pieces are the code (read-only data may be merged into the same
  //     section after it)
  //   "0001:00000a54 ?Stall@hw@@YAX_K@Z 0000000180001a54 hw_timing.cc.obj": a symbol
  std::map<unsigned, uint64_t> code_ends;  // section -> offset past its last .text piece
  uint64_t load = 0;
  // Symbols wait here until the whole file is read, because keeping one depends on the load
  // address and on where its section's code ends.
  struct Raw {
    unsigned section;
    uint64_t offset, va;
    std::string name;
  };
  std::vector<Raw> raw;
  std::vector<std::string> words;
  for (std::string line; std::getline(in, line);) {
    words.clear();
    std::istringstream split(line);
    for (std::string w; split >> w;) words.push_back(std::move(w));
    unsigned section = 0;
    uint64_t offset = 0, value = 0;
    if (words.size() == 5 && words[0] == "Preferred" && words[3] == "is") {
      if (Hex(words[4], words[4].size(), &value)) load = value;
    } else if (words.size() < 4 || !SectionOffset(words[0], &section, &offset)) {
      continue;
    } else if (words.size() == 4 && words[1].size() == 9 && words[1][8] == 'H' &&
               Hex(words[1].substr(0, 8), 8, &value)) {
      // A symbol line can have four words too; the second word, eight hex digits and an H, marks a
      // section piece. A piece at offset 0 of length 0x4f30 ends at 0x4f30, and the furthest end
      // wins whatever the order of the pieces.
      if (words[3] == "CODE" && words[2].rfind(".text", 0) == 0)
        code_ends[section] = std::max(code_ends[section], offset + value);
    } else if (Hex(words[2], 16, &value)) {
      raw.push_back({section, offset, value, words[1]});
    }
  }
  // A second Load replaces the earlier contents, but a file that cannot be opened returns before
  // this and leaves them alone.
  functions_.clear();
  code_end_ = 0;
  for (const Raw& r : raw) {
    auto code = code_ends.find(r.section);
    // Drops symbols of sections without code and data placed after the code. The last test keeps
    // both the subtraction below and the section start computed from it from wrapping below zero.
    if (code == code_ends.end() || r.offset >= code->second || r.va < load + r.offset) continue;
    uint64_t rva = r.va - load;
    functions_.push_back({rva, Undecorate(r.name)});
    // With load address 0x180000000, a symbol at 0x180001a54 and offset 0xa54 has rva 0x1a54, so
    // its section starts at 0x1000; with 0x4f30 bytes of code the end is 0x5f30.
    code_end_ = std::max(code_end_, rva - r.offset + code->second);  // the section's start plus its code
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
  // Finds the first function past rva, then steps back to the one holding it; the check above
  // guarantees there is one to step back to. With hw::Stall at 0x1a54 and no later function up to
  // 0x1a70, that address gives "hw::Stall+0x1c".
  auto it = std::upper_bound(functions_.begin(), functions_.end(), rva,
                             [](uint64_t a, const Function& f) { return a < f.rva; });
  --it;
  return rva == it->rva ? it->name : fmt::format("{}+0x{:x}", it->name, rva - it->rva);
}

// Compares undecorated names, which carry no parameter types, so overloads look alike and the one
// at the lowest address is answered.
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
  // For "?Stall@hw@@YAX_K@Z" end is 9, and the parts are "Stall" and "hw"; the type codes after
  // "@@" are not read.
  for (size_t at = 1; at <= end;) {
    size_t next = name.find('@', at);
    if (next == std::string::npos || next > end) next = end;
    parts.push_back(name.substr(at, next - at));
    at = next + 1;
  }
  std::string out;
  for (size_t i = parts.size(); i-- > 0;) {
    std::string p = parts[i];
    // The digit counts parts from 0: in "?Init@hw@1@@YAXXZ" the 1 stands for "hw", giving
    // "hw::hw::Init". A digit beyond the parts returns the name unchanged.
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

namespace {

#define PLATSMM_STRING(x) #x
// The extra step expands the argument before # makes it text; otherwise the library name would end
// in the macro's name. The major version comes from the header because cs_insn is read with that
// header's layout.
#define PLATSMM_NUMBER_TEXT(x) PLATSMM_STRING(x)
constexpr const char* kCapstoneLibrary = "libcapstone.so." PLATSMM_NUMBER_TEXT(CS_API_MAJOR);

// Capstone's calls, from the library opened the first time a fault is
// disassembled: a process whose image never faults does not load it, nor
// relocate its 1.3 MB of tables. Null when it cannot be opened.
struct Capstone {
  decltype(&cs_open) open;
  decltype(&cs_disasm) disasm;
  decltype(&cs_free) free;
  decltype(&cs_close) close;
};

const Capstone* OpenCapstone() {
  // Initialised once, even with several threads calling; a failed open is remembered and not tried
  // again. The library is never closed, so the pointers stay valid.
  static const Capstone calls = [] {
    void* lib = ::dlopen(kCapstoneLibrary, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return Capstone{};
    Capstone c{reinterpret_cast<decltype(&cs_open)>(::dlsym(lib, "cs_open")),
               reinterpret_cast<decltype(&cs_disasm)>(::dlsym(lib, "cs_disasm")),
               reinterpret_cast<decltype(&cs_free)>(::dlsym(lib, "cs_free")),
               reinterpret_cast<decltype(&cs_close)>(::dlsym(lib, "cs_close"))};
    // All four calls or none, so testing open alone is enough below.
    return c.open && c.disasm && c.free && c.close ? c : Capstone{};
  }();
  return calls.open != nullptr ? &calls : nullptr;
}

}  // namespace

std::string Disassemble(const uint8_t* code, size_t size, uint64_t address) {
  const Capstone* cs = OpenCapstone();
  csh handle;
  // Opening comes last in the condition, so every early return leaves no handle to close.
  if (cs == nullptr || code == nullptr || size == 0 || cs->open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK)
    return {};
  cs_insn* insn = nullptr;
  std::string out;
  if (cs->disasm(handle, code, size, address, 1, &insn) == 1) {
    // An instruction without operands, such as "ret", gets no trailing space.
    out = insn[0].op_str[0] != '\0' ? fmt::format("{} {}", insn[0].mnemonic, insn[0].op_str) : insn[0].mnemonic;
    cs->free(insn, 1);
  }
  cs->close(&handle);
  return out;
}

std::shared_ptr<const LinkMap> SharedLinkMap(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) size = 0;
  auto written = std::filesystem::last_write_time(path, ec);
  if (ec) written = {};
  using Key = std::tuple<std::string, uintmax_t, std::filesystem::file_time_type>;
  static std::mutex lock;
  static std::map<Key, std::shared_ptr<const LinkMap>> read;
  // A file that changes size or time gets a new entry, and maps already handed out stay valid. A
  // missing file has size 0 and a default time, so its empty map is reused until the file appears.
  Key key{path, size, written};
  // Held while loading too, so threads asking for the same map wait for one read instead of each
  // doing their own.
  std::lock_guard<std::mutex> hold(lock);
  std::shared_ptr<const LinkMap>& map = read[key];
  if (map == nullptr) {
    auto loaded = std::make_shared<LinkMap>();
    std::string ignored;  // without its map the image runs as well, its faults unnamed
    loaded->Load(path, &ignored);
    map = std::move(loaded);
  }
  return map;
}

std::string LinkMapPath(const std::string& image_path) {
  std::string p = image_path;
  // The match is case-sensitive, and any other name keeps its ending: "a.bin" gives "a.bin.map".
  if (p.size() >= 4 && p.compare(p.size() - 4, 4, ".efi") == 0) p.resize(p.size() - 4);
  return p + ".map";
}

}  // namespace emu
