// The scenario language as tables of verbs. A row names a verb of one or
// more words ("boot", "mbox write", "log count"), the arguments it takes,
// one line of help and the function that runs it. New verbs are new rows:
// add them to a table of your own file and list the table in
// cli/scenario/verb_tables.cc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/scenario/answer.h"

namespace cli {

class Session;

// The argument tokens after the verb's words, with parsers that name the
// argument in their error ("bad number 'zz' for PORT").
class Args {
 public:
  explicit Args(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}
  size_t size() const { return tokens_.size(); }
  const std::string& operator[](size_t i) const { return tokens_[i]; }
  const std::vector<std::string>& tokens() const { return tokens_; }

  // Each returns false and keeps an ERR answer in error() on a bad token.
  bool Number(size_t i, const char* name, uint64_t max, uint64_t* out);
  bool Bytes(size_t i, const char* name, std::vector<uint8_t>* out);
  bool Word(size_t i, const char* name, std::initializer_list<const char*> choices, std::string* out);
  // A range [offset, offset + count) that must lie within [0, limit).
  bool Within(uint64_t offset, uint64_t count, uint64_t limit, const char* what);
  bool Fail(std::string why);
  const Answer& error() const { return error_; }

 private:
  std::vector<std::string> tokens_;
  Answer error_;
};

struct VerbRow {
  const char* name;  // words separated by single spaces
  // Argument pattern for help and for the count check: a pattern with
  // "...", "[" (optional) or "{" (alternatives) takes a variable count,
  // checked by the handler.
  const char* args;
  const char* help;
  Answer (*run)(Session& s, Args& a);
};

struct VerbTable {
  const VerbRow* rows;
  size_t count;
};

// Every table, in help order.
const std::vector<VerbTable>& VerbTables();
// The row whose words start tokens, the longest one; *used is how many
// tokens its name took. Null when none matches.
const VerbRow* FindVerb(const std::vector<std::string>& tokens, size_t* used);
// All verb names, for "did you mean" and help.
std::vector<std::string> VerbNames();
// Number of arguments a fixed pattern takes, or -1 for a variable one.
int FixedArgCount(const char* pattern);

// The tables of the core language, of `log` and of `acpi`.
extern const VerbTable kCoreVerbs;
extern const VerbTable kMemoryVerbs;
extern const VerbTable kDeviceVerbs;
extern const VerbTable kLogVerbs;
extern const VerbTable kAcpiVerbs;
// Hexdumps of blocks, banks and windows.
extern const VerbTable kDumpVerbs;
// The forms of QEMU's qtest and of chipsec_util, in terms of the verbs above.
extern const VerbTable kAliasVerbs;
extern const VerbTable kTraceVerbs;

}  // namespace cli
