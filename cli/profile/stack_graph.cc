#include "cli/profile/stack_graph.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>

namespace cli {

namespace {

constexpr uint64_t kReturnAddress = 8;
// Tables of tables are followed this deep for the functions they hold.
constexpr int kTableDepth = 4;

std::string Unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// One assembly file as read: its functions, their linkage, and its data
// objects with the symbols they hold.
struct AsmFile {
  struct Fn {
    std::string name;
    bool local = false;
    bool indirect_call = false, indirect_tail = false;
    std::vector<std::string> calls, tails, refs;
  };
  std::vector<Fn> functions;
  std::map<std::string, std::vector<std::string>> data;  // object -> symbols it holds
  std::set<std::string> locals;
};

bool ReadAsm(const std::string& path, AsmFile* out) {
  std::ifstream in(path);
  if (!in) return false;
  static const std::regex kLabel(R"re(^("[^"]+"|[A-Za-z_?$@][^\s:"]*):)re");
  static const std::regex kRipRef(R"re(("[^"]+"|[A-Za-z_?$][^\s,()"]*)\(%rip\))re");
  std::set<std::string> function_names;
  std::string def_name;
  int def_scl = 0;
  // Pass one: which symbols are functions (.def with .type 32), which local.
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const std::string& raw : lines) {
    std::string line = Trim(raw);
    if (line.rfind(".def", 0) == 0) {
      def_name = Unquote(Trim(line.substr(4, line.find(';') - 4)));
    } else if (line.rfind(".scl", 0) == 0) {
      def_scl = std::atoi(line.c_str() + 4);
    } else if (line.rfind(".type", 0) == 0 && std::atoi(line.c_str() + 5) == 32 && !def_name.empty()) {
      function_names.insert(def_name);
      if (def_scl == 3) out->locals.insert(def_name);
    }
  }
  // Pass two: bodies and data.
  AsmFile::Fn* fn = nullptr;
  std::vector<std::string>* object = nullptr;
  bool text = true;
  for (const std::string& raw : lines) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line == ".text" || line.rfind(".section\t.text", 0) == 0 || line.rfind(".section .text", 0) == 0) {
      text = true;
      continue;
    }
    if (line == ".data" || line == ".bss" || line.rfind(".section", 0) == 0) {
      text = false;
      fn = nullptr;
      object = nullptr;
      continue;
    }
    std::smatch m;
    if (raw[0] != '\t' && raw[0] != ' ' && std::regex_search(raw, m, kLabel)) {
      std::string name = Unquote(m[1]);
      if (name.rfind(".L", 0) == 0) continue;  // a block label inside a function
      if (function_names.count(name)) {
        AsmFile::Fn f;
        f.name = name;
        f.local = out->locals.count(name) > 0;
        out->functions.push_back(f);
        fn = &out->functions.back();
        object = nullptr;
      } else if (!text) {
        object = &out->data[name];
      }
      continue;
    }
    if (object != nullptr && line.rfind(".quad", 0) == 0) {
      object->push_back(Unquote(Trim(line.substr(5))));
      continue;
    }
    if (fn == nullptr || line[0] == '.') continue;
    std::string ins = line;
    if (ins.rfind("rex64", 0) == 0) ins = Trim(ins.substr(5));
    size_t space = ins.find_first_of(" \t");
    std::string op = ins.substr(0, space);
    std::string operand = space == std::string::npos ? "" : Trim(ins.substr(space));
    operand = Trim(operand.substr(0, operand.find('#')));
    bool tail = line.find("# TAILCALL") != std::string::npos;
    if (op == "callq" || op == "call" || ((op == "jmp" || op == "jmpq") && tail)) {
      bool call = op[0] == 'c';
      if (!operand.empty() && operand[0] == '*')
        (call ? fn->indirect_call : fn->indirect_tail) = true;
      else
        (call ? fn->calls : fn->tails).push_back(Unquote(operand));
    }
    for (std::sregex_iterator it(line.begin(), line.end(), kRipRef), end; it != end; ++it)
      fn->refs.push_back(Unquote((*it)[1]));
  }
  return true;
}

// The frames of one .su file: symbol -> (bytes, dynamic).
void ReadStackUsage(const std::string& path, std::map<std::string, std::pair<uint64_t, bool>>* out) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // "file:line[:column]:symbol<TAB>bytes<TAB>static|dynamic[,bounded]"
    size_t tab = line.find('\t');
    size_t at = line.find(':');
    if (tab == std::string::npos || at == std::string::npos || at > tab) continue;
    while (at < tab && (line[at] == ':' || std::isdigit(static_cast<unsigned char>(line[at])))) ++at;
    std::string name = line.substr(at, tab - at);
    size_t tab2 = line.find('\t', tab + 1);
    uint64_t bytes = std::strtoull(line.c_str() + tab + 1, nullptr, 10);
    bool dynamic = tab2 != std::string::npos && line.find("dynamic", tab2) != std::string::npos &&
                   line.find("bounded", tab2) == std::string::npos;
    (*out)[name] = {bytes, dynamic};
  }
}

}  // namespace

