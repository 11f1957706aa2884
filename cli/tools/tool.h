// The OS-tool subcommands (bootorder, options, datetime, password, ...):
// each boots the machine, lets ACPI register the mailbox, and then talks
// to the driver as an operating-system tool would, through the mailbox
// area, mailbox calls and SMIs only. Every step the tool takes is a line of
// the trace (in the scenario language's words), secrets as <redacted>.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/scenario/session.h"
#include "cli/tools/running_machine.h"
#include "sim/machine.h"
#include "sim/state_dir.h"

namespace cli::tools {

// What the platsmm command lends its tool subcommands: its machine options
// and the machine, session and state they describe.
struct ToolHost {
  std::function<void(CLI::App*)> add_machine_options;
  // The machine of --machine FILE over the default one, no state applied;
  // machine_file_given() says whether --machine was given.
  std::function<bool(sim::MachineConfig*, std::string*)> machine_config;
  std::function<bool()> machine_file_given;
  std::function<bool(SessionOptions*, std::string*)> session_options;
  // Where the tools' machine runs on: --state DIR, the user's state
  // directory (is_default), or nowhere (--fresh, or a --machine FILE
  // without --state: a throwaway machine). False with *error when the
  // user's state directory cannot be named.
  struct Place {
    std::string dir;
    bool is_default = false;
  };
  std::function<bool(Place*, std::string*)> place;
};

// A tool stops with an error: bad input (exit 2, before the machine is
// touched) or a refusal or fault met on the way (exit 1).
struct ToolError : std::runtime_error {
  ToolError(const std::string& why, int code = 1) : std::runtime_error(why), exit_code(code) {}
  int exit_code;
};
inline ToolError BadInput(const std::string& why) { return ToolError(why, 2); }

// What a tool answers: text for people, one JSON object for --json.
struct Report {
  std::string text;
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  int exit_code = 0;  // a refusal the driver answered (wrong password, ...) is 1
  // What the boot and the tool's calls did that the answer does not show;
  // timed_out when one of the tool's own calls met a device that never
  // answered (the answer came from it).
  std::vector<RunWarning> warnings;
  bool timed_out = false;
};
// The exit code of an answer that came from a device that never answered.
constexpr int kExitTimedOut = 3;

// One booted machine as an OS tool reaches it.
class Tool {
 public:
  explicit Tool(Session& s);
  sim::Machine& machine() { return s_.machine(); }

  // The mailbox area, by offset; traced as the scenario language's mbox verbs.
  std::vector<uint8_t> Read(uint32_t offset, uint32_t count);
  uint8_t Read8(uint32_t offset);
  uint16_t Read16(uint32_t offset);
  uint32_t Read32(uint32_t offset);
  void Write(uint32_t offset, const std::vector<uint8_t>& bytes);
  void Write8(uint32_t offset, uint8_t value) { Write(offset, {value}); }
  void Write32(uint32_t offset, uint32_t value);
  void Fill(uint32_t offset, uint32_t count, uint8_t value) { Write(offset, std::vector<uint8_t>(count, value)); }
  // A secret (cli/scenario/secrets.h): written as given, its step traced as
  // <redacted> unless secrets are shown. use says what the driver does with
  // it, for the running machine's stand-in (the secret itself is never kept).
  enum class SecretUse : uint8_t { GateText, EraseCodeToKeep, EraseCodeToPresent };
  void WriteSecret(uint32_t offset, const std::vector<uint8_t>& bytes, SecretUse use);
  // For each of bytes, read from M[offset] on, whether output hides it
  // (cli/scenario/secrets.h); empty when secrets are shown.
  std::vector<bool> Hidden(uint32_t offset, const std::vector<uint8_t>& bytes) const;

  // A mailbox call; a call nothing answers or the driver did not finish is an error.
  uint8_t Call(uint8_t function);
  // Command code in M[32] (function code 2): the result byte.
  uint8_t Command(uint8_t code);
  // Service command in M[33] (function code 1): the result byte.
  uint8_t Service(uint8_t code);
  // Software SMI 0xBE with the sub-function in port 0xB3.
  void Smi(uint8_t sub);
  void OutPort(uint16_t port, uint8_t value);
  uint8_t InPort(uint16_t port);
  // Physical memory as an OS reads it (ACPI tables, as acpidump does); not traced.
  std::vector<uint8_t> ReadPhysical(uint64_t address, uint64_t count);

