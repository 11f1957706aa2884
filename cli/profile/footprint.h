// `platsmm footprint`: the driver's size figures against their budgets
// (driver/state/footprint_budget.h): PlatSmm.efi on disk, sizeof(DriverState),
// and the deepest stack of any software SMI or mailbox call, measured on
// the image engine across the profile and bounded by the compiler's stack
// use over the call graph. --check makes a figure over its budget, or a
// measured stack deeper than the compiler's bound, an exit status of 1.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "sim/machine.h"

namespace cli {

struct FootprintArgs {
  bool check = false;
  bool json = false;
  bool markdown = false;    // the figures as the README's list
  std::string image;        // PlatSmm.efi; the build's by default
  std::string stack_usage;  // the .s/.su files of the image's compile; the build's by default
};

CLI::App* AddFootprintCommand(CLI::App& app, FootprintArgs* args);
int RunFootprintCommand(const sim::MachineConfig& config, const FootprintArgs& args);

}  // namespace cli
