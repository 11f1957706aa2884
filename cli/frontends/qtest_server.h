// `platsmm qtest`: the simulated machine behind QEMU's qtest line protocol,
// so that a qtest-style client or test drives it unchanged. One request a
// line, one reply a line:
//   outb|outw|outl ADDR VALUE            -> OK
//   inb|inw|inl ADDR                     -> OK VALUE
//   writeb|writew|writel|writeq ADDR VALUE  -> OK
//   readb|readw|readl|readq ADDR         -> OK VALUE
//   read ADDR SIZE                       -> OK 0xDATA
//   write ADDR SIZE 0xDATA               -> OK (DATA shorter than SIZE is zero-filled at its end)
//   b64read ADDR SIZE | b64write ADDR SIZE B64DATA | memset ADDR SIZE VALUE
//   clock_step [NS] | clock_set NS       -> OK NOW (modeled time in ns)
//   endianness                           -> OK little
//   irq_intercept_in|irq_intercept_out QOM-PATH -> OK (the machine raises no interrupt lines)
// Numbers are decimal, 0x-hex or 0-octal. Every other line is a verb of the
// scenario language (boot, smi, call, log ..., expect ...), answered
// "OK", "OK VALUE" or "FAIL REASON". Accesses are the outside world's, as
// a script's are; a port write of 0xBE to 0xB2 raises the driver's SMI.
#pragma once

#include <cstdio>
#include <string>

#include "cli/scenario/session.h"

namespace cli {

class QtestServer {
 public:
  explicit QtestServer(Session& session) : session_(session) {}
  // The reply to one request line, without its newline; empty for a blank line.
  std::string Handle(const std::string& line);
  // Answers every request from in on out until in ends.
  void Serve(FILE* in, FILE* out);
  // Each request ("[R +SECONDS] LINE") and reply ("[S +SECONDS] REPLY") is
  // also written to log, as QEMU's -qtest-log writes them.
  void SetLog(FILE* log) { log_ = log; }

 private:
  void Log(char direction, const std::string& text);
  Session& session_;
  FILE* log_ = nullptr;
};

// Serves one client that connects to a Unix socket created at path, then
// removes the socket. False with *error set when the socket cannot be made.
bool ServeUnixSocket(QtestServer& server, const std::string& path, std::string* error);

}  // namespace cli
