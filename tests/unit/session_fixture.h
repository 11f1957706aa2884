// A session of the scenario language whose output goes to a temporary
// file, read back as lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/scenario/script.h"
#include "cli/scenario/session.h"

// A session whose output goes to a temporary file.
class SessionOutput : public ::testing::Test {
 protected:
  void Start(bool trace, bool json, cli::Echo echo = cli::Echo::Off) {
    cli::SessionOptions o;
    o.trace = trace;
    o.json = json;
    o.echo = echo;
    Start(o);
  }
  void Start(cli::SessionOptions o) {
    session_.reset();
    if (out_ != nullptr) std::fclose(out_);
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    o.out = out_;
    std::string error;
    session_ = cli::Session::Create(sim::DefaultMachineConfig(), o, &error);
    ASSERT_NE(session_, nullptr) << error;
  }
  ~SessionOutput() override {
    session_.reset();
    if (out_ != nullptr) std::fclose(out_);
  }
  cli::Answer Run(const std::string& line) { return session_->Execute(cli::Tokenize(line)); }
  std::vector<std::string> Lines() {
    std::fflush(out_);
    std::rewind(out_);
    std::vector<std::string> lines;
    std::string cur;
    for (int c; (c = std::fgetc(out_)) != EOF;) {
      if (c == '\n') {
        lines.push_back(cur);
        cur.clear();
      } else {
        cur += static_cast<char>(c);
      }
    }
    std::fseek(out_, 0, SEEK_END);
    return lines;
  }
  static bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  FILE* out_ = nullptr;
  std::unique_ptr<cli::Session> session_;
};
