// The two engines side by side: representative SMIs and mailbox calls on
// the default machine, repeated warm, and every scenario script, each on
// the native engine and on the image engine in the same run, and every
// call the profile runs, from its case's state. After the
// benchmarks' own lines a table gives each request's time on both engines,
// their ratio (image / native), the driver accesses it makes and, for the
// requests, the instructions the image runs for it, its stores to the
// image's own memory (each costs the emulator about a hundred loads) and
// the instructions' rate; then the slowest request, the median and worst
// ratio of the profiled calls, and the scenario suite's ratio as a total
// and as the
// geometric mean of the scripts' ratios (the total is mostly the three
// scripts that wait out modeled timeouts). Not a test: figures for
// people sizing the image engine.
//
//   platsmm_engine_bench [--benchmark_filter=REGEX] [benchmark options]
//   platsmm_engine_bench --markdown        the README's figures, as Markdown
//   platsmm_engine_bench --markdown-shape  the same without timing anything
//
// Exits non-zero when a request faulted or a script stopped on an error.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/readme_figures.h"
#include "cli/profile/profile.h"
#include "cli/scenario/script.h"
#include "cli/scenario/session.h"
#include "cli/trace/time_text.h"
#include "emu/image_engine.h"
#include "engines/engine_factory.h"
#include "sim/machine.h"

#ifndef PLATSMM_SOURCE_DIR
#define PLATSMM_SOURCE_DIR "."
#endif

