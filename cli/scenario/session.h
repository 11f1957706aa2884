// One run of the scenario language on one machine: the machine and its
// engine, the trace and JSON settings, and the printing of answers, trace
// lines and SMM residency summaries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/scenario/answer.h"
#include "cli/scenario/secrets.h"
#include "cli/trace/trace_filter.h"
#include "cli/trace/trace_fold.h"
#include "cli/scenario/wait_watch.h"
#include "sim/checks/check_set.h"
#include "sim/engine.h"
#include "sim/machine.h"

namespace cli {

// How answers are printed besides JSON: as they are, after their command
// and location (--echo), or after an arrow only (the shell on a terminal).
enum class Echo : uint8_t { Off, Full, Arrow };
class ChromeTrace;

struct SessionOptions {
  std::string engine = "native";
  bool trace = false;
  bool json = false;
  Echo echo = Echo::Off;
  FILE* out = stdout;
  // How the trace is written: "text" (runs of alike accesses folded),
  // "full" (a line for every access) or "chrome" (into chrome).
  std::string trace_format = "text";
  std::string trace_filter;             // the accesses kept (cli/trace/trace_filter.h); empty: all
  bool trace_functions = false;         // name the driver code behind each access, where the engine can
  FILE* trace_out = nullptr;            // where the trace goes; null: out
  std::shared_ptr<ChromeTrace> chrome;  // for trace_format chrome; sessions of one run share it
  bool show_secrets = false;            // print the secrets of cli/scenario/secrets.h as they are
  // Every boot, SMI and call judged by the machine's check set
  // (sim/checks/check_set.h); a finding is an error of the line that ran it.
  bool checked = false;
};

// The names of the machine's devices, as accesses and filters name them.
std::vector<std::string> DeviceNames(sim::Machine& m);

// Where a command came from, for messages: "demo.smm:12".
struct Location {
  std::string file;
  size_t line = 0;
  std::string Text() const;
};

class Session {
 public:
  // Null with *error set when the engine cannot be made.
  static std::unique_ptr<Session> Create(sim::MachineConfig config, const SessionOptions& options, std::string* error);
  ~Session();

  sim::Machine& machine() { return *machine_; }
  const SessionOptions& options() const { return options_; }
  // What output hides; null when it shows secrets (--show-secrets).
  const Secrets* secrets() const { return secrets_.get(); }

  // Runs one command (its tokens) and answers it; prints the trace and the
  // residency summaries it produced, but not the answer.
  Answer Execute(const std::vector<std::string>& tokens);
  // Under checked: the answer of a whole line, an error naming every
  // finding the checks made while it ran (expect and expect-error see
  // none of them); the answer as it is otherwise.
  Answer Judged(Answer answer);
  // Prints the answer to the command at where.
  void PrintAnswer(const Location& where, const std::string& command, const Answer& answer);
  // Prints a line of text that is neither answer nor trace (help output).
  void PrintText(const std::string& text);
  // When echoing a traced command, prints its file, line and words before
  // it runs, so that its trace follows them and its answer the trace.
  void PrintCommandHead(const Location& where, const std::string& command);
  // Prints a script's heading when echoing; nothing otherwise.
  void PrintHeading(const std::string& text);
  void SetEcho(Echo echo) { options_.echo = echo; }
  // Writes out what the output streams hold back. Answers are flushed one
  // by one only to a terminal; elsewhere this runs before anything goes to
  // standard error (so both keep their order in one pipe) and at the end
  // of a script or shell (reading std::cin flushes standard output too).
  void FlushOutput();
  // A step an OS tool takes (cli/tools/), in the scenario language's words,
  // printed with the trace after what the driver did before it.
  void PrintToolStep(const std::string& step);

  // The waits that ran to their bound and the calls over the SMM budget
  // since the last take (Execute takes them into its answer).
  std::vector<RunWarning> TakeWarnings() { return waits_.Take(); }
  void SkipWarnings() { waits_.Skip(); }

  void SetTrace(bool on);
  // Out of sight from Suspend to Resume (a running machine brought back):
  // no trace, no residency lines, no tool steps.
  void SuspendTrace();
  void ResumeTrace();
  bool trace() const { return options_.trace; }
  // After a power cycle the machine starts its SMI records afresh.
  // The Chrome trace's time line goes on past the clock's restart.
  void RestartSmiRecords();
  // M[32] as the last request-phase call of function code 2 found it since
  // the driver was loaded: the command a completion call works on.
  uint8_t captured_command() const { return captured_command_; }
  void SetCapturedCommand(uint8_t command) { captured_command_ = command; }

 private:
  Session(sim::MachineConfig config, const SessionOptions& options, std::unique_ptr<sim::Engine> engine);
  void OnAccess(const sim::TraceEvent& e);
  void PrintNote(const std::string& note);
  void PrintAnswerLine(const Location& where, const std::string& command, const Answer& answer);
  // plain as it is, or under --json a record {"type": type, "text": text}.
  void PrintRecord(FILE* out, const char* type, const std::string& plain, const std::string& text);
  void PrintNewSmiRecords();
  void FlushTrace();
  void PrintBlock(const TraceBlock& block);

  SessionOptions options_;
  std::unique_ptr<Secrets> secrets_;  // outlives the machine that asks it
  std::unique_ptr<sim::Engine> engine_;
  std::unique_ptr<sim::Machine> machine_;
  std::unique_ptr<sim::checks::CheckSet> checks_;  // under checked
  uint64_t smi_seen_ = 0;                          // the number of the next SMI record to print
  bool suspended_trace_ = false;                   // the trace was on when suspended
  bool head_printed_ = false;
  bool out_is_terminal_ = false;  // answers are flushed as they are printed
  uint8_t captured_command_ = 0;  // the echo of the command running has its head printed
  WaitWatch waits_;
  TraceFilter filter_;
  TraceFolder folder_{[this](const TraceBlock& b) { PrintBlock(b); }};
};

}  // namespace cli
