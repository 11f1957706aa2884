// Instructions the built image runs for representative SMIs and mailbox
// calls on the default machine, with the wall time of each call under
// emulation and on the native engine. Not a test: a figure for people
// sizing the image engine and the SMM budget.
#include <fmt/format.h>

#include <chrono>
#include <functional>

#include "emu/image_engine.h"
#include "sim/machine.h"
#include "sim/native/native_engine.h"

namespace {

// Runs one fixed list of requests in order, each first on a machine driven by the image engine and
// then on a second machine driven by the native engine, and prints a row per request. Both
// machines live through the whole list, so state carries over: boot comes first, and the 0xE3
// registration precedes the mailbox calls. Each request runs once per machine, so its time
// includes any first-call work.
struct Request {
  const char* what;
  std::function<void(sim::Machine&)> run;
};

// The sub-function goes to the status port first, because the control port write raises the SMI.
void Smi(sim::Machine& m, uint8_t sub) {
  m.ExternalIoWrite(sim::kApmStatusPort, sub, 1);
  m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
}

// The command and argument bytes must be in the mailbox before MailboxCall starts the call.
void Call(sim::Machine& m, uint8_t command, uint8_t arg, uint8_t code) {
  m.ExternalMemWrite(m.mailbox_base() + 32, command, 1);
  m.ExternalMemWrite(m.mailbox_base() + 34, arg, 1);
  m.MailboxCall(code);
}

double Seconds(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  std::string error;
  auto image = emu::ImageEngine::Open(emu::DefaultImagePath(), &error);
  if (!image) {
    fmt::print(stderr, "{}\n", error);
    return 1;
  }
  // Engines are declared before the machines that keep pointers to them, so they are destroyed
  // after them.
  sim::NativeEngine native;
  sim::Machine mi(sim::DefaultMachineConfig()), mn(sim::DefaultMachineConfig());
  mi.SetEngine(image.get());
  mn.SetEngine(&native);
  const Request requests[] = {
      {"boot (both passes)", [](sim::Machine& m) { m.Boot(); }},
      {"smi 0xE3 mailbox registration", [](sim::Machine& m) { Smi(m, 0xE3); }},
      {"smi 0xE4 OS level report", [](sim::Machine& m) { Smi(m, 0xE4); }},
      {"smi 0xC0 throttle request", [](sim::Machine& m) { Smi(m, 0xC0); }},
      {"smi 0xFC turbo control", [](sim::Machine& m) { Smi(m, 0xFC); }},
      {"smi 0xFD USB register step", [](sim::Machine& m) { Smi(m, 0xFD); }},
      {"smi 0xFE pointing device", [](sim::Machine& m) { Smi(m, 0xFE); }},
      {"call 2, command 0x18 version text", [](sim::Machine& m) { Call(m, 0x18, 0x01, 0x02); }},
      {"call 0x82, completion", [](sim::Machine& m) { Call(m, 0x18, 0x01, 0x82); }},
      {"call 3", [](sim::Machine& m) { Call(m, 0x00, 0x00, 0x03); }},
  };
  fmt::print("{:<36} {:>14} {:>12} {:>12} {:>10}\n", "request", "instructions", "image ms", "native ms", "accesses");
  for (const Request& r : requests) {
    // Marks the end of the list, so the sum below takes only entries this request appends, be it
    // one or several.
    size_t before = image->call_stats().size();
    uint64_t acc = mi.driver_accesses();
    double ti = Seconds([&] { r.run(mi); });
    double tn = Seconds([&] { r.run(mn); });
    uint64_t n = 0;
    for (size_t i = before; i < image->call_stats().size(); ++i) n += image->call_stats()[i].instructions;
    // A fault is appended to the row; the loop continues and the exit status stays 0.
    std::string fault = image->TakeFault();
    fmt::print("{:<36} {:>14} {:>12.3f} {:>12.3f} {:>10}{}\n", r.what, n, ti * 1e3, tn * 1e3, mi.driver_accesses() - acc,
               fault.empty() ? "" : "  FAULT " + fault);
  }
  return 0;
}