namespace {

constexpr const char* kEngines[] = {"native", "image"};

std::unique_ptr<sim::Engine> MakeEngine(const std::string& name) {
  std::string error;
  std::unique_ptr<sim::Engine> e = engines::MakeEngine(name, &error);
  if (!e) fmt::print(stderr, "{}\n", error);
  return e;
}

void Smi(sim::Machine& m, uint8_t sub) {
  m.ExternalIoWrite(sim::kApmStatusPort, sub, 1);
  m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
}

void Call(sim::Machine& m, uint8_t command, uint8_t arg, uint8_t code) {
  m.ExternalMemWrite(m.mailbox_base() + 32, command, 1);
  m.ExternalMemWrite(m.mailbox_base() + 34, arg, 1);
  m.MailboxCall(code);
}

struct Request {
  const char* id;    // the benchmark's name
  const char* what;  // the table's
  std::function<void(sim::MachineConfig&)> configure;
  std::function<void(sim::Machine&)> run;
};

const Request kRequests[] = {
    {"boot", "boot, both passes", nullptr, [](sim::Machine& m) { m.Boot(); }},
    {"smi_e3", "SMI 0xE3 mailbox registration", nullptr, [](sim::Machine& m) { Smi(m, 0xE3); }},
    {"smi_e4", "SMI 0xE4 OS level report", nullptr, [](sim::Machine& m) { Smi(m, 0xE4); }},
    {"smi_c0", "SMI 0xC0 throttle request", nullptr, [](sim::Machine& m) { Smi(m, 0xC0); }},
    {"smi_fc", "SMI 0xFC turbo control", nullptr, [](sim::Machine& m) { Smi(m, 0xFC); }},
    {"smi_fd", "SMI 0xFD USB register step", nullptr, [](sim::Machine& m) { Smi(m, 0xFD); }},
    {"smi_fe", "SMI 0xFE pointing device", nullptr, [](sim::Machine& m) { Smi(m, 0xFE); }},
    {"smi_fe_absent", "SMI 0xFE, no pointing device", [](sim::MachineConfig& c) { c.devices.aux.present = false; },
     [](sim::Machine& m) { Smi(m, 0xFE); }},
    {"call_03", "call 3, CMOS status (cheap)", nullptr, [](sim::Machine& m) { Call(m, 0x00, 0x00, 0x03); }},
    {"call_02_18", "call 2, command 0x18 version text", nullptr, [](sim::Machine& m) { Call(m, 0x18, 0x01, 0x02); }},
    {"call_82_18", "call 0x82, its completion", nullptr, [](sim::Machine& m) { Call(m, 0x18, 0x01, 0x82); }},
    {"call_01_00", "call 1, service command 0x00", nullptr,
     [](sim::Machine& m) {
       m.ExternalMemWrite(m.mailbox_base() + 33, 0x00, 1);
       m.MailboxCall(0x01);
     }},
};

// A booted default machine with the mailbox registered.
struct Rig {
  Rig(std::unique_ptr<sim::Engine> e, const Request& r) : engine(std::move(e)) {
    sim::MachineConfig config = sim::DefaultMachineConfig();
    if (r.configure) r.configure(config);
    m = std::make_unique<sim::Machine>(std::move(config));
    if (!engine) return;
    m->SetEngine(engine.get());
    m->Boot();
    Smi(*m, 0xE3);
  }
  std::unique_ptr<sim::Engine> engine;
  std::unique_ptr<sim::Machine> m;
};

void BM_Request(benchmark::State& state, std::string engine, const Request* r) {
  Rig rig(MakeEngine(engine), *r);
  if (!rig.engine) {
    state.SkipWithError("no engine");
    return;
  }
  uint64_t a0 = rig.m->driver_accesses();
  for (auto _ : state) r->run(*rig.m);
  std::string fault = rig.engine->TakeFault();
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  double accesses = static_cast<double>(rig.m->driver_accesses() - a0);
  state.counters["accesses"] = accesses / static_cast<double>(state.iterations());
  state.counters["accesses/s"] = benchmark::Counter(accesses, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations());  // calls per second
}

// The instructions and stores of the calls since the stats were cleared.
emu::CallStat Counted(const emu::ImageEngine& image) {
  emu::CallStat sum{"", 0, 0};
  for (const emu::CallStat& s : image.call_stats()) {
    sum.instructions += s.instructions;
    sum.stores += s.stores;
  }
  return sum;
}

// Instructions and stores the image makes for one warm request (the
// second, as the timed runs repeat it: a first call may do once what later
// ones skip), counted on an engine of its own (counting slows the emulator,
// so the timed runs do not count).
emu::CallStat ImageInstructions(const Request& r) {
  std::string error;
  auto image = emu::ImageEngine::Open(emu::DefaultImagePath(), &error);
  if (!image) return {"", 0, 0};
  emu::ImageEngine* counted = image.get();
  counted->set_count_instructions(true);
  Rig rig(std::move(image), r);
  r.run(*rig.m);
  counted->clear_call_stats();
  r.run(*rig.m);
  return Counted(*counted);
}

// Driver accesses of one warm request (the second) on the native engine.
uint64_t OneCallAccesses(const Request& r) {
  Rig rig(MakeEngine("native"), r);
  r.run(*rig.m);
  uint64_t a0 = rig.m->driver_accesses();
  r.run(*rig.m);
  return rig.m->driver_accesses() - a0;
}

std::vector<std::filesystem::path> ScenarioScripts() {
  std::vector<std::filesystem::path> out;
  for (const char* dir : {"tests/scenarios", "examples"})
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(PLATSMM_SOURCE_DIR) / dir))
      if (e.path().extension() == ".smm") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// One scenario script, run as `platsmm run --engine ENGINE SCRIPT` would,
// its answers thrown away.
// Sessions of the scenario language on one engine, on the default
// machine, their output thrown away.
class QuietSessions {
 public:
  explicit QuietSessions(const std::string& engine) : sink_(std::fopen("/dev/null", "w")) {
    options_.engine = engine;
    options_.out = sink_;
  }
  ~QuietSessions() { std::fclose(sink_); }
  QuietSessions(const QuietSessions&) = delete;
  QuietSessions& operator=(const QuietSessions&) = delete;
  std::unique_ptr<cli::Session> Open(std::string* error) const {
    return cli::Session::Create(sim::DefaultMachineConfig(), options_, error);
  }

 private:
  FILE* sink_;
  cli::SessionOptions options_;
};

void BM_Scenario(benchmark::State& state, std::string engine, std::filesystem::path script) {
  QuietSessions sessions(engine);
  bool ok = true;
  for (auto _ : state) {
    std::string error;
    auto session = sessions.Open(&error);
    std::ifstream in(script);
    ok = session && cli::RunScript(in, script.string(), *session) && ok;
  }
  if (!ok) state.SkipWithError("the script stopped on an error");
}

