// The trace as a Chrome trace file (the JSON that chrome://tracing and
// Perfetto open): each boot, SMI and mailbox call a span on the "SMM" track,
// on a time line of modeled time; each access an instant event on its
// device's track, with its decoded meaning; a run of alike accesses (a
// polled status register) one span on that track with its count. Each
// script of a run is a process of its own, since each starts at power-on;
// within one, a reboot continues the time line where it was.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/trace/trace_fold.h"
#include "sim/machine.h"

namespace cli {

class ChromeTrace {
 public:
  // Null with *error set when the file cannot be written.
  static std::unique_ptr<ChromeTrace> Open(const std::string& path, std::string* error);
  ~ChromeTrace();  // ends the JSON and closes the file
  ChromeTrace(const ChromeTrace&) = delete;
  ChromeTrace& operator=(const ChromeTrace&) = delete;

  // The events that follow belong to a new process (a script) named name.
  void BeginProcess(const std::string& name);
  void Access(const sim::TraceEvent& e, const std::string& detail, const std::string& where);
  void Span(const sim::SmiRecord& r, uint64_t budget_ns);
  // A note on the SMM track at modeled time ns ("not served: ...").
  void Note(const std::string& text, uint64_t ns);
  // The machine's clock starts again at 0 (a reboot) after reaching now_ns:
  // the process's time line goes on from there, so that it only moves forward.
  void PowerCycle(uint64_t now_ns);
  // Writes the accesses the folder holds.
  void Flush() { folder_.Flush(); }

 private:
  ChromeTrace(FILE* f, std::string path) : file_(f), path_(std::move(path)) {}
  void Write(const nlohmann::ordered_json& event);
  void WriteBlock(const TraceBlock& block);
  int Track(const std::string& device);

  FILE* file_;
  std::string path_;
  bool first_ = true;
  int pid_ = 0;
  uint64_t offset_ns_ = 0;             // the process's time at its machine's last power-on
  std::map<std::string, int> tracks_;  // of the current process
  TraceFolder folder_{[this](const TraceBlock& b) { WriteBlock(b); }};
};

}  // namespace cli
