#include "cli/frontends/qtest_server.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/scenario/script.h"
#include "sim/value_text.h"

namespace cli {

namespace {

// A number as qtest takes it (strtoul with base 0): decimal, 0x-hex, 0-octal.
bool Number(const std::string& t, uint64_t* v) {
  if (t.empty() || t[0] == '-' || t[0] == '+' || std::isspace(static_cast<unsigned char>(t[0]))) return false;
  errno = 0;
  char* end = nullptr;
  *v = std::strtoull(t.c_str(), &end, 0);
  return errno == 0 && end != nullptr && *end == '\0';
}

unsigned SizeOf(char suffix) {
  return suffix == 'b' ? 1 : suffix == 'w' ? 2 : suffix == 'l' ? 4 : suffix == 'q' ? 8 : 0;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t left = bytes.size() - i;
    uint32_t n = static_cast<uint32_t>(bytes[i]) << 16 | (left > 1 ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                 (left > 2 ? bytes[i + 2] : 0);
    for (size_t k = 0; k < 4; ++k) out += k <= left ? kBase64[(n >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

bool FromBase64(const std::string& text, std::vector<uint8_t>* out) {
  uint32_t n = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* p = std::strchr(kBase64, c);
    if (c == '\0' || p == nullptr) return false;
    n = n << 6 | static_cast<uint32_t>(p - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<uint8_t>(n >> bits));
    }
  }
  return true;
}

// The bytes of a 0x-hex DATA string in memory order.
bool HexData(const std::string& t, std::vector<uint8_t>* out) {
  if (t.size() < 2 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X')) return false;
  for (size_t i = 2; i < t.size(); i += 2) {
    std::string digits = t.substr(i, 2);
    if (digits.size() == 1) digits += '0';
    uint64_t v;
    if (!sim::ParseNumber("0x" + digits, &v)) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// The most bytes one read or write moves: the whole scratch RAM.
constexpr uint64_t kMaxTransfer = 1 << 24;

}  // namespace

std::string QtestServer::Handle(const std::string& line) {
  std::vector<std::string> w = Tokenize(line);
  if (w.empty()) return {};
  sim::Machine& m = session_.machine();
  const std::string& verb = w[0];
  auto fail = [](std::string why) { return "FAIL " + why; };
  uint64_t a = 0, b = 0, c = 0;
  auto numbers = [&](size_t n) {
    uint64_t* out[] = {&a, &b, &c};
    for (size_t i = 0; i < n; ++i)
      if (!Number(w[i + 1], out[i])) return false;
    return true;
  };
  // The qtest forms, each with its count of arguments; the same words with
  // other counts are the language's.
  auto is = [&](const char* prefix, size_t args) {
    return verb.size() == std::strlen(prefix) + 1 && verb.rfind(prefix, 0) == 0 && SizeOf(verb.back()) != 0 &&
           w.size() == args + 1;
  };

  // Port I/O.
  bool out = is("out", 2);
  if ((out || is("in", 1)) && verb.back() != 'q') {
    if (!numbers(out ? 2 : 1) || a > 0xFFFF) return fail(fmt::format("bad port or value in '{}'", line));
    unsigned size = SizeOf(verb.back());
    if (!out) return fmt::format("OK 0x{:04x}", m.ExternalIoRead(static_cast<uint16_t>(a), size));
    m.ExternalIoWrite(static_cast<uint16_t>(a), static_cast<uint32_t>(b), size);
    return "OK";
  }
  // Memory, one value.
  bool write = is("write", 2);
  if (write || is("read", 1)) {
    if (!numbers(write ? 2 : 1)) return fail(fmt::format("bad address or value in '{}'", line));
    // As the scenario language's verbs of the same name: an address
    // nothing is mapped at is answered as run answers it.
    std::vector<std::string> words{verb, sim::HexNumber(a)};
    if (write) words.push_back(sim::HexNumber(b));
    Answer answer = session_.Execute(words);
    if (!answer.ok()) return fail(answer.reason);
    return write ? "OK" : fmt::format("OK 0x{:016x}", answer.number);
  }
  // Memory, byte strings.
  bool reading = (verb == "read" || verb == "b64read") && w.size() == 3;
  if (reading || ((verb == "write" || verb == "b64write" || verb == "memset") && w.size() == 4)) {
    if (!numbers(verb == "memset" ? 3 : 2) || b > kMaxTransfer)
      return fail(fmt::format("bad address or size in '{}' (sizes up to {})", line, sim::HexNumber(kMaxTransfer)));
    if (b != 0 && !m.memory().IsMapped(a, b))
      return fail(fmt::format("{} bytes at {} are not all mapped", b, sim::HexNumber(a)));
    if (verb == "read") return "OK " + sim::HexBytes(m.ReadBytes(a, b));
    if (verb == "b64read") return "OK " + Base64(m.ReadBytes(a, b));
    std::vector<uint8_t> data;
    if (verb == "memset") {
      data.assign(b, static_cast<uint8_t>(c));
    } else if (verb == "write" ? !HexData(w[3], &data) : !FromBase64(w[3], &data)) {
      return fail(fmt::format("bad data '{}'", w[3]));
    }
    data.resize(b);  // shorter data is zero-filled at its end, longer cut
    m.WriteBytes(a, data);
    return "OK";
  }
  // The clock: only the client moves it, besides the machine's own accesses.
  if (verb == "clock_step" || verb == "clock_set") {
    bool step = verb == "clock_step";
    if (w.size() > 2 || (!step && w.size() != 2)) return fail(step ? "clock_step takes [NS]" : "clock_set takes NS");
    if (w.size() == 2 && !numbers(1)) return fail(fmt::format("bad time '{}'", w[1]));
    sim::VirtualClock& clock = m.clock();
    // No timer of this machine sets a deadline: a step to the next one stays.
    if (step && w.size() == 2) clock.Advance(a);
    if (!step && a > clock.now_ns()) clock.Set(a);
    return fmt::format("OK {}", clock.now_ns());
  }
  if (verb == "endianness") return "OK little";
  if (verb == "irq_intercept_in" || verb == "irq_intercept_out") {
    if (w.size() != 2) return fail(verb + " takes QOM-PATH");
    return "OK";
  }
  // Everything else: the scenario language.
  Answer answer = session_.Execute(w);
  if (!answer.ok()) return fail(answer.reason);
  return answer.has_value() ? "OK " + answer.ValueText() : "OK";
}

void QtestServer::Log(char direction, const std::string& text) {
  // QEMU's -qtest-log form; the time is the machine's modeled clock.
  uint64_t ns = session_.machine().clock().now_ns();
  fmt::print(log_, "[{} +{}.{:06}] {}\n", direction, ns / 1'000'000'000, ns / 1000 % 1'000'000, text);
  std::fflush(log_);
}

void QtestServer::Serve(FILE* in, FILE* out) {
  std::string line;
  for (int ch; (ch = std::fgetc(in)) != EOF;) {
    if (ch != '\n') {
      line += static_cast<char>(ch);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (log_ != nullptr) Log('R', line);
    std::string reply = Handle(line);
    line.clear();
    if (reply.empty()) continue;
    if (log_ != nullptr) Log('S', reply);
    std::fputs((reply + "\n").c_str(), out);
    std::fflush(out);
  }
}

bool ServeUnixSocket(QtestServer& server, const std::string& path, std::string* error) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) {
    *error = fmt::format("socket path {} is longer than {} bytes", path, sizeof addr.sun_path - 1);
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0) {
    *error = fmt::format("socket {}: {}", path, std::strerror(errno));
    if (listener >= 0) ::close(listener);
    return false;
  }
  int client = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  ::unlink(path.c_str());
  if (client < 0) {
    *error = fmt::format("socket {}: {}", path, std::strerror(errno));
    return false;
  }
  FILE* in = ::fdopen(client, "r");
  FILE* out = ::fdopen(::dup(client), "w");
  if (in == nullptr || out == nullptr) {
    *error = fmt::format("socket {}: {}", path, std::strerror(errno));
    return false;
  }
  server.Serve(in, out);
  std::fclose(in);
  std::fclose(out);
  return true;
}

}  // namespace cli
