// platsmm: the workbench command. Subcommands in the manner of git; every
// one starts from the default machine (or --machine FILE), loads the
// persistent parts from --state DIR when given, and saves them back after
// its work.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <optional>

#include "cli/scenario/boot_report.h"
#include "cli/frontends/command_line.h"
#include "cli/trace/chrome_trace.h"
#include "engines/engine_factory.h"
#include "cli/frontends/progress.h"
#include "cli/frontends/qtest_server.h"
#include "cli/help/help.h"
#include "cli/scenario/knob_view.h"
#include "cli/profile/footprint.h"
#include "cli/profile/profile_command.h"
#include "cli/scenario/script.h"
#include "cli/scenario/session.h"
#include "cli/frontends/shell.h"
#include "cli/frontends/state_lock.h"
#include "cli/scenario/suggest.h"
#include "cli/tools/tool.h"
#include "cli/scenario/verbs.h"
#include "cli/scenario/wait_watch.h"
#include "sim/machine.h"
#include "sim/machine_file.h"
#include "sim/state_dir.h"

namespace {

constexpr int kExitFailed = 1;  // a script stopped at an error or expectation
constexpr int kExitSetup = 2;   // bad usage, machine file or state directory

struct MachineOptions {
  std::string machine_file;
  std::string state_dir;
  std::string engine = "native";
  bool trace = false;
  bool json = false;
  bool echo = false;
  std::string trace_format = "text";
  std::string trace_file;
  std::vector<std::string> trace_filter;
  bool trace_functions = false;
  bool fresh = false;
  bool show_secrets = false;
  bool checked = false;
};

// The user's own running machine, for the OS tools: $XDG_STATE_HOME/platsmm,
// or ~/.local/state/platsmm.
bool DefaultStateDir(std::string* dir, std::string* error) {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    *dir = std::string(xdg) + "/platsmm";
    return true;
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    *dir = std::string(home) + "/.local/state/platsmm";
    return true;
  }
  *error = "neither XDG_STATE_HOME nor HOME names a directory for the machine's state: give --state DIR, or --fresh";
  return false;
}

void AddMachineOptions(CLI::App* sub, MachineOptions* o, bool engine, bool output) {
  sub->add_option("--machine", o->machine_file, "JSON machine file: knob keys over the default machine");
  sub->add_option("--state", o->state_dir, "directory keeping CMOS, flash blocks and variables between runs");
  if (engine) {
    std::string names;
    for (const engines::EngineName& r : engines::EngineNames())
      names += fmt::format("{}{}", names.empty() ? "" : "|", r.name);
    sub->add_option("--engine", o->engine, fmt::format("how the driver runs ({})", names))->capture_default_str();
  }
  if (output) {
    sub->add_flag("--trace", o->trace, "print every driver access, decoded, and each SMI's SMM residency");
    sub->add_flag("--json", o->json, "print answers and trace as JSON Lines");
    sub->add_flag("--echo", o->echo,
                  "print each command, with its file and line, before its answer; '##' comment lines as headings");
    sub->add_option("--trace-format", o->trace_format,
                    "text: runs of alike accesses folded into one line with a count; full: a line for every "
                    "access; chrome: a Chrome/Perfetto trace file (needs --trace-file)")
        ->check(CLI::IsMember({"text", "full", "chrome"}))
        ->capture_default_str();
    sub->add_option("--trace-file", o->trace_file, "write the trace (and residency lines) to this file");
    sub->add_option("--trace-filter", o->trace_filter,
                    "keep only these accesses: KIND (io-read ... msr-write, io, mem, msr), DEVICE (ec, kbc, "
                    "acpi-pm, ...) or ADDR-RANGE (0x60-0x6f); comma-separated or repeated; kinds, devices and "
                    "ranges each match any of theirs")
        ->take_all();
    sub->add_flag("--trace-functions", o->trace_functions,
                  "with --engine image, name the driver function behind each access (from the image's link map)");
    sub->add_flag("--show-secrets", o->show_secrets,
                  "show the stored password, the erase code and the password text (and the driver's copies of "
                  "them) in traces, dumps and tool output; they are <redacted> or -- otherwise");
  }
}

