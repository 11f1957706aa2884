// Running a tool subcommand: on a throwaway machine, or on the running
// machine a state directory keeps (cli/tools/running_machine.h), brought
// back, worked on and saved with the steps the tool took.
#include <fmt/format.h>

#include "cli/scenario/knob_view.h"
#include "cli/frontends/state_lock.h"
#include "cli/trace/time_text.h"
#include "protocol/caller_protocol.h"
#include "cli/tools/tool.h"
#include "sim/value_text.h"

namespace cli::tools {

namespace {

void PrintError(const SessionOptions& o, const std::string& why) {
  fmt::print(stderr, "platsmm: {}\n", why);
  if (o.json) {
    nlohmann::ordered_json j;
    j["type"] = "error";
    j["error"] = why;
    fmt::print(o.out, "{}\n", j.dump());
  }
}

// Powers the machine on as the firmware does (the driver loaded), ends boot
// services as the operating system does, and lets ACPI register the mailbox.
void PowerOn(Session& session, Tool& tool) {
  sim::Machine& m = session.machine();
  tool.Note("boot");
  sim::BootReport boot = m.Boot();
  std::string fault = m.TakeRunaway() + m.TakeEngineFault();
  if (!fault.empty()) throw ToolError("the machine did not start: " + fault);
  EFI_STATUS status = boot.inner_ran ? boot.inner_status : boot.outer_status;
  if (!boot.inner_ran || status != 0)
    throw ToolError(
        fmt::format("the driver did not start (status {}): 'platsmm boot' shows why", sim::HexNumber(status)));
  m.ExitBootServices();
  tool.Smi(proto::kSmiRegisterMailbox);
}

// Runs the tool on the powered machine; the warnings of what ran before
// it (start-up) are said but are not its answer's.
Report RunTool(Session& session, Tool& tool, const ToolSpec& spec) {
  std::vector<RunWarning> start = session.TakeWarnings();
  Report r = spec.run(tool);
  tool.Note("done");
  std::vector<RunWarning> own = session.TakeWarnings();
  for (const RunWarning& w : own)
    if (w.timed_out) r.timed_out = true;
  start.insert(start.end(), own.begin(), own.end());
  r.warnings = std::move(start);
  return r;
}

// The warnings on standard error, and in the JSON object.
void PrintWarnings(const SessionOptions& o, const Report& r, nlohmann::ordered_json* j) {
  if (r.warnings.empty()) return;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const RunWarning& w : r.warnings) {
    fmt::print(stderr, "platsmm: warning: {}\n", w.text);
    list.push_back(w.Json());
  }
  if (r.timed_out)
    fmt::print(stderr, "platsmm: the answer {} came from a device that never answered\n", o.json ? "printed" : "above");
  if (j != nullptr) {
    (*j)["warnings"] = std::move(list);
    (*j)["timed_out"] = r.timed_out;
  }
}

int PrintReport(const SessionOptions& options, const Report& r) {
  if (options.json) {
    nlohmann::ordered_json j;
    j["type"] = "result";
    for (auto& [k, v] : r.json.items()) j[k] = v;
    PrintWarnings(options, r, &j);
    fmt::print(options.out, "{}\n", j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } else {
    fmt::print(options.out, "{}", r.text);
    std::fflush(options.out);
    PrintWarnings(options, r, nullptr);
  }
  if (r.exit_code == 0 && r.timed_out) return kExitTimedOut;
  return r.exit_code;
}

// Whether the machine holds the persistent state it should.
bool SameState(const sim::PersistentState& a, const sim::PersistentState& b) {
  return sim::StateFilesOf(a) == sim::StateFilesOf(b);
}

sim::MachineConfig ConfigOf(const sim::KnobList& knobs, std::string* error) {
  sim::MachineConfig c = sim::DefaultMachineConfig();
  for (const auto& [k, v] : knobs) {
    std::string why = sim::SetKnob(c, k, v);
    if (!why.empty()) {
      *error = fmt::format("{} {}: {}", k, v, why);
      break;
    }
  }
  return c;
}

// Powers the running machine on as it was, its steps taken again out of
// sight. Null when it does not reach the persistent state, the clock and
// the mailbox it was saved with (a state saved by another build).
std::unique_ptr<Session> BringBack(const RunningMachine& running, sim::PersistentState stored,
                                   const SessionOptions& options, const std::string& dir, std::unique_ptr<Tool>* tool) {
  std::string error;
  sim::MachineConfig c = ConfigOf(running.knobs, &error);
  if (!error.empty()) throw BadInput(fmt::format("{}: the running machine's {}", dir, error));
  sim::ApplyState(c, running.power_on);
  // Taken again, the power-on is the one the state counted, not another.
  c.power_ons = stored.power_ons == 0 ? 0 : stored.power_ons - 1;
  std::unique_ptr<Session> session = Session::Create(std::move(c), options, &error);
  if (session == nullptr) throw BadInput(error);
  *tool = std::make_unique<Tool>(*session);
  session->SuspendTrace();
  bool reached = true;
  try {
    PowerOn(*session, **tool);
  } catch (const ToolError&) {
    reached = false;
  }
  for (size_t i = 0; reached && i < running.steps.size(); ++i) {
    try {
      (*tool)->Take(running.steps[i], stored);
    } catch (const ToolError&) {
      // The command that took it stopped there; the next went on.
    }
  }
  sim::Machine& m = session->machine();
  stored.extra.clear();
  reached = reached && SameState(sim::CaptureState(m), stored) &&
            (running.engine != options.engine || m.clock().now_ns() == running.clock_ns) &&
            BytesHash(m.ReadBytes(m.mailbox_base(), m.config().mailbox_size)) == running.mailbox_hash;
  session->ResumeTrace();
  session->SkipWarnings();
  if (reached) return session;
  tool->reset();
  return nullptr;
}

}  // namespace

int Tools::RunOne(const ToolSpec& spec) {
  SessionOptions options;
  std::string error;
  if (!host_.session_options(&options, &error)) {
    fmt::print(stderr, "platsmm: {}\n", error);
    return 2;
  }
  try {
    if (spec.check) spec.check();
    sim::MachineConfig base;
    if (!host_.machine_config(&base, &error)) throw BadInput(error);
    ToolHost::Place place;
    if (!host_.place(&place, &error)) throw BadInput(error);
    if (place.dir.empty()) {
      if (spec.mode != ToolSpec::Mode::Work)
        throw BadInput("a throwaway machine (--fresh, or --machine without --state) has nothing to reboot or reset");
      return RunThrowaway(spec, options, std::move(base));
    }
    return RunKept(spec, options, std::move(base), place);
  } catch (const ToolError& e) {
    PrintError(options, e.what());
    return e.exit_code;
  }
}

int Tools::RunThrowaway(const ToolSpec& spec, const SessionOptions& options, sim::MachineConfig base) {
  std::string error;
  std::unique_ptr<Session> session = Session::Create(std::move(base), options, &error);
  if (session == nullptr) throw BadInput(error);
  Tool tool(*session);
  try {
    PowerOn(*session, tool);
    return PrintReport(options, RunTool(*session, tool, spec));
  } catch (const ToolError& e) {
    session->PrintToolStep(std::string("stopped: ") + e.what());
    throw;
  }
}

int Tools::RunKept(const ToolSpec& spec, const SessionOptions& options, sim::MachineConfig base,
                   const ToolHost::Place& place) {
  const std::string& dir = place.dir;
  std::string error;
  std::unique_ptr<StateLock> lock = StateLock::Take(dir, place.is_default, &error);
  if (lock == nullptr) throw BadInput(error);
  sim::PersistentState stored;
  std::string note;
  sim::StateLoad load = sim::LoadStateDir(dir, &stored, &error, &note);
  if (load == sim::StateLoad::Refused) throw BadInput(fmt::format("state refused, nothing changed: {}", error));
  if (!note.empty()) fmt::print(stderr, "platsmm: state: {}\n", note);
  bool first = load == sim::StateLoad::Empty;

  // The running machine the directory holds, if any.
  RunningMachine running;
  bool had_running = false;
  if (!first && stored.extra.count(kRunningFile) != 0) {
    had_running = ParseRunning(stored.extra[kRunningFile], dir + " (" + kRunningFile + ")", &running, &error);
    // A reboot or a reset needs nothing of the running machine.
    if (!had_running && (spec.mode == ToolSpec::Mode::Work || spec.mode == ToolSpec::Mode::View))
      throw BadInput(
          fmt::format("{}; nothing changed ('platsmm machine reboot{}' powers the machine on again, "
                      "keeping its CMOS, flash and variables)",
                      error, place.is_default ? "" : " --state " + dir));
    error.clear();
  }
  sim::KnobList knobs = ChangedKnobs(base);
  if (had_running && !host_.machine_file_given()) knobs = running.knobs;

  if (spec.mode == ToolSpec::Mode::Reset) {
    sim::PersistentState fresh = sim::CaptureState(base);
    if (!sim::SaveStateDir(dir, fresh, &error)) throw ToolError(fmt::format("saving the state failed: {}", error), 2);
    Report r;
    r.text = fmt::format("machine reset: {} holds {} machine, powered off\n", dir,
                         host_.machine_file_given() ? "the --machine" : "the default");
    r.json["state"] = dir;
    r.json["reset"] = true;
    return PrintReport(options, r);
  }

  if (spec.mode == ToolSpec::Mode::View) return ShowKept(spec, options, place, first, had_running, running, stored);

  bool resume = had_running && spec.mode == ToolSpec::Mode::Work;
  if (resume && host_.machine_file_given() && knobs != running.knobs) {
    fmt::print(stderr, "platsmm: the machine in {} is powered on again as --machine gives it\n", dir);
    resume = false;
  }
  std::unique_ptr<Session> session;
  std::unique_ptr<Tool> tool;
  if (resume) {
    session = BringBack(running, stored, options, dir, &tool);
    if (session == nullptr) {
      fmt::print(stderr,
                 "platsmm: the running machine in {} could not be brought back as it was (saved by another build?); "
                 "it is powered on again from its CMOS, flash and variables\n",
                 dir);
      resume = false;
    }
  }
  stored.extra.clear();
  if (!resume) {
    sim::MachineConfig c = ConfigOf(knobs, &error);
    if (!error.empty()) throw BadInput(fmt::format("{}: the running machine's {}", dir, error));
    // A power-on of the same machine: its count (kept with the state) goes on.
    if (!first) sim::ApplyState(c, stored);
    running = RunningMachine{};
    running.knobs = knobs;
    running.power_on = sim::CaptureState(c);
    session = Session::Create(std::move(c), options, &error);
    if (session == nullptr) throw BadInput(error);
    tool = std::make_unique<Tool>(*session);
  }
  running.engine = options.engine;

  // Whatever happens from here, what the driver did stays done, as on the
  // notebook: the state is saved with the steps taken.
  auto save = [&] {
    sim::Machine& m = session->machine();
    sim::PersistentState now = sim::CaptureState(m);
    running.clock_ns = m.clock().now_ns();
    running.mailbox_hash = BytesHash(m.ReadBytes(m.mailbox_base(), m.config().mailbox_size));
    now.extra[kRunningFile] = RunningText(running);
    if (!sim::SaveStateDir(dir, now, &error)) {
      fmt::print(stderr, "platsmm: saving the state failed: {}\n", error);
      return false;
    }
    if (first)
      fmt::print(stderr, "platsmm: the machine runs on in {} from now on ('platsmm machine reset' forgets it)\n", dir);
    return true;
  };
  Report r;
  try {
    // Powering on is where a running machine starts: it is not a step.
    if (!resume) PowerOn(*session, *tool);
    tool->KeepSteps(&running.steps);
    if (spec.mode == ToolSpec::Mode::Reboot) {
      r.text = fmt::format("machine rebooted: {} (CMOS, flash and variables kept)\n", dir);
      r.json["state"] = dir;
      r.json["rebooted"] = true;
      r.warnings = session->TakeWarnings();
    } else {
      r = RunTool(*session, *tool, spec);
    }
  } catch (const ToolError& e) {
    session->PrintToolStep(std::string("stopped: ") + e.what());
    if (!save()) return 2;
    throw;
  }
  if (!save()) return 2;
  return PrintReport(options, r);
}

int Tools::ShowRunning() {
  ToolSpec spec;
  spec.mode = ToolSpec::Mode::View;
  spec.run = DriverStateView;
  return RunOne(spec);
}

// What the state directory holds, and the running machine as it is now,
// brought back and asked through its mailbox as an OS tool asks it; nothing
// is kept of the asking and nothing saved.
int Tools::ShowKept(const ToolSpec& spec, SessionOptions options, const ToolHost::Place& place, bool first,
                    bool had_running, const RunningMachine& running, const sim::PersistentState& stored) {
  const std::string& dir = place.dir;
  Report r;
  r.json["state"] = dir;
  r.json["user_state_dir"] = place.is_default;
  r.text = fmt::format("machine: {}{}\n", dir, place.is_default ? " (your state directory)" : "");
  std::string again = place.is_default ? "" : " --state " + dir;
  if (!had_running) {
    r.json["running"] = false;
    r.json["boots"] = stored.power_ons;
    r.text +=
        first ? fmt::format(
                    "  not powered on yet: the next OS-tool command (platsmm bootorder show{}, ...) "
                    "powers on the default machine here\n",
                    again)
        : stored.power_ons == 0
            ? "  powered off (machine reset): the next OS-tool command powers it on from its CMOS, flash and "
              "variables\n"
            : fmt::format(
                  "  powered off after {} power-on{} (a run, shell, qtest or boot on the directory leaves it off): "
                  "the next OS-tool command powers it on from its CMOS, flash and variables\n",
                  stored.power_ons, stored.power_ons == 1 ? "" : "s");
    return PrintReport(options, r);
  }
  r.json["running"] = true;
  r.json["engine"] = running.engine;
  r.json["boots"] = stored.power_ons;
  r.json["modeled_ns"] = running.clock_ns;
  r.json["steps"] = running.steps.size();
  nlohmann::ordered_json knobs = nlohmann::ordered_json::object();
  std::string knob_text;
  for (const auto& [k, v] : running.knobs) {
    knobs[k] = v;
    knob_text += fmt::format("{}{} {}", knob_text.empty() ? "" : ", ", k, v);
  }
  r.json["knobs"] = std::move(knobs);
  r.text += fmt::format(
      "  running, on the {} engine: {}, {} since the last power-on, {} step{} taken since\n", running.engine,
      stored.power_ons == 0 ? std::string("its power-ons not counted (an older platsmm made it)")
                            : fmt::format("powered on {} time{}", stored.power_ons, stored.power_ons == 1 ? "" : "s"),
      ScaledTime(running.clock_ns), running.steps.size(), running.steps.size() == 1 ? "" : "s");
  r.text += knob_text.empty() ? "  made as the default machine\n"
                              : fmt::format("  made as the default machine with {}\n", knob_text);
  options.engine = running.engine;
  std::unique_ptr<Tool> tool;
  std::unique_ptr<Session> session = BringBack(running, stored, options, dir, &tool);
  if (session == nullptr) {
    r.text +=
        "  its driver state cannot be shown: it could not be brought back as it was (saved by another "
        "build?); the next OS-tool command powers it on again from its CMOS, flash and variables\n";
    r.json["brought_back"] = false;
    r.exit_code = 1;
    return PrintReport(options, r);
  }
  r.json["brought_back"] = true;
  Report asked = spec.run(*tool);
  r.text += asked.text;
  for (auto& [k, v] : asked.json.items()) r.json[k] = v;
  r.warnings = session->TakeWarnings();
  for (const RunWarning& w : r.warnings) r.timed_out = r.timed_out || w.timed_out;
  return PrintReport(options, r);
}

}  // namespace cli::tools
