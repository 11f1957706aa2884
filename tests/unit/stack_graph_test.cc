// The compiler's-eye stack bound on a small program in the form the
// image's compile writes it (assembly and .su files): direct calls add a
// return address and the callee's frame, tail calls replace the caller's
// frame, an indirect call reaches the functions of the table its caller
// refers to, a file's local functions shadow another file's of the same
// name, and a cycle has no bound unless the function is declared re-entrant.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/profile/stack_graph.h"

namespace {

std::string Def(const std::string& name, int scl) {
  return "\t.def\t\"" + name + "\";\n\t.scl\t" + std::to_string(scl) + ";\n\t.type\t32;\n\t.endef\n\"" + name + "\":\n";
}

class StackGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("stack_graph_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    Write("a.cc.s", "\t.text\n" + Def("?Root@t@@YAXXZ", 2) +
                        "\tsubq\t$40, %rsp\n\tcallq\t\"?Leaf@t@@YAXXZ\"\n"
                        "\tleaq\t\"?kTable@?A0x1@t@@3QBQ6AXXZB\"(%rip), %rax\n\tcallq\t*(%rax)\n"
                        "\taddq\t$40, %rsp\n\tjmp\t\"?Tail@t@@YAXXZ\"              # TAILCALL\n" +
                        Def("?Leaf@t@@YAXXZ", 2) + "\tcallq\t\"?Helper@@YAXXZ\"\n\tretq\n" + Def("?Helper@@YAXXZ", 3) +
                        "\tretq\n" + Def("?Rec@t@@YAXXZ", 2) + "\tcallq\t\"?Rec@t@@YAXXZ\"\n\tretq\n" +
                        "\t.section\t.rdata,\"dr\"\n\"?kTable@?A0x1@t@@3QBQ6AXXZB\":\n\t.quad\t\"?Handler@t@@YAXXZ\"\n"
                        "kConstant:\n\t.long\t416                             # 0x1a0\n");
    Write("a.cc.su",
          "a.cc:1:?Root@t@@YAXXZ\t40\tstatic\na.cc:5:?Leaf@t@@YAXXZ\t16\tstatic\n"
          "a.cc:9:?Helper@@YAXXZ\t8\tstatic\na.cc:12:?Rec@t@@YAXXZ\t24\tstatic\n");
    Write("b.cc.s", "\t.text\n" + Def("?Handler@t@@YAXXZ", 2) + "\tcallq\t\"?Helper@@YAXXZ\"\n\tretq\n" +
                        Def("?Helper@@YAXXZ", 3) + "\tretq\n" + Def("?Tail@t@@YAXXZ", 2) + "\tretq\n");
    Write("b.cc.su",
          "b.cc:1:?Handler@t@@YAXXZ\t200\tstatic\nb.cc:4:?Helper@@YAXXZ\t500\tstatic\n"
          "b.cc:7:?Tail@t@@YAXXZ\t64\tstatic\n");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::filesystem::path dir_;
};

TEST_F(StackGraphTest, DeepestPathSumsFramesAndReturnAddresses) {
  cli::StackGraph g;
  std::string error;
  ASSERT_TRUE(g.Load(dir_.string(), &error)) << error;
  cli::StackPath p = g.Deepest("t::Root");
  ASSERT_TRUE(p.found);
  EXPECT_FALSE(p.recursive);
  // Root (40) calls Handler through its table (200), which calls b's own
  // Helper (500): 40 + 8 + 200 + 8 + 500.
  EXPECT_EQ(p.bytes, 756u);
  EXPECT_EQ(p.frames, (std::vector<std::string>{"t::Root (40)", "t::Handler (200)", "Helper (500)"}));
  // Leaf calls a.cc's Helper (8), not b.cc's: 16 + 8 + 8.
  EXPECT_EQ(g.Deepest("t::Leaf").bytes, 32u);
  EXPECT_FALSE(g.Deepest("t::Nothing").found);
}

TEST_F(StackGraphTest, ACycleHasNoBoundUnlessDeclaredReentrant) {
  cli::StackGraph g;
  std::string error;
  ASSERT_TRUE(g.Load(dir_.string(), &error)) << error;
  cli::StackPath p = g.Deepest("t::Rec");
  EXPECT_TRUE(p.recursive);
  EXPECT_EQ(p.cycle, "t::Rec calls t::Rec");
  p = g.Deepest("t::Rec", {{"t::Rec", 2}});
  EXPECT_FALSE(p.recursive);
  EXPECT_EQ(p.bytes, 24u + 8 + 24);
}

TEST_F(StackGraphTest, ConstantsAndNames) {
  uint64_t v = 0;
  EXPECT_TRUE(cli::AsmConstant(dir_.string(), "kConstant", &v));
  EXPECT_EQ(v, 416u);
  EXPECT_FALSE(cli::AsmConstant(dir_.string(), "kMissing", &v));
  EXPECT_EQ(cli::ReadableSymbol("?WriteCmosOption@?A0xED4868BA@diag@@YAXXZ"), "diag::{anonymous}::WriteCmosOption");
  EXPECT_EQ(cli::ReadableSymbol("memset"), "memset");
}

TEST(StackGraph, NoStackUsageOutputIsAnError) {
  cli::StackGraph g;
  std::string error;
  EXPECT_FALSE(g.Load("/nonexistent-stack-usage", &error));
  EXPECT_NE(error.find("no stack-usage output"), std::string::npos);
}

}  // namespace
