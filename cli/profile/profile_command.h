// The `platsmm profile` subcommand: its options and what it prints or writes.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "sim/machine.h"

namespace cli {

struct ProfileArgs {
  bool json = false;
  std::string only;          // run only the calls whose name contains this
  std::string markdown;      // write the Markdown page here
  std::string write_counts;  // write the access counts file here
  std::string check_counts;  // compare with this access counts file
  std::string sort;          // order of the printed calls: residency, accesses, stack, name (empty: as run)
  size_t top = 0;            // print only the first N calls (0: all)
};

// Adds the subcommand and its own options to app.
CLI::App* AddProfileCommand(CLI::App& app, ProfileArgs* args);
// Runs the profile on config with the engine named; the exit status: 0, 1
// when a check found a call that grew (or failed), 2 on a setup error.
int RunProfileCommand(const sim::MachineConfig& config, const std::string& engine, const ProfileArgs& args);

}  // namespace cli
