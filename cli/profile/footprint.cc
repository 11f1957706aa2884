/*
 * Weighs the driver image against fixed budgets and reports the figures as text, JSON or Markdown.
 * RunFootprintCommand first gathers its inputs: the PE file, the stack graph and state size from
 * the compiler's output, and a profile run on the image engine. Lacking one of them, it returns 2
 * before any report is printed. It then builds the three renderings side by side while collecting
 * failures in one list, so the figures agree whichever rendering is printed. For each root
 * handler, the measured stack and the call graph's bound are two separate figures, held to the
 * same budget and then to each other.
 */
#include "cli/profile/footprint.h"

#include <fmt/format.h>

#include "cli/trace/time_text.h"

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/profile/profile.h"
#include "cli/profile/stack_graph.h"
#include "emu/image_path.h"
#include "emu/pe_image.h"
#include "state/footprint_budget.h"

#ifndef PLATSMM_STACK_USAGE_DIR
// Used when the build does not define the macro; being relative, it is looked up from the working
// directory.
#define PLATSMM_STACK_USAGE_DIR "efi_stack_usage"
#endif

namespace cli {

namespace {

// The handlers the firmware calls: the roots of every SMI and mailbox call.
struct Root {
  const char* what;
  // Selects the profile cases whose measured stack is set against the bound from function, so both
  // must describe the same entry point.
  ProfileCase::Kind kind;
  // Looked up by this exact text in the stack graph; a name that is not found is recorded as a
  // failure.
  const char* function;
};
constexpr Root kRoots[] = {
    {"software SMI", ProfileCase::Kind::SwSmi, "core::SwSmiDispatcher"},
    {"mailbox call", ProfileCase::Kind::Mailbox, "mailbox::MailboxCallHandler"},
};

// Recursions the driver is built with, and how often the function can be
// on the stack at once: a boot-order write of the defaults first reads
// them through BootOrder in read mode, which does not write.
const std::map<std::string, unsigned> kReentrant = {{"boot::BootOrder", 2}};

// A value equal to its budget is ok, which matches the strict test in the budget lambda below, so
// the text and the failure list cannot disagree.
std::string Verdict(uint64_t value, uint64_t budget) { return value <= budget ? "ok" : "OVER"; }

}  // namespace

// The options are bound to the fields of args and filled in when the command line is parsed, so
// args must outlive the parse.
CLI::App* AddFootprintCommand(CLI::App& app, FootprintArgs* args) {
  CLI::App* sub =
      app.add_subcommand("footprint", "image size, SMRAM state and deepest stack of the driver against their budgets");
  // Changes the exit status alone; the failures go to stderr with or without it.
  sub->add_flag("--check", args->check,
                "exit 1 when a figure is over its budget or the measured stack is deeper than "
                "the compiler's bound");
  sub->add_flag("--json", args->json, "print the figures as one JSON document");
  sub->add_flag("--markdown", args->markdown,
                "print the figures as the README's Markdown list (scripts/readme_figures.sh puts it there)");
  sub->add_option("--image", args->image,
                  "the image whose size is judged (default: the build's PlatSmm.efi, which the image engine runs)");
  sub->add_option("--stack-usage", args->stack_usage,
                  "the image's compile as assembly with .su files (default: the build's)");
  return sub;
}

// Returns 2 when an input cannot be read or the profile cannot run, 1 when --check is set and
// something failed, otherwise 0.
int RunFootprintCommand(const sim::MachineConfig& config, const FootprintArgs& args) {
  std::string path = args.image.empty() ? emu::DefaultImagePath() : args.image;
  emu::PeImage image;
  std::string error;
  if (!emu::ReadPeFile(path, &image, &error)) {
    fmt::print(stderr, "platsmm: {}\n", error);
    return 2;
  }
  uint64_t on_disk = image.file.size();
  std::string stack_usage = args.stack_usage.empty() ? PLATSMM_STACK_USAGE_DIR : args.stack_usage;
  StackGraph graph;
  uint64_t state_size = 0;
  // AsmConstant is not given error, so the message below names kDriverStateSize when error is
  // still empty.
  if (!graph.Load(stack_usage, &error) || !AsmConstant(stack_usage, "kDriverStateSize", &state_size)) {
    fmt::print(stderr, "platsmm: {}\n", error.empty() ? stack_usage + ": no kDriverStateSize" : error);
    return 2;
  }

  Profile p;
  if (!RunProfile(config, "image", "", &p, &error)) {
    fmt::print(stderr, "platsmm: {}\n", error);
    return 2;
  }

  std::vector<std::string> failures;
  // Records the excess and carries on, so one run reports each figure that is over, not just the
  // first.
  auto budget = [&](const char* what, uint64_t value, uint64_t limit) {
    if (value > limit) failures.push_back(fmt::format("{}: {} bytes, over the budget of {}", what, value, limit));
  };
  budget("PlatSmm.efi on disk", on_disk, kImageSizeBudget);
  budget("sizeof(DriverState)", state_size, kDriverStateBudget);

  nlohmann::ordered_json j;
  std::string text = fmt::format("Footprint of {} (budgets in driver/state/footprint_budget.h)\n\n", path);
  text += fmt::format("  {:<30} {:>6} bytes of {:>6}  {}\n", "PlatSmm.efi on disk", on_disk, kImageSizeBudget,
                      Verdict(on_disk, kImageSizeBudget));
  j["image"] = {{"path", path}, {"bytes", on_disk}, {"budget", kImageSizeBudget}, {"in_memory", image.size_of_image}};
  nlohmann::ordered_json sections = nlohmann::ordered_json::array();
  for (const emu::PeSection& s : image.sections) {
    // Rounds the size up to a whole 4 KB page and takes the size off again: 0x1234 rounds to
    // 0x2000 and leaves 0xDCC, or 3532 bytes. A size that is an exact multiple leaves 0.
    uint64_t slack = (s.virtual_size + 0xFFF) / 0x1000 * 0x1000 - s.virtual_size;
    text += fmt::format("    {:<28} {:>6} bytes, {} left before its next 4 KB page\n", s.name, s.virtual_size, slack);
    sections.push_back({{"name", s.name}, {"bytes", s.virtual_size}, {"page_slack", slack}});
  }
  // Has to follow the assignment of the whole image object above, which would replace a sections
  // key set earlier.
  j["image"]["sections"] = sections;
  text += fmt::format("    {:<28} {:>6} bytes\n", "in memory", image.size_of_image);
  text += fmt::format("  {:<30} {:>6} bytes of {:>6}  {}\n", "sizeof(DriverState)", state_size, kDriverStateBudget,
                      Verdict(state_size, kDriverStateBudget));
  j["driver_state"] = {{"bytes", state_size}, {"budget", kDriverStateBudget}};

  std::string md = fmt::format("- `PlatSmm.efi`: **{} bytes** on disk of its {}-byte budget, {} bytes in memory;",
                               Grouped(on_disk), Grouped(kImageSizeBudget), Grouped(image.size_of_image));
  // The first section alone spells out the unit and its slack, and the rest follow as bare sizes:
  // `.text` 9,000 bytes (3,288 left before its next 4 KB page), `.data` 512.
  for (size_t i = 0; i < image.sections.size(); ++i) {
    const emu::PeSection& s = image.sections[i];
    uint64_t slack = (s.virtual_size + 0xFFF) / 0x1000 * 0x1000 - s.virtual_size;
    md += fmt::format("{} `{}` {}{}", i == 0 ? "" : ",", s.name, Grouped(s.virtual_size),
                      i == 0 ? fmt::format(" bytes ({} left before its next 4 KB page)", Grouped(slack)) : "");
  }
  md += ".\n";
  md += fmt::format(
      "- `sizeof(DriverState)`, all the state the driver keeps in SMRAM: **{} bytes** of its {}-byte "
      "budget.\n",
      Grouped(state_size), Grouped(kDriverStateBudget));
  nlohmann::ordered_json stacks = nlohmann::ordered_json::array();
  for (const Root& root : kRoots) {
    // Stays null when the profile holds no case of this kind; the measured figure is then 0 and
    // the call's name a dash, or empty in the JSON.
    const ProfileResult* deepest = nullptr;
    for (const ProfileResult& r : p.results)
      if (r.c->kind == root.kind && (deepest == nullptr || r.stack_bytes > deepest->stack_bytes)) deepest = &r;
    StackPath bound = graph.Deepest(root.function, kReentrant);
    uint64_t measured = deepest ? deepest->stack_bytes : 0;
    // The formatted label is a temporary that lives until the call returns, which is enough
    // because budget copies it into the message.
    budget(fmt::format("deepest stack of a {}, measured", root.what).c_str(), measured, kStackBudget);
    if (!bound.found) failures.push_back(fmt::format("{}: not in the stack-usage output", root.function));
    if (bound.recursive)
      failures.push_back(fmt::format("{}: a call cycle below it ({}), no stack bound", root.function, bound.cycle));
    if (bound.dynamic)
      failures.push_back(fmt::format("{}: a frame of dynamic size on its deepest path", root.function));
    budget(fmt::format("deepest stack of a {}, compiler's bound", root.what).c_str(), bound.bytes, kStackBudget);
    // Fails even when both figures are within budget: 1,500 measured against a bound of 1,200
    // means the bound cannot be relied on. A measured value above an unsigned bound is at least 1,
    // so deepest is not null here.
    if (measured > bound.bytes)
      failures.push_back(
          fmt::format("{}: measured {} bytes ({}), deeper than the compiler's bound of {}: the call graph "
                      "misses a path",
                      root.what, measured, deepest->c->name, bound.bytes));
    text += fmt::format("  {:<30} {:>6} bytes of {:>6}  {}  measured on the image engine, {}\n",
                        fmt::format("stack of a {}", root.what), measured, kStackBudget,
                        Verdict(measured, kStackBudget), deepest ? deepest->c->name : "-");
    // The empty label lines this row up beneath the measured one.
    text += fmt::format("  {:<30} {:>6} bytes of {:>6}  {}  the compiler's frames over the call graph from {}\n", "",
                        bound.bytes, kStackBudget, Verdict(bound.bytes, kStackBudget), root.function);
    md += fmt::format(
        "- The deepest stack of a {}: **{} bytes** of its {}-byte budget, measured on the image engine "
        "({}); the compiler's bound from `{}` is {} bytes.\n",
        root.what, Grouped(measured), Grouped(kStackBudget), deepest ? deepest->c->name : "-", root.function,
        Grouped(bound.bytes));
    std::string path_text;
    for (const std::string& f : bound.frames) path_text += (path_text.empty() ? "" : " > ") + f;
    text += fmt::format("      deepest path, frame bytes of each: {}\n", path_text);
    stacks.push_back({{"root", root.what},
                      {"function", root.function},
                      {"measured", measured},
                      {"measured_call", deepest ? deepest->c->name : ""},
                      {"compiler_bound", bound.bytes},
                      {"path", bound.frames},
                      {"budget", kStackBudget}});
  }
  j["stack"] = stacks;
  j["failures"] = failures;
  // JSON wins when both format flags are given. fputs writes the text as it is, so the braces of
  // the JSON are not taken for format fields.
  std::fputs(args.json ? (j.dump(2) + "\n").c_str() : args.markdown ? md.c_str() : text.c_str(), stdout);
  for (const std::string& f : failures) fmt::print(stderr, "FAIL: {}\n", f);
  return args.check && !failures.empty() ? 1 : 0;
}

}  // namespace cli
