#include "cli/profile/profile_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/profile/profile.h"

namespace cli {

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  fmt::print(stderr, "platsmm: {}: cannot be written: {}\n", path, std::strerror(errno));
  return false;
}

}  // namespace

CLI::App* AddProfileCommand(CLI::App& app, ProfileArgs* args) {
  CLI::App* sub = app.add_subcommand(
      "profile",
      "SMM residency, accesses by device and stack of every SMI and mailbox call, each from a defined state");
  sub->add_flag("--json", args->json, "print the profile as one JSON document");
  sub->add_option("--only", args->only, "profile only the calls whose name contains this text");
  sub->add_option("--markdown", args->markdown, "also write the profile as a Markdown page to this file");
  sub->add_option("--write-counts", args->write_counts, "also write the access counts of every call to this file");
  sub->add_option("--sort", args->sort, "print the calls by residency, accesses or stack (most first), or by name")
      ->check(CLI::IsMember({"residency", "accesses", "stack", "name"}));
  sub->add_option("--top", args->top, "print only the first N calls (after --sort)")->check(CLI::PositiveNumber);
  sub->add_option("--check", args->check_counts,
                  "compare with an access counts file: exit 1 when a call makes more accesses to a device than "
                  "recorded, is not recorded, or goes over budget without a stated bound");
  return sub;
}

namespace {

// The calls as printed: sorted by args.sort, the first args.top of them.
Profile Shown(const Profile& p, const ProfileArgs& args) {
  Profile shown = p;
  std::vector<ProfileResult>& r = shown.results;
  auto by = [&](auto key) {
    std::stable_sort(r.begin(), r.end(),
                     [&](const ProfileResult& a, const ProfileResult& b) { return key(a) > key(b); });
  };
  if (args.sort == "residency") by([](const ProfileResult& x) { return x.residency_ns; });
  if (args.sort == "accesses") by([](const ProfileResult& x) { return x.accesses; });
  if (args.sort == "stack") by([](const ProfileResult& x) { return x.stack_bytes; });
  if (args.sort == "name")
    std::stable_sort(r.begin(), r.end(), [](const ProfileResult& a, const ProfileResult& b) {
      return std::string(a.c->name) < std::string(b.c->name);
    });
  if (args.top != 0 && r.size() > args.top) r.resize(args.top);
  return shown;
}

}  // namespace

int RunProfileCommand(const sim::MachineConfig& config, const std::string& engine, const ProfileArgs& args) {
  // The file to check against is read before anything runs.
  std::string counts;
  if (!args.check_counts.empty()) {
    std::ifstream in(args.check_counts, std::ios::binary);
    if (!in) {
      fmt::print(stderr, "platsmm: {}: cannot be read: {}\n", args.check_counts, std::strerror(errno));
      return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    counts = text.str();
  }
  Profile p;
  std::string error;
  if (!RunProfile(config, engine, args.only, &p, &error)) {
    fmt::print(stderr, "platsmm: {}\n", error);
    return 2;
  }
  if (p.results.empty()) {
    fmt::print(stderr, "platsmm: no profiled call's name contains '{}' ('platsmm profile' lists them all)\n",
               args.only);
    return 2;
  }
  Profile shown = Shown(p, args);
  std::fputs((args.json ? ProfileJson(shown) : ProfileTable(shown)).c_str(), stdout);
  if (!args.markdown.empty() && !WriteFile(args.markdown, ProfileMarkdown(p))) return 2;
  if (!args.write_counts.empty() && !WriteFile(args.write_counts, AccessCountsText(p))) return 2;
  if (args.check_counts.empty()) return 0;

  std::vector<std::string> failures, notes;
  bool read = CompareAccessCounts(p, counts, &failures, &notes);
  for (const std::string& n : notes) fmt::print(stderr, "note: {}\n", n);
  for (const std::string& f : failures) fmt::print(stderr, "FAIL: {}\n", f);
  if (!read) return 2;
  if (!notes.empty() && failures.empty())
    fmt::print(stderr, "Fewer accesses than recorded: refresh the file with --write-counts {}\n", args.check_counts);
  fmt::print(stderr, "access guard: {} calls, {} grew or failed\n", p.results.size(), failures.size());
  return failures.empty() ? 0 : 1;
}

}  // namespace cli