void AddCheckedOption(CLI::App* sub, MachineOptions* o) {
  sub->add_flag("--checked", o->checked,
                "judge every boot, SMI and call from the machine's side (SMRAM and unmapped memory, writes outside "
                "the documented regions, changed RAM, double fetches, the password gate, wait bounds, flash, ACPI "
                "and CMOS checksums, boot services after exit, engine faults): a finding is an ERR of the line "
                "that ran it, naming the check");
}

// The machine the options describe, with the state directory loaded.
bool PrepareMachine(const MachineOptions& o, sim::MachineConfig* config, std::string* error) {
  sim::MachineConfig c = sim::DefaultMachineConfig();
  if (!o.machine_file.empty() && !sim::LoadMachineFile(o.machine_file, &c, error, cli::KnobDidYouMean)) return false;
  if (!o.state_dir.empty()) {
    // Held until the process ends, its save included.
    static std::unique_ptr<cli::StateLock> lock;
    if (lock == nullptr) lock = cli::StateLock::Take(o.state_dir, false, error);
    if (lock == nullptr) return false;
    sim::PersistentState s;
    std::string note;
    sim::StateLoad r = sim::LoadStateDir(o.state_dir, &s, error, &note);
    if (r == sim::StateLoad::Refused) {
      *error = fmt::format("state refused, nothing changed: {}", *error);
      return false;
    }
    if (!note.empty()) fmt::print(stderr, "platsmm: state: {}\n", note);
    if (r == sim::StateLoad::Loaded) sim::ApplyState(c, s);
  }
  *config = std::move(c);
  return true;
}

// Without a state directory there is nothing to save, and that counts as success. A failure is
// printed here, so callers only turn false into an exit code.
bool SaveState(const MachineOptions& o, const sim::PersistentState& s) {
  if (o.state_dir.empty()) return true;
  std::string error;
  if (sim::SaveStateDir(o.state_dir, s, &error)) return true;
  fmt::print(stderr, "platsmm: saving the state failed: {}\n", error);
  return false;
}

// The session options, with the trace file opened (null with *error set
// when it cannot be). The trace files stay open for every session of the run.
std::optional<cli::SessionOptions> SessionOptionsOf(const MachineOptions& o, std::string* error) {
  cli::SessionOptions s;
  s.engine = o.engine;
  s.json = o.json;
  s.echo = o.echo ? cli::Echo::Full : cli::Echo::Off;
  s.trace_format = o.trace_format;
  for (const std::string& f : o.trace_filter) s.trace_filter += (s.trace_filter.empty() ? "" : ",") + f;
  s.trace_functions = o.trace_functions;
  s.show_secrets = o.show_secrets;
  s.checked = o.checked;
  bool traced =
      o.trace || o.trace_format != "text" || !o.trace_file.empty() || !o.trace_filter.empty() || o.trace_functions;
  s.trace = traced && o.trace_format != "chrome";
  if (o.trace_format == "chrome") {
    if (o.trace_file.empty()) {
      *error = "--trace-format chrome writes a file: give it with --trace-file FILE.json";
      return std::nullopt;
    }
    s.chrome = cli::ChromeTrace::Open(o.trace_file, error);
    if (s.chrome == nullptr) return std::nullopt;
  } else if (!o.trace_file.empty()) {
    FILE* f = std::fopen(o.trace_file.c_str(), "w");
    if (f == nullptr) {
      *error = fmt::format("{}: cannot be written: {}", o.trace_file, std::strerror(errno));
      return std::nullopt;
    }
    s.trace_out = f;  // closed at exit
  }
  return s;
}

// Set from --json: errors are also printed as a JSON record on standard output.
bool g_json_errors = false;

int Fail(const std::string& message) {
  fmt::print(stderr, "platsmm: {}\n", message);
  if (g_json_errors) {
    nlohmann::ordered_json j;
    j["type"] = "error";
    j["error"] = message;
    fmt::print("{}\n", j.dump());
  }
  return kExitSetup;
}