// One script line, `call 3`, through the interpreter as `platsmm run`
// reads it (tokens, verb lookup, arguments, the call, the answer printed
// to /dev/null): set beside request/call_03, the same call made directly,
// the difference is the interpreter's cost per line.
void BM_ScriptLine(benchmark::State& state, std::string engine) {
  QuietSessions sessions(engine);
  std::string error;
  auto session = sessions.Open(&error);
  bool ok = session != nullptr;
  for (const char* line : {"boot", "smi 0xE3"}) {
    cli::Answer a;
    ok = ok && cli::RunLine(line, cli::Location{"setup", 1}, *session, &a) && a.ok();
  }
  if (!ok) {
    state.SkipWithError(session ? "the setup failed" : error.c_str());
    return;
  }
  const std::string line = "call 3";
  cli::Location where{"bench.smm", 0};
  cli::Answer a;
  for (auto _ : state) {
    ++where.line;
    cli::RunLine(line, where, *session, &a);
    ok = ok && a.ok();
  }
  if (!ok) state.SkipWithError("the line answered ERR");
  state.SetItemsProcessed(state.iterations());  // lines per second
}

// Every call `platsmm profile` runs (cli/profile/profile.h), from the state its
// case makes: each iteration restores the machine to that state, untimed,
// and times the call alone (so its caches are colder than a request's
// repeated warm).
void BM_ProfileCase(benchmark::State& state, std::string engine, const cli::ProfileCase* c) {
  QuietSessions sessions(engine);
  std::string error;
  auto session = sessions.Open(&error);
  std::string failed = session ? "" : error;
  std::vector<std::string> lines = {"boot"};
  if (c->kind == cli::ProfileCase::Kind::Mailbox) lines.push_back("smi 0xE3");
  std::istringstream setup(c->setup);
  for (std::string line; std::getline(setup, line);) lines.push_back(line);
  for (const std::string& line : lines) {
    std::vector<std::string> tokens = cli::Tokenize(line);
    if (!failed.empty() || tokens.empty()) continue;
    cli::Answer a = session->Execute(tokens);
    if (!a.ok()) failed = fmt::format("setup '{}': {}", line, a.reason);
  }
  std::vector<std::string> call = cli::Tokenize(c->call);
  if (failed.empty() && (call.size() != 2 || (call[0] != "smi" && call[0] != "call")))
    failed = fmt::format("'{}' is neither 'smi SUB' nor 'call FN'", c->call);
  std::shared_ptr<const sim::MachineSnapshot> snapshot;
  if (failed.empty() && !(snapshot = session->machine().Save())) failed = "the machine cannot be saved";
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  sim::Machine& m = session->machine();
  auto code = static_cast<uint8_t>(std::stoul(call[1], nullptr, 0));
  bool smi = call[0] == "smi";
  uint64_t accesses = 0;
  for (auto _ : state) {
    if (!m.Restore(*snapshot)) {
      state.SkipWithError("the machine cannot be restored");
      break;
    }
    uint64_t a0 = m.driver_accesses();
    auto t0 = std::chrono::steady_clock::now();
    if (smi)
      Smi(m, code);
    else
      m.MailboxCall(code);
    auto t1 = std::chrono::steady_clock::now();
    accesses += m.driver_accesses() - a0;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  // On the image engine, the instructions of one more call, counted
  // (untimed: counting slows the emulator).
  if (auto* image = dynamic_cast<emu::ImageEngine*>(m.engine()); image != nullptr && m.Restore(*snapshot)) {
    image->set_count_instructions(true);
    image->clear_call_stats();
    if (smi)
      Smi(m, code);
    else
      m.MailboxCall(code);
    emu::CallStat n = Counted(*image);
    image->set_count_instructions(false);
    state.counters["instructions"] = static_cast<double>(n.instructions);
    state.counters["stores"] = static_cast<double>(n.stores);
  }
  std::string fault = m.TakeEngineFault();
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["accesses"] =
      static_cast<double>(accesses) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// A case's name as a benchmark's ("call 1: 0x3b commit" -> "call_1:_0x3b_commit").
std::string BenchName(const std::string& name) {
  std::string out = name;
  for (char& ch : out)
    if (ch == ' ' || ch == '/') ch = '_';
  return out;
}

// Collects the runs for the side-by-side table.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      failed_ |= r.error_occurred;
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      // Registered as "KIND/NAME/ENGINE".
      const std::string& name = r.run_name.function_name;
      size_t slash = name.rfind('/');
      Row& row = rows_[name.substr(0, slash)];
      double seconds = r.real_accumulated_time / static_cast<double>(r.iterations);
      (name.substr(slash + 1) == "native" ? row.native : row.image) = seconds;
      auto it = r.counters.find("accesses");
      if (it != r.counters.end()) row.accesses = it->second.value;
      it = r.counters.find("instructions");
      if (it != r.counters.end()) row.instructions = it->second.value;
      it = r.counters.find("stores");
      if (it != r.counters.end()) row.stores = it->second.value;
    }
  }
  struct Row {
    double native = 0, image = 0, accesses = 0, instructions = 0, stores = 0;
  };
  std::map<std::string, Row> rows_;
  bool failed_ = false;
};

