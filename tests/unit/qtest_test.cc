// `platsmm qtest`: a session written as QEMU's qtest documentation shows
// one replays through the server, and a client on a Unix socket is served.
#include "cli/frontends/qtest_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

// Boots a session on the default machine for each test below, with its output sent to stderr. A
// function that returns a value can't use gtest's fatal ASSERT macros, so a failed Create is
// recorded and null comes back; callers check for null before they build a server on the session.
std::unique_ptr<cli::Session> BootedSession() {
  cli::SessionOptions o;
  o.out = stderr;
  std::string error;
  std::unique_ptr<cli::Session> s = cli::Session::Create(sim::DefaultMachineConfig(), o, &error);
  EXPECT_NE(s, nullptr) << error;
  if (s != nullptr) {
    EXPECT_TRUE(s->Execute({"boot"}).ok());
  }
  return s;
}

TEST(Qtest, ReplaysASessionAsQemusDocumentationShowsIt) {
  std::unique_ptr<cli::Session> s = BootedSession();
  ASSERT_NE(s, nullptr);
  cli::QtestServer server(*s);
  std::ifstream in(std::string(PLATSMM_SOURCE_DIR) + "/tests/qtest/session.txt");
  ASSERT_TRUE(in);
  std::string request, line;
  size_t replies = 0;
  // A request is held until its reply line comes, and an empty string means none is pending. Lines
  // with neither prefix are skipped. One server takes the requests in file order, so each runs on
  // the state the earlier ones left.
  while (std::getline(in, line)) {
    if (line.rfind("> ", 0) == 0) {
      ASSERT_TRUE(request.empty()) << "no reply given for " << request;
      request = line.substr(2);
    } else if (line.rfind("< ", 0) == 0) {
      ASSERT_FALSE(request.empty()) << "a reply without a request: " << line;
      EXPECT_EQ(server.Handle(request), line.substr(2)) << request;
      request.clear();
      ++replies;
    }
  }
  EXPECT_TRUE(request.empty());
  // Keeps a transcript that is empty or cut short from passing with little or nothing compared.
  EXPECT_GT(replies, 20u);
}

TEST(Qtest, ArgumentsAsQtestTakesThem) {
  std::unique_ptr<cli::Session> s = BootedSession();
  ASSERT_NE(s, nullptr);
  cli::QtestServer server(*s);
  // Order matters, since the rows share memory: octal 017 stores 0x0f, the lone digit 1 then
  // stores 0x10 with 0x00 after it, and three bytes read back as 0f1000. Writing 0xaa over the
  // first gives aa10.
  const std::pair<const char*, const char*> cases[] = {
      {"writeb 268435456 017", "OK"},  // decimal address, octal value
      {"readb 0x10000000", "OK 0x000000000000000f"},
      {"write 0x10000001 2 0x1", "OK"},  // an odd digit is the high half of its byte
      {"read 0x10000000 3", "OK 0x0f1000"},
      {"write 0x10000000 1 0xaabb", "OK"},  // longer data is cut
      {"read 0x10000000 2", "OK 0xaa10"},
      {"read 0x10000000 0", "OK 0x"},
      {"write 0x10000000 1 0xzz", "FAIL bad data '0xzz'"},
      {"readb -1", "FAIL bad address or value in 'readb -1'"},
      {"read 0 0x1000001", "FAIL bad address or size in 'read 0 0x1000001' (sizes up to 0x1000000)"},
      {"clock_step x", "FAIL bad time 'x'"},
      {"   ", ""},
  };
  for (const auto& [request, reply] : cases) EXPECT_EQ(server.Handle(request), reply) << request;
}

TEST(Qtest, ServesOneClientOnAUnixSocket) {
  std::unique_ptr<cli::Session> s = BootedSession();
  ASSERT_NE(s, nullptr);
  cli::QtestServer server(*s);
  // The process id keeps test processes running side by side off each other's socket.
  std::string path = testing::TempDir() + "platsmm-qtest-" + std::to_string(::getpid()) + ".sock";
  std::string error;
  bool served = false;
  std::thread t([&] { served = cli::ServeUnixSocket(server, path, &error); });
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  bool connected = false;
  // The server makes its socket as it starts: a bounded number of tries.
  for (int i = 0; i < 2000 && !connected; ++i) {
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(connected) << std::strerror(errno);
  const char requests[] = "readb 0x7f00031e\r\nclock_set 7\nmbox read 801 1\n";
  // One write carries three requests, the first ended by CR LF and the others by LF alone. The
  // size less one leaves out the literal's terminating NUL.
  ASSERT_EQ(::write(fd, requests, sizeof requests - 1), static_cast<ssize_t>(sizeof requests - 1));
  ::shutdown(fd, SHUT_WR);
  std::string replies;
  char buf[256];
  // A stream may deliver the replies in pieces, so they are gathered until read reports the end or
  // an error.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) replies.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // The server thread writes served and error, so they are read only after the join.
  t.join();
  EXPECT_TRUE(served) << error;
  EXPECT_EQ(replies, "OK 0x0000000000000069\nOK 40330\nOK 0xbb\n");
  EXPECT_FALSE(std::ifstream(path)) << "the socket was left behind";
}

}  // namespace