int RunScripts(const MachineOptions& o, const std::vector<std::string>& scripts, uint64_t repeat) {
  sim::MachineConfig config;
  std::string error;
  if (!PrepareMachine(o, &config, &error)) return Fail(error);
  std::optional<cli::SessionOptions> options = SessionOptionsOf(o, &error);
  if (!options) return Fail(error);
  // Standard input is read as it comes, once; a repeated run keeps what it
  // gave for the repetitions.
  std::string stdin_text;
  bool stdin_kept = false;
  int rc = 0;
  bool ran = false;
  cli::Progress progress("platsmm run", repeat * scripts.size());
  for (uint64_t n = 0; n < repeat * scripts.size() && rc == 0; ++n) {
    const std::string& path = scripts[n % scripts.size()];
    // Every script starts with the machine powered on and the driver not
    // loaded; what outlives a power cycle carries over to the next.
    std::unique_ptr<cli::Session> session = cli::Session::Create(config, *options, &error);
    if (session == nullptr) return Fail(error);
    if (options->chrome != nullptr) options->chrome->BeginProcess(path == "-" ? "<stdin>" : path);
    progress.Clear();
    bool ok;
    if (path == "-" && repeat == 1) {
      ok = cli::RunScript(std::cin, "<stdin>", *session);
    } else if (path == "-") {
      if (!stdin_kept) stdin_text.assign(std::istreambuf_iterator<char>(std::cin), {});
      stdin_kept = true;
      std::istringstream in(stdin_text);
      ok = cli::RunScript(in, "<stdin>", *session);
    } else {
      std::ifstream in(path);
      if (!in) {
        rc = Fail(fmt::format("{}: cannot be read: {}", path, std::strerror(errno)));
        break;
      }
      ok = cli::RunScript(in, path, *session);
    }
    ran = true;
    sim::ApplyState(config, sim::CaptureState(session->machine()));
    if (!ok) rc = kExitFailed;
    progress.Update(n + 1);
  }
  progress.Clear();
  if (ran && !SaveState(o, sim::CaptureState(config))) return kExitSetup;
  return rc;
}

int RunShellCommand(const MachineOptions& o) {
  sim::MachineConfig config;
  std::string error;
  if (!PrepareMachine(o, &config, &error)) return Fail(error);
  std::optional<cli::SessionOptions> options = SessionOptionsOf(o, &error);
  if (!options) return Fail(error);
  std::unique_ptr<cli::Session> session = cli::Session::Create(config, *options, &error);
  if (session == nullptr) return Fail(error);
  int rc = cli::RunShell(*session);
  if (!SaveState(o, sim::CaptureState(session->machine()))) return kExitSetup;
  return rc;
}

struct QtestOptions {
  bool stdio = false;
  std::string socket;
  bool no_boot = false;
  std::string log;
};

int RunQtest(const MachineOptions& o, const QtestOptions& q) {
  if (q.stdio == !q.socket.empty()) return Fail("qtest serves either --stdio or --socket PATH");
  if (o.echo) return Fail("qtest: --echo does nothing here (every request has its reply; --log FILE keeps both)");
  FILE* log = nullptr;
  if (!q.log.empty()) {
    log = std::fopen(q.log.c_str(), "w");
    if (log == nullptr) return Fail(fmt::format("{}: cannot be written: {}", q.log, std::strerror(errno)));
  }
  sim::MachineConfig config;
  std::string error;
  if (!PrepareMachine(o, &config, &error)) return Fail(error);
  std::optional<cli::SessionOptions> options = SessionOptionsOf(o, &error);
  if (!options) return Fail(error);
  // The protocol owns standard output (or the socket): text and traces go
  // to standard error, or to the trace file.
  options->out = stderr;
  std::unique_ptr<cli::Session> session = cli::Session::Create(config, *options, &error);
  if (session == nullptr) return Fail(error);
  // The firmware has loaded the driver by the time a test talks to the machine.
  if (!q.no_boot) session->Execute({"boot"});
  cli::QtestServer server(*session);
  server.SetLog(log);  // closed at exit
  if (q.stdio)
    server.Serve(stdin, stdout);
  else if (!cli::ServeUnixSocket(server, q.socket, &error))
    return Fail(error);
  return SaveState(o, sim::CaptureState(session->machine())) ? 0 : kExitSetup;
}

