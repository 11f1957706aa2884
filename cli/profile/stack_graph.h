// The driver's deepest stack as the compiler sees it: each function's frame
// from the compiler's stack-usage output (-fstack-usage, the .su files) and
// the call graph from the same compile's assembly (.s), summed along the
// deepest path from a root. Direct calls and tail calls are read from the
// call and jump instructions; an indirect call is taken to reach every
// function held in the tables of function pointers that the calling
// function or a function it calls refers to (the dispatch tables), and
// none else (a firmware service's code is not the driver's stack).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cli {

struct StackPath {
  std::string root;                 // the root as given
  bool found = false;               // a function of that name exists
  bool recursive = false;           // the graph has a cycle below the root: no bound
  std::string cycle;                // where: "a calls b", b being on the path to a
  bool dynamic = false;             // a function on the path has a frame of dynamic size
  uint64_t bytes = 0;               // below the stack pointer at the root's entry
  std::vector<std::string> frames;  // the deepest path, "name (frame bytes)", root first
};

class StackGraph {
 public:
  // Reads every .s file in dir with the .su file beside it; false with
  // *error set when there are none or one cannot be read.
  bool Load(const std::string& dir, std::string* error);
  // The deepest path from the function whose readable name starts with
  // root ("core::SwSmiDispatcher"). A function is on the stack at most once
  // unless reentrant says how often it may be (a recursion the driver is
  // built with, bounded by its logic); a deeper cycle makes the path
  // recursive.
  StackPath Deepest(const std::string& root, const std::map<std::string, unsigned>& reentrant = {}) const;

  struct Function {
    std::string name;      // the symbol
    std::string readable;  // "mailbox::MailboxCallHandler"
    uint64_t frame = 0;
    bool dynamic = false;
    bool indirect = false;             // it makes an indirect call
    std::vector<size_t> calls, tails;  // indexes of functions it calls, jumps to
    std::vector<std::string> refs;     // symbols it refers to (tables and functions)
  };

 private:
  std::vector<Function> functions_;
};

// The value of a 32-bit constant the image's compile defines (the
// assembly's ".long" after the symbol's label), from the .s files in dir.
bool AsmConstant(const std::string& dir, const std::string& symbol, uint64_t* value);

// "?SetupSync@diag@@YAXE@Z" as "diag::SetupSync"; a plain name as itself.
std::string ReadableSymbol(const std::string& symbol);

}  // namespace cli