  // A line of the trace that is the tool's, not the driver's.
  void Note(const std::string& step);

  // Every step that changes the machine is added to steps from now on
  // (null: none kept), so that the running machine can be brought back.
  void KeepSteps(std::vector<ToolStep>* steps) { steps_ = steps; }
  // Takes a kept step again; a secret's stand-in for a kept code is the
  // one the record of saved holds.
  void Take(const ToolStep& step, const sim::PersistentState& saved);

 private:
  void Check(const std::string& what);
  void Keep(ToolStep step) {
    if (steps_ != nullptr) steps_->push_back(std::move(step));
  }
  Session& s_;
  std::vector<ToolStep>* steps_ = nullptr;
};

// A tool subcommand: its options are bound by add(), run() does the work
// on the booted machine. Input is checked by check() before the machine is
// prepared, so that bad input changes nothing.
struct ToolSpec {
  std::function<void()> check;  // may be empty
  std::function<Report(Tool&)> run;
  // What the command does to the running machine: works on it, powers it
  // on again (its persistent state kept), forgets it, or shows it (run asks
  // the machine brought back; nothing is kept or saved).
  enum class Mode : uint8_t { Work, Reboot, Reset, View };
  Mode mode = Mode::Work;
};

class Tools {
 public:
  Tools(CLI::App* app, ToolHost host) : app_(app), host_(std::move(host)) {}
  // A group subcommand ("bootorder") or, under one, a leaf.
  CLI::App* Group(CLI::App* parent, const std::string& name, const std::string& help);
  // A leaf with the machine options; spec's functions run when it is chosen.
  CLI::App* Leaf(CLI::App* parent, const std::string& name, const std::string& help, std::shared_ptr<ToolSpec> spec);
  CLI::App* app() { return app_; }
  // The exit code of the chosen tool subcommand; nullopt when none was chosen.
  std::optional<int> Run();
  // Shows the running machine (machine show): where it lives, whether it
  // runs, how it was made and what its driver answers now.
  int ShowRunning();

 private:
  int RunOne(const ToolSpec& spec);
  int RunThrowaway(const ToolSpec& spec, const SessionOptions& options, sim::MachineConfig base);
  int RunKept(const ToolSpec& spec, const SessionOptions& options, sim::MachineConfig base,
              const ToolHost::Place& place);
  int ShowKept(const ToolSpec& spec, SessionOptions options, const ToolHost::Place& place, bool first, bool had_running,
               const RunningMachine& running, const sim::PersistentState& stored);
  CLI::App* app_;
  ToolHost host_;
  std::vector<std::pair<CLI::App*, std::shared_ptr<ToolSpec>>> leaves_;
};

// Every tool subcommand, added to app.
std::unique_ptr<Tools> AddTools(CLI::App* app, ToolHost host);

// The tool families, each in its own file.
void AddBootOrderTools(Tools& t);
void AddOptionTools(Tools& t);
void AddHciTools(Tools& t);
void AddGateTools(Tools& t);
void AddDiagTools(Tools& t);
void AddDumpTools(Tools& t);
// What the driver of the running machine answers about its state kept in
// SMRAM, asked as `password status` asks the gate and through the key
// store's read chunks (which change nothing): the lines of machine show.
Report DriverStateView(Tool& t);

// Text helpers shared by the tools.
// 16 bytes a line, offsets from base, ASCII column (acpidump's layout);
// bytes[i] with hidden[i] set are shown as "--".
std::string HexDump(const std::vector<uint8_t>& bytes, uint64_t base, const std::vector<bool>& hidden = {});
// Writes bytes to path, or throws a ToolError naming it.
void WriteFile(const std::string& path, const std::string& bytes);
inline void WriteFile(const std::string& path, const std::vector<uint8_t>& b) {
  WriteFile(path, std::string(b.begin(), b.end()));
}
// The ACPI tables an OS finds from the RSDP, in acpidump's text layout
// (for tools that change them: the tables last only until the next start).
std::string AcpiDumpText(Tool& t);
inline void WriteAcpiDump(Tool& t, const std::string& path) { WriteFile(path, AcpiDumpText(t)); }
// --dump-acpi FILE, for the tools that change the tables.
inline void AddDumpAcpiOption(CLI::App* app, std::string* path) {
  app->add_option("--dump-acpi", *path, "afterwards, write the ACPI tables to this file as acpidump does");
}

}  // namespace cli::tools