int RunBoot(const MachineOptions& o) {
  sim::MachineConfig config;
  std::string error;
  if (!PrepareMachine(o, &config, &error)) return Fail(error);
  std::unique_ptr<sim::Engine> engine = engines::MakeEngine(o.engine, &error);
  if (engine == nullptr) return Fail(error);
  sim::Machine m(config);
  m.SetEngine(engine.get());
  cli::WaitWatch waits;
  waits.Attach(m);
  sim::BootReport r = m.Boot();
  std::string report = cli::DescribeBoot(m, r);
  // Start-up that waited out a device that never answered reports what it
  // did without that device.
  bool timed_out = false;
  std::vector<cli::RunWarning> warnings = waits.Take();
  for (const cli::RunWarning& w : warnings) timed_out = timed_out || w.timed_out;
  if (o.json) {
    nlohmann::ordered_json j;
    j["type"] = "result";
    j["outer_status"] = r.outer_status;
    j["inner_ran"] = r.inner_ran;
    j["inner_status"] = r.inner_status;
    j["modeled_ns"] = m.clock().now_ns();
    j["accesses"] = m.driver_accesses();
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (size_t at = 0, nl; at < report.size(); at = nl + 1) {
      nl = report.find('\n', at);
      if (nl == std::string::npos) nl = report.size();
      lines.push_back(report.substr(at, nl - at));
    }
    j["report"] = std::move(lines);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const cli::RunWarning& w : warnings) list.push_back(w.Json());
    j["warnings"] = std::move(list);
    j["timed_out"] = timed_out;
    fmt::print("{}\n", j.dump());
  } else {
    std::fputs(report.c_str(), stdout);
  }
  std::fflush(stdout);
  for (const cli::RunWarning& w : warnings) fmt::print(stderr, "platsmm: warning: {}\n", w.text);
  if (!SaveState(o, sim::CaptureState(m))) return kExitSetup;
  return timed_out ? cli::tools::kExitTimedOut : 0;
}

int RunMachineShow(const MachineOptions& o, bool changed) {
  sim::MachineConfig config;
  std::string error;
  if (!PrepareMachine(o, &config, &error)) return Fail(error);
  std::fputs((changed ? sim::MachineFileText(cli::ChangedKnobs(config)) : sim::MachineFileText(config)).c_str(),
             stdout);
  return SaveState(o, sim::CaptureState(config)) ? 0 : kExitSetup;
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

std::vector<std::string> SubcommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(sub->get_name());
  return names;
}

