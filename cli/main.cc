// platsmm: the workbench command.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/boot_report.h"
#include "sim/machine.h"
#include "sim/native/native_engine.h"

int main(int argc, char** argv) {
  CLI::App app{"platsmm: the platform-services SMM driver on a simulated notebook"};
  app.require_subcommand(1);
  CLI::App* boot = app.add_subcommand("boot", "Power on the default machine and load the driver through both passes");
  boot->callback([] {
    sim::Machine m(sim::DefaultMachineConfig());
    sim::NativeEngine engine;
    m.SetEngine(&engine);
    sim::BootReport r = m.Boot();
    std::fputs(cli::DescribeBoot(m, r).c_str(), stdout);
  });
  CLI11_PARSE(app, argc, argv);
  return 0;
}
