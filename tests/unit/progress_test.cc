// The progress bar: drawn only on a terminal, the last step always shown,
// erased before other output.
#include "cli/frontends/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Written(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

TEST(Progress, NothingOffATerminal) {
  FILE* f = std::tmpfile();
  {
    cli::Progress p("run", 10, f, false, std::chrono::milliseconds(0));
    for (uint64_t i = 1; i <= 10; ++i) p.Update(i);
    p.Clear();
  }
  EXPECT_EQ(Written(f), "");
  std::fclose(f);
}

TEST(Progress, DrawsTheBarAndErasesIt) {
  FILE* f = std::tmpfile();
  {
    cli::Progress p("run", 4, f, true, std::chrono::milliseconds(0));
    p.Update(1);
    p.Update(4);  // the last step is drawn however soon it comes
  }
  std::string s = Written(f);
  EXPECT_EQ(s.find("\rrun [#######.......................] 1/4 25%"), 0u) << s;
  EXPECT_NE(s.find("\rrun [##############################] 4/4 100%"), std::string::npos) << s;
  EXPECT_EQ(s.substr(s.size() - 4), "\r\x1b[K");  // erased at the end
  std::fclose(f);
}

TEST(Progress, WaitsBeforeShowing) {
  FILE* f = std::tmpfile();
  {
    cli::Progress p("run", 2, f, true, std::chrono::hours(1));
    p.Update(1);
    p.Update(2);
  }
  EXPECT_EQ(Written(f), "");
  std::fclose(f);
}

}  // namespace