int RunHelp(const CLI::App& app, const std::vector<std::string>& topic) {
  if (topic.empty()) {
    fmt::print("{}\nUsage: platsmm SUBCOMMAND [OPTIONS] ...\n\nSubcommands:\n", app.get_description());
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
      fmt::print("  {:<13} {}\n", sub->get_name(), sub->get_description());
      for (const CLI::App* inner : sub->get_subcommands([](const CLI::App*) { return true; }))
        fmt::print("  {:<13} {}\n", sub->get_name() + " " + inner->get_name(), inner->get_description());
    }
    std::fputs("\nThe scenario language (platsmm run, platsmm shell):\n", stdout);
    std::fputs(cli::VerbList().c_str(), stdout);
    std::fputs("\n'platsmm help set' lists the knobs; 'platsmm help SUBCOMMAND' describes a subcommand.\n", stdout);
    return 0;
  }
  if (topic.size() == 1 && (topic[0] == "knobs" || topic[0] == "set")) {
    std::string text;
    cli::LanguageHelp(topic, &text);
    std::fputs(topic[0] == "knobs" ? cli::KnobList().c_str() : text.c_str(), stdout);
    return 0;
  }
  if (topic.size() == 1 && topic[0] == "engines") {
    for (const engines::EngineName& r : engines::EngineNames()) fmt::print("  {:<10} {}\n", r.name, r.help);
    return 0;
  }
  const CLI::App* sub = nullptr;
  try {
    sub = app.get_subcommand(topic[0]);
  } catch (const CLI::OptionNotFound&) {}
  if (sub != nullptr) {
    if (topic.size() > 1) {
      try {
        sub = sub->get_subcommand(topic[1]);
      } catch (const CLI::OptionNotFound&) {}
    }
    std::fputs(sub->help().c_str(), stdout);
    return 0;
  }
  std::string text;
  if (cli::LanguageHelp(topic, &text)) {
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  std::vector<std::string> all = SubcommandNames(app);
  for (const std::string& v : cli::VerbNames()) all.push_back(v);
  return Fail(
      fmt::format("no help for '{}': not a subcommand or verb{}", JoinWords(topic), cli::DidYouMean(topic[0], all)));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"platsmm: the platform-services SMM driver on a simulated notebook"};
  app.require_subcommand(1);
  MachineOptions o;

  CLI::App* boot = app.add_subcommand("boot", "power on the machine, load the driver and report what start-up did");
  AddMachineOptions(boot, &o, true, false);
  boot->add_flag("--json", o.json, "print the report as one JSON object");

  std::vector<std::string> scripts;
  CLI::App* run = app.add_subcommand("run", "run scenario scripts ('-' reads standard input); stops at the first ERR");
  run->add_option("SCRIPT", scripts, "scenario script files")->required();
  uint64_t repeat = 1;
  run->add_option("--repeat", repeat,
                  "run the scripts N times over, as if listed N times (what outlives a power cycle carries over); "
                  "a progress bar shows on a terminal")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 32));
  AddMachineOptions(run, &o, true, true);
  AddCheckedOption(run, &o);

  CLI::App* shell = app.add_subcommand("shell", "the scenario language interactively, with line editing and history");
  AddMachineOptions(shell, &o, true, true);
  AddCheckedOption(shell, &o);

  QtestOptions qtest_options;
  CLI::App* qtest = app.add_subcommand(
      "qtest", "serve QEMU's qtest line protocol (outb, readl, read, write, clock_step, ...) and the scenario verbs");
  qtest->add_flag("--stdio", qtest_options.stdio, "requests on standard input, replies on standard output");
  qtest->add_option("--socket", qtest_options.socket, "requests and replies on a Unix socket made at PATH, one client");
  qtest->add_flag("--no-boot", qtest_options.no_boot, "leave the driver unloaded ('boot' loads it)");
  qtest->add_option("--log", qtest_options.log,
                    "write every request and reply to FILE, as QEMU's -qtest-log does (times in modeled seconds)");
  AddMachineOptions(qtest, &o, true, true);

  CLI::App* machine = app.add_subcommand("machine", "the simulated machine");
  machine->require_subcommand(1);
  CLI::App* show = machine->add_subcommand(
      "show",
      "the OS tools' running machine as it is now: where it lives, whether it runs, how it was made, what its driver "
      "answers (--file: the effective machine as a machine file)");
  AddMachineOptions(show, &o, false, false);
  bool changed = false, as_file = false;
  show->add_flag("--file", as_file,
                 "print the effective machine (the default, --machine's keys, --state's CMOS, flash and variables) "
                 "as a machine file; so does --machine without --state");
  show->add_flag("--changed", changed,
                 "as --file, only what differs from the default machine (loaded over it, the same machine)");
  show->add_flag("--json", o.json, "one JSON object (a machine file is one already)");

  cli::ProfileArgs profile_args;
  CLI::App* profile = cli::AddProfileCommand(app, &profile_args);
  AddMachineOptions(profile, &o, true, false);
  cli::FootprintArgs footprint_args;
  CLI::App* footprint = cli::AddFootprintCommand(app, &footprint_args);
  AddMachineOptions(footprint, &o, false, false);

  std::vector<std::string> topic;
  CLI::App* help = app.add_subcommand("help", "describe a subcommand, a verb of the language, or the knobs");
  help->add_option("TOPIC", topic, "subcommand, verb (e.g. 'mbox write'), 'set' or 'knobs'");

  // The OS-tool subcommands (bootorder, options, password, acpi dump, ...).
  cli::tools::ToolHost host;
  host.add_machine_options = [&](CLI::App* sub) {
    AddMachineOptions(sub, &o, true, true);
    sub->add_flag("--fresh", o.fresh,
                  "a throwaway machine, powered on for this command only (the running machine is left as it is)")
        ->excludes("--state");
  };
  host.machine_config = [&](sim::MachineConfig* c, std::string* e) {
    *c = sim::DefaultMachineConfig();
    return o.machine_file.empty() || sim::LoadMachineFile(o.machine_file, c, e, cli::KnobDidYouMean);
  };
  host.machine_file_given = [&] { return !o.machine_file.empty(); };
  host.session_options = [&](cli::SessionOptions* s, std::string* e) {
    std::optional<cli::SessionOptions> made = SessionOptionsOf(o, e);
    if (made) *s = *made;
    return made.has_value();
  };
  host.place = [&](cli::tools::ToolHost::Place* p, std::string* e) {
    *p = {};
    if (!o.state_dir.empty()) {
      p->dir = o.state_dir;
      return true;
    }
    // A machine file describes another notebook than the user's own.
    if (o.fresh || !o.machine_file.empty()) return true;
    p->is_default = true;
    return DefaultStateDir(&p->dir, e);
  };
  std::unique_ptr<cli::tools::Tools> tools = cli::tools::AddTools(&app, host);
  auto power = [](cli::tools::ToolSpec::Mode mode) {
    auto spec = std::make_shared<cli::tools::ToolSpec>();
    spec->mode = mode;
    return spec;
  };
  tools->Leaf(machine, "reboot",
              "power the running machine off and on: CMOS, flash and variables kept, the rest as at power-on",
              power(cli::tools::ToolSpec::Mode::Reboot));
  tools->Leaf(machine, "reset",
              "forget the running machine and its state: the next command starts from the default machine",
              power(cli::tools::ToolSpec::Mode::Reset));

  app.set_version_flag("--version", "platsmm " PLATSMM_VERSION);
  cli::TidyHelp(app);
  // What the bash completion file and the man page's build ask.
  if (argc >= 2 && std::strcmp(argv[1], "__complete") == 0) {
    std::vector<std::string> words(argv + 2, argv + argc);
    std::string prefix = words.empty() ? "" : words.back();
    if (!words.empty()) words.pop_back();
    for (const std::string& c : cli::CommandCompletions(app, words, prefix)) fmt::print("{}\n", c);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "__man") == 0) {
    std::fputs(cli::ManPage(app, PLATSMM_VERSION).c_str(), stdout);
    return 0;
  }
  // An unknown subcommand is answered with the nearest ones, as git does.
  if (argc >= 2 && argv[1][0] != '-') {
    std::vector<std::string> names = SubcommandNames(app);
    if (std::find(names.begin(), names.end(), argv[1]) == names.end()) {
      std::vector<std::string> near = cli::Nearest(argv[1], names);
      fmt::print(stderr, "platsmm: '{}' is not a platsmm command. See 'platsmm help'.\n", argv[1]);
      if (!near.empty()) {
        fmt::print(stderr, "\nThe most similar command{}\n", near.size() == 1 ? " is" : "s are");
        for (const std::string& n : near) fmt::print(stderr, "\t{}\n", n);
      }
      return kExitSetup;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    fmt::print(stderr, "platsmm: {}\n", cli::ExplainParseError(app, argc, argv, e));
    return kExitSetup;
  }
  g_json_errors = o.json;
  if (*boot) return RunBoot(o);
  if (*run) return RunScripts(o, scripts, repeat);
  if (*shell) return RunShellCommand(o);
  if (*qtest) return RunQtest(o, qtest_options);
  if (*show) {
    if (as_file || changed || (!o.machine_file.empty() && o.state_dir.empty())) return RunMachineShow(o, changed);
    return tools->ShowRunning();
  }
  if (*help) return RunHelp(app, topic);
  if (*profile) {
    sim::MachineConfig config;
    std::string error;
    if (!PrepareMachine(o, &config, &error)) return Fail(error);
    return cli::RunProfileCommand(config, o.engine, profile_args);
  }
  if (*footprint) {
    sim::MachineConfig config;
    std::string error;
    if (!PrepareMachine(o, &config, &error)) return Fail(error);
    return cli::RunFootprintCommand(config, footprint_args);
  }
  if (std::optional<int> rc = tools->Run()) return *rc;
  return 0;
}