bool AsmConstant(const std::string& dir, const std::string& symbol, uint64_t* value) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".s") continue;
    std::ifstream in(e.path());
    bool at = false;
    for (std::string line; std::getline(in, line);) {
      std::string t = Trim(line);
      if (Unquote(t.substr(0, t.find(':'))) == symbol && t.find(':') != std::string::npos) at = true;
      if (at && t.rfind(".long", 0) == 0) {
        *value = std::strtoull(t.c_str() + 5, nullptr, 0);
        return true;
      }
    }
  }
  return false;
}

std::string ReadableSymbol(const std::string& symbol) {
  if (symbol.size() < 2 || symbol[0] != '?' || symbol[1] == '?') return symbol;
  size_t end = symbol.find("@@");
  std::string body = symbol.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  std::vector<std::string> parts;
  for (size_t at = 0; at <= body.size();) {
    size_t next = body.find('@', at);
    std::string part = body.substr(at, next == std::string::npos ? std::string::npos : next - at);
    parts.push_back(part.rfind("?A0x", 0) == 0 ? "{anonymous}" : part);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += (out.empty() ? "" : "::") + *it;
  return out;
}

bool StackGraph::Load(const std::string& dir, std::string* error) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".s") files.push_back(e.path());
  if (ec || files.empty()) {
    *error = fmt::format("{}: no stack-usage output of the image's compile (build the image first)", dir);
    return false;
  }
  std::sort(files.begin(), files.end());
  std::vector<AsmFile> asms(files.size());
  // Each file's frames: its local functions may share a name with another's.
  std::vector<std::map<std::string, std::pair<uint64_t, bool>>> frames(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    std::filesystem::path su = files[i];
    su.replace_extension(".su");
    if (!ReadAsm(files[i].string(), &asms[i]) || !std::filesystem::exists(su)) {
      *error = fmt::format("{}: cannot be read, or has no {} beside it", files[i].string(), su.filename().string());
      return false;
    }
    ReadStackUsage(su.string(), &frames[i]);
  }
  // Functions by symbol: a file's own local ones first, then the global ones.
  std::map<std::string, size_t> global;
  std::vector<std::map<std::string, size_t>> local(asms.size());
  std::map<std::string, std::vector<std::string>> data;
  functions_.clear();
  for (size_t i = 0; i < asms.size(); ++i) {
    for (const AsmFile::Fn& f : asms[i].functions) {
      Function g;
      g.name = f.name;
      g.readable = ReadableSymbol(f.name);
      auto fr = frames[i].find(f.name);
      if (fr != frames[i].end()) g.frame = fr->second.first, g.dynamic = fr->second.second;
      (f.local ? local[i] : global)[f.name] = functions_.size();
      functions_.push_back(g);
    }
    for (const auto& [name, held] : asms[i].data) data[name] = held;
  }
  auto find = [&](size_t file, const std::string& name) -> std::optional<size_t> {
    if (auto it = local[file].find(name); it != local[file].end()) return it->second;
    if (auto it = global.find(name); it != global.end()) return it->second;
    return std::nullopt;
  };
  // Edges, then the indirect targets: the functions in the tables that a
  // function with an indirect call, or a function it calls, refers to.
  std::vector<std::pair<bool, bool>> indirect(functions_.size());
  for (size_t i = 0; i < asms.size(); ++i) {
    for (const AsmFile::Fn& f : asms[i].functions) {
      Function& g = functions_[*find(i, f.name)];
      for (const std::string& c : f.calls)
        if (auto t = find(i, c)) g.calls.push_back(*t);
      for (const std::string& c : f.tails)
        if (auto t = find(i, c)) g.tails.push_back(*t);
      g.refs = f.refs;
      indirect[*find(i, f.name)] = {f.indirect_call, f.indirect_tail};
    }
  }
  std::map<std::string, size_t> by_name;  // any function by symbol, for table entries
  for (size_t i = 0; i < functions_.size(); ++i) by_name.emplace(functions_[i].name, i);
  std::vector<std::vector<size_t>> targets(functions_.size());
  for (size_t i = 0; i < functions_.size(); ++i) {
    if (!indirect[i].first && !indirect[i].second) continue;
    std::vector<std::string> refs = functions_[i].refs;
    for (size_t c : functions_[i].calls) refs.insert(refs.end(), functions_[c].refs.begin(), functions_[c].refs.end());
    std::set<size_t> found;
    std::function<void(const std::string&, int)> collect = [&](const std::string& table, int depth) {
      auto it = data.find(table);
      if (it == data.end() || depth > kTableDepth) return;
      for (const std::string& held : it->second) {
        if (auto f = by_name.find(held); f != by_name.end())
          found.insert(f->second);
        else
          collect(held, depth + 1);
      }
    };
    for (const std::string& r : refs) collect(r, 0);
    for (size_t t : found) (indirect[i].first ? functions_[i].calls : functions_[i].tails).push_back(t);
  }
  return true;
}

