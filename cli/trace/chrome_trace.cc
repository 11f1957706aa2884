/*
 * Streams accesses, spans and notes into one JSON array of trace events, between the header that
 * Open writes and the brackets the destructor adds. Accesses pass through folder_, which holds
 * them back until it can tell whether they repeat and then hands blocks to WriteBlock; spans and
 * notes flush the folder and are written at once. WriteBlock uses pid_, offset_ns_ and tracks_ as
 * they stand when it writes, so BeginProcess and PowerCycle flush before they change them. An
 * access, span or note that comes before BeginProcess opens a default process.
 */
#include "cli/trace/chrome_trace.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "cli/trace/json_line.h"
#include "cli/trace/time_text.h"
#include "cli/trace/trace_text.h"
#include "sim/value_text.h"

namespace cli {

namespace {

constexpr int kSmmTrack = 1;  // the spans; device tracks follow

// Trace timestamps are microseconds.
double Micros(uint64_t ns) { return static_cast<double>(ns) / 1000.0; }

// A span as a viewer reads it: start and duration in microseconds, the end
// their sum in double. Rounded apart, a span that ends where the next one
// begins would end a little after it (138.77 + 85.33 > 224.1) and a viewer
// nests the next one inside it; the duration is lowered by the ulps (one or
// two) that the sum passes the end by.
struct SpanMicros {
  double ts;
  double dur;
};
SpanMicros SpanOf(uint64_t start_ns, uint64_t end_ns) {
  double ts = Micros(start_ns);
  double end = Micros(end_ns);
  double dur = end - ts;
  while (dur > 0 && ts + dur > end) dur = std::nextafter(dur, 0.0);
  return {ts, dur};
}

std::string Name(const TraceAccess& a) {
  std::string name = fmt::format("{} {}", sim::AccessKindName(a.kind), sim::HexNumber(a.address));
  if (!a.detail.empty()) name += " " + a.detail;
  return name;
}

}  // namespace

std::unique_ptr<ChromeTrace> ChromeTrace::Open(const std::string& path, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    *error = fmt::format("{}: cannot be written: {}", path, std::strerror(errno));
    return nullptr;
  }
  std::fputs("{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n", f);
  return std::unique_ptr<ChromeTrace>(new ChromeTrace(f, path));
}

ChromeTrace::~ChromeTrace() {
  // Held accesses are still events of the array, so they go out before its closing bracket.
  folder_.Flush();
  std::fputs("\n]}\n", file_);
  if (std::fclose(file_) != 0) std::fprintf(stderr, "platsmm: %s: writing the trace failed\n", path_.c_str());
}

void ChromeTrace::Write(const nlohmann::ordered_json& event) {
  // The comma goes ahead of an event, so the last one leaves no trailing comma, which JSON
  // forbids.
  std::fputs(first_ ? "" : ",\n", file_);
  std::fputs(JsonLine(event).c_str(), file_);
  first_ = false;
}

void ChromeTrace::BeginProcess(const std::string& name) {
  folder_.Flush();
  ++pid_;
  offset_ns_ = 0;
  // Track ids belong to a pid: with the map cleared, a device is announced again under the new
  // one.
  tracks_.clear();
  Write({{"name", "process_name"}, {"ph", "M"}, {"pid", pid_}, {"args", {{"name", name}}}});
  Write({{"name", "thread_name"}, {"ph", "M"}, {"pid", pid_}, {"tid", kSmmTrack}, {"args", {{"name", "SMM"}}}});
}

int ChromeTrace::Track(const std::string& device) {
  auto it = tracks_.find(device);
  if (it != tracks_.end()) return it->second;
  // Ids follow the order of first use: the first device gets 2, the second 3.
  int tid = kSmmTrack + 1 + static_cast<int>(tracks_.size());
  tracks_.emplace(device, tid);
  Write({{"name", "thread_name"}, {"ph", "M"}, {"pid", pid_}, {"tid", tid}, {"args", {{"name", device}}}});
  return tid;
}

void ChromeTrace::Access(const sim::TraceEvent& e, const std::string& detail, const std::string& where) {
  if (pid_ == 0) BeginProcess("platsmm");
  folder_.Add(e, detail, where);
}

void ChromeTrace::WriteBlock(const TraceBlock& block) {
  for (const TraceRun& r : block.runs) {
    const TraceAccess& a = r.first;
    nlohmann::ordered_json args;
    args["context"] = a.context;
    args["value"] = sim::HexNumber(a.value);
    if (r.values_vary()) args["last_value"] = sim::HexNumber(r.last_value);
    args["size"] = a.size;
    args["cost_ns"] = r.cost_ns;
    if (!a.where.empty()) args["code"] = a.where;
    // time_ns is when the access ended, so its cost is taken off to get the start.
    uint64_t start = a.time_ns - a.cost_ns;
    nlohmann::ordered_json event = {{"name", Name(a)}, {"cat", sim::AccessKindName(a.kind)}};
    // A count of 1 also rules out repeats, since a merged repetition adds to the count.
    if (r.count == 1) {
      event["ph"] = "i";
      event["s"] = "t";
      event["ts"] = Micros(offset_ns_ + start);
    } else {
      args["count"] = r.count;
      if (block.repeats > 1) args["repeats"] = block.repeats;
      // In a repeating block this reaches from the run's first repetition to its last and so takes
      // in the time of the block's other runs; cost_ns sums the run's own accesses alone.
      SpanMicros span = SpanOf(offset_ns_ + start, offset_ns_ + r.end_ns);
      event["ph"] = "X";
      event["ts"] = span.ts;
      event["dur"] = span.dur;
    }
    event["pid"] = pid_;
    event["tid"] = Track(a.device);
    event["args"] = std::move(args);
    Write(event);
  }
}

void ChromeTrace::Span(const sim::SmiRecord& r, uint64_t budget_ns) {
  if (pid_ == 0) BeginProcess("platsmm");
  folder_.Flush();
  // Made an object explicitly: a default json value would print as null when the record has no
  // devices.
  nlohmann::ordered_json devices = nlohmann::ordered_json::object();
  for (const auto& [name, n] : r.devices) devices[name] = n;
  SpanMicros span = SpanOf(offset_ns_ + r.start_ns, offset_ns_ + r.end_ns);
  Write({{"name", r.label},
         {"cat", r.label == "boot" ? "boot" : "smm"},
         {"ph", "X"},
         {"ts", span.ts},
         {"dur", span.dur},
         {"pid", pid_},
         {"tid", kSmmTrack},
         {"args",
          {{"residency", ScaledTime(r.end_ns - r.start_ns)},
           {"accesses", r.accesses},
           {"over_budget", OverBudget(r, budget_ns)},
           {"devices", std::move(devices)}}}});
}

void ChromeTrace::Note(const std::string& text, uint64_t ns) {
  if (pid_ == 0) BeginProcess("platsmm");
  folder_.Flush();
  Write({{"name", text},
         {"cat", "note"},
         {"ph", "i"},
         {"s", "t"},
         {"ts", Micros(offset_ns_ + ns)},
         {"pid", pid_},
         {"tid", kSmmTrack}});
}

void ChromeTrace::PowerCycle(uint64_t now_ns) {
  folder_.Flush();
  // After a reboot at 5000 ns, an access that starts at 200 ns on the new clock lands at 5200 ns,
  // written as 5.2. Further reboots add up.
  offset_ns_ += now_ns;
}

}  // namespace cli
