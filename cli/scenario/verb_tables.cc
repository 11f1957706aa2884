#include <fmt/format.h>

#include <strings.h>

#include <cctype>
#include <cstring>
#include <unordered_map>

#include "cli/scenario/verbs.h"
#include "sim/value_text.h"

namespace cli {

const std::vector<VerbTable>& VerbTables() {
  static const std::vector<VerbTable> tables = {kCoreVerbs,  kMemoryVerbs, kDeviceVerbs, kLogVerbs,
                                                kTraceVerbs, kAcpiVerbs,   kDumpVerbs,   kAliasVerbs};
  return tables;
}

namespace {

// How many leading tokens the words of name match, 0 when not all do;
// verbs are matched without regard to case.
size_t MatchWords(const char* name, const std::vector<std::string>& tokens) {
  size_t used = 0;
  const char* p = name;
  while (*p != '\0') {
    const char* end = std::strchr(p, ' ');
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (used >= tokens.size() || tokens[used].size() != len || strncasecmp(tokens[used].c_str(), p, len) != 0) return 0;
    ++used;
    p += len;
    if (*p == ' ') ++p;
  }
  return used;
}

std::string LowerCase(std::string word) {
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word;
}

// The rows by their first word in lower case, each list in table order:
// made once, so a line's lookup compares with the few verbs that share
// its first word instead of every row.
const std::unordered_map<std::string, std::vector<const VerbRow*>>& VerbsByFirstWord() {
  static const auto index = [] {
    std::unordered_map<std::string, std::vector<const VerbRow*>> by_first;
    for (const VerbTable& t : VerbTables())
      for (size_t i = 0; i < t.count; ++i) {
        const char* name = t.rows[i].name;
        by_first[LowerCase(std::string(name, std::strcspn(name, " ")))].push_back(&t.rows[i]);
      }
    return by_first;
  }();
  return index;
}

}  // namespace

const VerbRow* FindVerb(const std::vector<std::string>& tokens, size_t* used) {
  *used = 0;
  if (tokens.empty()) return nullptr;
  const auto& index = VerbsByFirstWord();
  auto it = index.find(LowerCase(tokens[0]));
  if (it == index.end()) return nullptr;
  // The longest name that matches; of equally long ones the first listed.
  const VerbRow* best = nullptr;
  for (const VerbRow* row : it->second) {
    size_t n = MatchWords(row->name, tokens);
    if (n > *used) {
      best = row;
      *used = n;
    }
  }
  return best;
}

std::vector<std::string> VerbNames() {
  std::vector<std::string> names;
  for (const VerbTable& t : VerbTables())
    for (size_t i = 0; i < t.count; ++i) names.emplace_back(t.rows[i].name);
  return names;
}

int FixedArgCount(const char* pattern) {
  if (std::strstr(pattern, "...") != nullptr || std::strpbrk(pattern, "[{") != nullptr) return -1;
  int n = 0;
  bool in_word = false;
  for (const char* p = pattern; *p != '\0'; ++p) {
    bool space = *p == ' ';
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

bool Args::Fail(std::string why) {
  error_ = Answer::Err(std::move(why));
  return false;
}

bool Args::Number(size_t i, const char* name, uint64_t max, uint64_t* out) {
  if (i >= tokens_.size()) return Fail(fmt::format("missing {}", name));
  uint64_t v;
  if (!sim::ParseNumber(tokens_[i], &v)) return Fail(fmt::format("bad number '{}' for {}", tokens_[i], name));
  if (v > max) return Fail(fmt::format("{} {} out of range (at most {})", name, tokens_[i], sim::HexNumber(max)));
  *out = v;
  return true;
}

bool Args::Bytes(size_t i, const char* name, std::vector<uint8_t>* out) {
  if (i >= tokens_.size()) return Fail(fmt::format("missing {}", name));
  std::string error;
  if (!sim::ParseByteString(tokens_[i], out, &error)) return Fail(fmt::format("{} for {}", error, name));
  return true;
}

bool Args::Word(size_t i, const char* name, std::initializer_list<const char*> choices, std::string* out) {
  if (i >= tokens_.size()) return Fail(fmt::format("missing {}", name));
  std::string list;
  for (const char* c : choices) {
    if (tokens_[i] == c) {
      *out = tokens_[i];
      return true;
    }
    list += fmt::format("{}{}", list.empty() ? "" : "|", c);
  }
  return Fail(fmt::format("bad {} '{}' (one of {})", name, tokens_[i], list));
}

bool Args::Within(uint64_t offset, uint64_t count, uint64_t limit, const char* what) {
  if (count == 0) return Fail(fmt::format("count 0: nothing to access in {}", what));
  if (offset >= limit || count > limit - offset)
    return Fail(fmt::format("{} bytes at {} run past the end of {} ({} bytes)", count, sim::HexNumber(offset), what,
                            sim::HexNumber(limit)));
  return true;
}

}  // namespace cli