StackPath StackGraph::Deepest(const std::string& root, const std::map<std::string, unsigned>& reentrant) const {
  StackPath out;
  out.root = root;
  size_t start = functions_.size();
  for (size_t i = 0; i < functions_.size() && start == functions_.size(); ++i)
    if (functions_[i].readable.rfind(root, 0) == 0) start = i;
  if (start == functions_.size()) return out;
  out.found = true;
  const size_t n = functions_.size();
  // How often each function may be on the stack at once; the functions
  // that reach a re-entrant one are walked path by path, the others once.
  std::vector<unsigned> allowed(n, 1), on_path(n, 0);
  for (size_t i = 0; i < n; ++i)
    if (auto it = reentrant.find(functions_[i].readable); it != reentrant.end()) allowed[i] = it->second;
  std::vector<bool> reaches(n, false);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < n; ++i) {
      bool r = allowed[i] > 1;
      for (size_t c : functions_[i].calls) r = r || reaches[c];
      for (size_t c : functions_[i].tails) r = r || reaches[c];
      if (r && !reaches[i]) reaches[i] = changed = true;
    }
  }
  // A step of a deepest path: the function, and whether it goes on to the
  // next by a tail call.
  struct Best {
    uint64_t bytes = 0;
    std::vector<std::pair<size_t, bool>> path;
  };
  std::vector<std::optional<Best>> memo(n);
  std::function<Best(size_t)> visit = [&](size_t i) -> Best {
    if (memo[i]) return *memo[i];
    const Function& f = functions_[i];
    ++on_path[i];
    out.dynamic = out.dynamic || f.dynamic;
    Best best{f.frame, {{i, false}}};
    auto consider = [&](size_t c, bool call) {
      if (on_path[c] >= allowed[c]) {
        // A re-entrant function at its count is a path its logic does not
        // take; any other function met again is a cycle with no bound.
        if (allowed[c] > 1) return;
        if (!out.recursive) out.cycle = fmt::format("{} calls {}", f.readable, functions_[c].readable);
        out.recursive = true;
        return;
      }
      Best below = visit(c);
      uint64_t bytes = call ? f.frame + kReturnAddress + below.bytes : below.bytes;
      if (bytes > best.bytes || (best.path.size() == 1 && bytes == best.bytes)) {
        best.bytes = bytes;
        best.path = {{i, !call}};
        best.path.insert(best.path.end(), below.path.begin(), below.path.end());
      }
    };
    for (size_t c : f.calls) consider(c, true);
    for (size_t c : f.tails) consider(c, false);
    --on_path[i];
    if (!reaches[i]) memo[i] = best;
    return best;
  };
  Best best = visit(start);
  out.bytes = best.bytes;
  for (const auto& [i, tail] : best.path)
    out.frames.push_back(
        fmt::format("{} ({}{})", functions_[i].readable, functions_[i].frame, tail ? ", tail call" : ""));
  return out;
}

}  // namespace cli