// A rate in millions: whole numbers from 10 on, tenths below ("0.1", not "0").
std::string MillionsText(double m) { return m >= 10 ? fmt::format("{:.0f}", m) : fmt::format("{:.1f}", m); }

// The README's figures: the warm requests as a table, the profiled calls
// and the scenario suite in a line each. Row names, accesses, instructions
// and the number of profiled calls are the same in every run (the shape
// has them too); the rest is timed.
// A figure a --benchmark_filter left out is "not run".
void PrintMarkdown(bench::FiguresMode mode, const Collector& collector) {
  auto ratio = [](const Collector::Row& row) { return row.image / row.native; };
  auto Timed = [mode](bool measured, const std::string& text) {
    return bench::Timed(mode, measured ? text : "not run");
  };
  fmt::print("Warm requests on a booted default machine ({}):\n\n", bench::TimedOn(mode));
  fmt::print("| request | native | image | image / native | accesses | instructions | M instr/s |\n");
  fmt::print("| --- | ---: | ---: | ---: | ---: | ---: | ---: |\n");
  for (const Request& r : kRequests) {
    Collector::Row row;
    if (auto it = collector.rows_.find(fmt::format("request/{}", r.id)); it != collector.rows_.end()) row = it->second;
    uint64_t instructions = ImageInstructions(r).instructions;
    bool measured = row.native > 0 && row.image > 0;
    fmt::print(
        "| {} | {} | {} | {} | {} | {} | {} |\n", r.what, Timed(measured, fmt::format("{:.2f} us", row.native * 1e6)),
        Timed(measured, fmt::format("{:.2f} us", row.image * 1e6)), Timed(measured, fmt::format("{:.1f}x", ratio(row))),
        cli::Grouped(OneCallAccesses(r)), cli::Grouped(instructions),
        Timed(measured, MillionsText(static_cast<double>(instructions) / row.image / 1e6)));
  }
  std::vector<std::pair<double, std::string>> profiled;
  for (const cli::ProfileCase& c : cli::ProfileCases())
    if (auto it = collector.rows_.find(fmt::format("profile/{}", BenchName(c.name)));
        it != collector.rows_.end() && it->second.native > 0 && it->second.image > 0)
      profiled.emplace_back(ratio(it->second), c.name);
  std::sort(profiled.begin(), profiled.end());
  size_t within = 0;
  for (const auto& p : profiled) within += p.first <= 10 ? 1 : 0;
  std::string median, slowest;
  if (!profiled.empty()) {
    median = fmt::format("{:.1f}x", profiled[profiled.size() / 2].first);
    slowest = fmt::format("`{}` ({:.1f}x)", profiled.back().second, profiled.back().first);
  }
  fmt::print(
      "\n- The {} calls `platsmm profile` runs, each from its case's state, the call alone timed: image / native "
      "{} at the median, {} within 10x; the slowest {}.\n",
      cli::ProfileCases().size(), Timed(!profiled.empty(), median), Timed(!profiled.empty(), std::to_string(within)),
      Timed(!profiled.empty(), slowest));
  double native = 0, image = 0, log_ratios = 0;
  int scripts = 0;
  for (const auto& [name, row] : collector.rows_) {
    if (name.rfind("scenario/", 0) != 0 || row.native <= 0 || row.image <= 0) continue;
    native += row.native;
    image += row.image;
    log_ratios += std::log(ratio(row));
    ++scripts;
  }
  fmt::print(
      "- The scenario scripts, each in a session of its own: {} on the image engine against {} on the native "
      "one ({}); the geometric mean of the scripts' ratios {}.\n",
      Timed(scripts > 0, fmt::format("{:.2f} s", image)), Timed(scripts > 0, fmt::format("{:.2f} s", native)),
      Timed(scripts > 0, fmt::format("{:.1f}x", image / native)),
      Timed(scripts > 0, fmt::format("{:.1f}x", std::exp(log_ratios / std::max(scripts, 1)))));
}

}  // namespace

int main(int argc, char** argv) {
  bench::FiguresMode figures = bench::TakeFiguresMode(&argc, argv);
  if (figures == bench::FiguresMode::kShape) {
    PrintMarkdown(figures, Collector());
    return 0;
  }
  // The profiled calls are many: a twentieth of a second each unless the
  // command line sets the time.
  bool min_time_given = false;
  for (int i = 1; i < argc; ++i) min_time_given |= std::string(argv[i]).rfind("--benchmark_min_time", 0) == 0;
  benchmark::Initialize(&argc, argv);
  for (const Request& r : kRequests)
    for (const char* e : kEngines)
      benchmark::RegisterBenchmark(fmt::format("request/{}/{}", r.id, e).c_str(), BM_Request, e, &r)
          ->Unit(benchmark::kMicrosecond);
  for (const char* e : kEngines)
    benchmark::RegisterBenchmark(fmt::format("line/call_03/{}", e).c_str(), BM_ScriptLine, e)
        ->Unit(benchmark::kMicrosecond);
  for (const cli::ProfileCase& c : cli::ProfileCases())
    for (const char* e : kEngines) {
      auto* b = benchmark::RegisterBenchmark(fmt::format("profile/{}/{}", BenchName(c.name), e).c_str(), BM_ProfileCase,
                                             e, &c);
      b->UseManualTime()->Unit(benchmark::kMicrosecond);
      if (!min_time_given) b->MinTime(0.05);
    }
  for (const auto& script : ScenarioScripts())
    for (const char* e : kEngines)
      benchmark::RegisterBenchmark(fmt::format("scenario/{}/{}", script.stem().string(), e).c_str(), BM_Scenario, e,
                                   script)
          ->Unit(benchmark::kMillisecond);
  Collector collector;
  bench::QuietForMarkdown(figures, collector,
                          "platsmm_engine_bench: timing every request, profiled call and scenario on both engines");
  benchmark::RunSpecifiedBenchmarks(&collector);
  if (figures == bench::FiguresMode::kMarkdown) {
    PrintMarkdown(figures, collector);
    benchmark::Shutdown();
    return collector.failed_ ? 1 : 0;
  }

  // instr/s: the image's instructions for the request over its time on the
  // image engine (machine and emulator together).
  fmt::print("\n{:<38} {:>12} {:>12} {:>8} {:>10} {:>13} {:>8} {:>10}\n", "", "native", "image", "ratio", "accesses",
             "instructions", "stores", "M instr/s");
  double suite_native = 0, suite_image = 0, worst_call = 0, log_ratios = 0;
  int scenarios = 0;
  std::string worst;
  for (const Request& r : kRequests) {
    auto it = collector.rows_.find(fmt::format("request/{}", r.id));
    if (it == collector.rows_.end() || it->second.native <= 0 || it->second.image <= 0) continue;
    const auto& row = it->second;
    if (row.image / row.native > worst_call) {
      worst_call = row.image / row.native;
      worst = r.what;
    }
    emu::CallStat counted = ImageInstructions(r);
    fmt::print("{:<38} {:>10.2f}us {:>10.2f}us {:>7.2f}x {:>10.0f} {:>13} {:>8} {:>10.1f}\n", r.what, row.native * 1e6,
               row.image * 1e6, row.image / row.native, row.accesses, counted.instructions, counted.stores,
               static_cast<double>(counted.instructions) / row.image / 1e6);
  }
  // The interpreter's own cost: a `call 3` line less the call made directly.
  auto line = collector.rows_.find("line/call_03");
  auto direct = collector.rows_.find("request/call_03");
  if (line != collector.rows_.end() && direct != collector.rows_.end())
    for (const char* e : kEngines) {
      bool native = std::string(e) == "native";
      double l = native ? line->second.native : line->second.image;
      double d = native ? direct->second.native : direct->second.image;
      if (l > 0 && d > 0)
        fmt::print("{:<38} {:>10.2f}us   (line {:.2f}us, call {:.2f}us)\n", fmt::format("script line overhead, {}", e),
                   (l - d) * 1e6, l * 1e6, d * 1e6);
    }
  double worst_profiled = 0;
  std::string worst_profiled_name;
  int profiled = 0;
  std::vector<double> profiled_ratios;
  for (const cli::ProfileCase& c : cli::ProfileCases()) {
    auto it = collector.rows_.find(fmt::format("profile/{}", BenchName(c.name)));
    if (it == collector.rows_.end() || it->second.native <= 0 || it->second.image <= 0) continue;
    const auto& row = it->second;
    ++profiled;
    profiled_ratios.push_back(row.image / row.native);
    if (row.image / row.native > worst_profiled) {
      worst_profiled = row.image / row.native;
      worst_profiled_name = c.name;
    }
    fmt::print("{:<38} {:>10.2f}us {:>10.2f}us {:>7.2f}x {:>10.0f} {:>13.0f} {:>8.0f} {:>10.1f}\n",
               fmt::format("profile: {}", c.name), row.native * 1e6, row.image * 1e6, row.image / row.native,
               row.accesses, row.instructions, row.stores, row.instructions / row.image / 1e6);
  }
  for (const auto& [name, row] : collector.rows_) {
    if (name.rfind("scenario/", 0) != 0 || row.native <= 0 || row.image <= 0) continue;
    suite_native += row.native;
    suite_image += row.image;
    log_ratios += std::log(row.image / row.native);
    ++scenarios;
    fmt::print("{:<38} {:>10.2f}ms {:>10.2f}ms {:>7.2f}x\n", name, row.native * 1e3, row.image * 1e3,
               row.image / row.native);
  }
  if (worst_call > 0) fmt::print("slowest request, image / native: {:.2f}x, {}\n", worst_call, worst);
  if (worst_profiled > 0) {
    fmt::print("slowest of the {} profiled calls, image / native: {:.2f}x, {}\n", profiled, worst_profiled,
               worst_profiled_name);
    std::sort(profiled_ratios.begin(), profiled_ratios.end());
    size_t n = profiled_ratios.size();
    double median = n % 2 ? profiled_ratios[n / 2] : (profiled_ratios[n / 2 - 1] + profiled_ratios[n / 2]) / 2;
    auto over = std::count_if(profiled_ratios.begin(), profiled_ratios.end(), [](double r) { return r > 10; });
    fmt::print("profiled calls, image / native: median {:.2f}x, {} of {} past 10x\n", median, over, n);
  }
  if (suite_native > 0) {
    fmt::print("{:<38} {:>10.2f}ms {:>10.2f}ms {:>7.2f}x\n", "scenario suite, total", suite_native * 1e3,
               suite_image * 1e3, suite_image / suite_native);
    fmt::print("{:<38} {:>36.2f}x\n", "scenario suite, geometric mean", std::exp(log_ratios / scenarios));
  }
  benchmark::Shutdown();
  return collector.failed_ ? 1 : 0;
}
