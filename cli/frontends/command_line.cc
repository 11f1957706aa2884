/*
 * Reads a CLI11 command tree to produce help labels, error messages, a man page and completions.
 * TidyHelp stores each value's text on its option and ManPage prints that stored text, so TidyHelp
 * must run first for its labels to appear there. ExplainParseError and CommandCompletions each
 * walk the typed words from the root, moving a current command down as subcommands match and
 * stepping over option values. LanguageCompletions works from the verb and knob tables instead.
 * Completion lists go through Matching, which sorts and filters them.
 */
#include "cli/frontends/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "engines/engine_factory.h"
#include "cli/scenario/suggest.h"
#include "cli/scenario/verbs.h"
#include "sim/knobs.h"

namespace cli {

namespace {

// What an option's value is, by the option's name.
struct ValueLabel {
  const char* name;
  const char* label;
};
constexpr ValueLabel kValueLabels[] = {
    {"state", "DIR"},
    {"machine", "FILE"},
    {"trace-file", "FILE"},
    {"markdown", "FILE"},
    {"write-counts", "FILE"},
    {"check", "FILE"},
    {"password-file", "FILE"},
    {"erase-code-file", "FILE"},
    {"dump-acpi", "FILE"},
    {"dump-bin", "FILE"},
    {"o", "FILE|DIR"},
    {"socket", "PATH"},
    {"log", "FILE"},
    {"repeat", "N"},
    {"top", "N"},
    {"engine", "NAME"},
    {"only", "TEXT"},
    {"trace-filter", "TERM,..."},
    {"image", "FILE"},
    {"stack-usage", "DIR"},
};

// Picks the label from the most specific source to the least: a set of allowed values in the type
// name, the table above, then the numeric type. A type name of "TEXT:{a,b}" gives "{a,b}".
std::string LabelOf(const CLI::Option* opt) {
  std::string full = opt->get_type_name();
  size_t brace = full.find('{');
  if (brace != std::string::npos) return full.substr(brace, full.find('}', brace) + 1 - brace);
  // This is the first long name if there is one, so the table's "o" row matches only an option
  // without a long name.
  std::string name = opt->get_single_name();
  for (const ValueLabel& v : kValueLabels)
    if (name == v.name) return v.label;
  if (opt->get_positional()) return "";  // its name says it
  // rfind with position 0 tests for a prefix. Both prefixes are needed, since "UINT" does not
  // begin with "INT".
  return full.rfind("UINT", 0) == 0 || full.rfind("INT", 0) == 0 ? "N" : "VALUE";
}

// A flag: --trace, --help.
bool TakesNoValue(const CLI::Option* opt) { return opt->get_items_expected_max() == 0; }

// An empty group is how CLI11 hides a subcommand, so hidden ones stay out of the man page, the
// suggestions and the completions.
std::vector<const CLI::App*> Subcommands(const CLI::App& app) {
  std::vector<const CLI::App*> subs;
  for (const CLI::App* s : app.get_subcommands([](const CLI::App* a) { return !a->get_group().empty(); }))
    subs.push_back(s);
  return subs;
}

// Recurses through the whole tree with one shared maximum, so every command's help can use the
// same column. Hidden options and subcommands are labelled and measured too.
void Tidy(CLI::App& app, size_t* widest) {
  for (CLI::Option* opt : app.get_options([](const CLI::Option*) { return true; })) {
    if (TakesNoValue(opt)) {
      *widest = std::max(*widest, opt->get_name().size() + 2);
      continue;
    }
    std::string label = LabelOf(opt);
    std::string text = label;
    if (!opt->get_default_str().empty()) text += " (default " + opt->get_default_str() + ")";
    // This maximum is CLI11's marker for an option that takes an unlimited number of values.
    if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) text += " ...";
    if (opt->get_required()) text += " (required)";
    // Replaces what the help prints after the name. The type name itself is left alone, so
    // CommandCompletions can still read the allowed values from it.
    opt->option_text(text);
    *widest = std::max(*widest, opt->get_name().size() + 2 + label.size() + 1);
  }
  for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    *widest = std::max(*widest, sub->get_name().size() + 4);
    Tidy(*sub, widest);
  }
}

// Roff text: backslashes, hyphens and a leading dot or quote made literal.
std::string Roff(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // A line that starts with a dot or a quote is a roff request; the zero-width \& in front makes
  // it text.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// Writes the command's own section first and then its subcommands' depth first, each headed by the
// full path, such as "platsmm a b" for b inside a.
void ManCommand(const CLI::App& sub, const std::string& path, std::string* out) {
  *out += fmt::format(".SS \"{}\"\n{}\n", Roff(path), Roff(sub.get_description()));
  for (const CLI::Option* opt : sub.get_options([](const CLI::Option* o) { return !o->get_group().empty(); })) {
    if (opt->get_name() == "--help,-h" || opt->get_single_name() == "help") continue;
    std::string names = opt->get_name(false, true);
    std::string value = TakesNoValue(opt) ? "" : " " + opt->get_option_text();
    *out += fmt::format(".TP\n.B {}{}\n{}\n", Roff(names), Roff(value), Roff(opt->get_description()));
  }
  for (const CLI::App* inner : Subcommands(sub)) ManCommand(*inner, path + " " + inner->get_name(), out);
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Sorting has to come before unique, which drops only adjacent duplicates; callers pass repeats,
// such as the first word of several verbs. An empty prefix matches everything. The list is a copy,
// so its strings can be moved out.
std::vector<std::string> Matching(std::vector<std::string> all, const std::string& prefix) {
  std::vector<std::string> out;
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  for (std::string& a : all)
    if (StartsWith(a, prefix)) out.push_back(std::move(a));
  return out;
}

std::vector<std::string> KnobPatterns() {
  std::vector<std::string> keys;
  for (const sim::KnobRow& r : sim::KnobRows()) keys.emplace_back(r.pattern);
  return keys;
}

// The option of app named by tok ("--state", "--state=D", "-o"), or null.
const CLI::Option* OptionNamed(const CLI::App& app, const std::string& tok) {
  // Without an '=' find gives npos and substr keeps the whole token.
  std::string name = tok.substr(0, tok.find('='));
  for (const CLI::Option* o : app.get_options([](const CLI::Option*) { return true; }))
    if (o->check_name(name)) return o;
  return nullptr;
}

// Long names only: an option that has just a short name is neither suggested nor completed.
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* o : app.get_options([](const CLI::Option*) { return true; })) {
    for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
  }
  return names;
}

std::vector<std::string> SubNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* s : Subcommands(app)) names.push_back(s->get_name());
  return names;
}

}  // namespace

void TidyHelp(CLI::App& app) {
  size_t widest = 0;
  Tidy(app, &widest);
  // The 2 keeps a gap before the descriptions, and the cap stops one long option from pushing them
  // far right: a widest of 30 gives 32, a widest of 60 gives 46.
  app.get_formatter()->column_width(std::min<size_t>(widest + 2, 46));
}

// Walks argv again to find the first word that does not fit, with cur as the command reached so
// far and path as its printed name. The parser's own message is the fallback when the walk finds
// nothing to name.
std::string ExplainParseError(const CLI::App& app, int argc, const char* const* argv, const CLI::ParseError& e) {
  const CLI::App* cur = &app;
  std::string path = "platsmm";
  for (int i = 1; i < argc; ++i) {
    std::string tok = argv[i];
    if (tok == "--") break;
    // A lone "-" has size 1 and is treated as a word, not as an option.
    if (tok.size() > 1 && tok[0] == '-') {
      const CLI::Option* o = OptionNamed(*cur, tok);
      if (o == nullptr) {
        std::string name = tok.substr(0, tok.find('='));
        return fmt::format("unknown option '{}' for '{}'{} ('{} --help' lists them)", name, path,
                           DidYouMean(name, OptionNames(*cur)), path);
      }
      // Steps over a value given as a separate word, so that in "--state run" the word "run" is
      // not taken for a subcommand. With "--state=run" there is nothing to skip.
      if (!TakesNoValue(o) && tok.find('=') == std::string::npos) ++i;  // its value
      continue;
    }
    const CLI::App* next = nullptr;
    for (const CLI::App* s : Subcommands(*cur))
      if (s->check_name(tok)) next = s;
    if (next != nullptr) {
      cur = next;
      path += " " + tok;
      continue;
    }
    // An unmatched word is an error only where a subcommand is required; elsewhere it may be a
    // positional argument, and the walk goes on.
    if (!Subcommands(*cur).empty() && cur->get_require_subcommand_min() > 0) {
      std::string list;
      for (const std::string& n : SubNames(*cur)) list += (list.empty() ? "" : ", ") + n;
      return fmt::format("'{} {}' is not a platsmm command{}; '{}' takes {}", path, tok,
                         DidYouMean(tok, SubNames(*cur)), path, list);
    }
  }
  // The words ran out at a command that still needs a subcommand. The root is excluded, so a bare
  // "platsmm" gets the parser's message.
  if (!Subcommands(*cur).empty() && cur->get_require_subcommand_min() > 0 && cur != &app) {
    std::string list;
    for (const std::string& n : SubNames(*cur)) list += (list.empty() ? "" : ", ") + n;
    return fmt::format("'{}' needs a subcommand: {}", path, list);
  }
  std::string what = e.what();
  return fmt::format("{}{}", what, path == "platsmm" ? "" : fmt::format(" ('{} --help' describes it)", path));
}

std::string ManPage(const CLI::App& app, const std::string& version) {
  std::string out = fmt::format(".TH PLATSMM 1 \"\" \"platsmm {}\" \"User Commands\"\n", Roff(version));
  // Uses what follows the first ": " of the description, so the app's description must keep the
  // form "name: text".
  out += ".SH NAME\nplatsmm \\- " + Roff(app.get_description().substr(app.get_description().find(':') + 2)) + "\n";
  out += ".SH SYNOPSIS\n.B platsmm\n.I subcommand\n[\\fIoptions\\fR] ...\n";
  // The fixed text here and below carries its own roff escapes and must not go through Roff, which
  // would print them literally.
  out +=
      ".SH DESCRIPTION\n"
      "The OS tools (bootorder, options, datetime, battery, hci, password, keystore, diag, version, acpi, smbios) "
      "talk to the driver through its mailbox and SMIs only, as an operating-system tool would, on one running "
      "machine kept in the state directory; \\fBrun\\fR and \\fBshell\\fR speak the scenario language "
      "(\\fBplatsmm help\\fR lists its verbs) on a machine powered on for each script.\n";
  out += ".SH COMMANDS\n";
  for (const CLI::App* sub : Subcommands(app)) ManCommand(*sub, "platsmm " + sub->get_name(), &out);
  out +=
      ".SH EXIT STATUS\n"
      ".TP\n.B 0\nSuccess.\n"
      ".TP\n.B 1\nA script stopped at an ERR or a failed expect; a tool's request was refused by the driver or "
      "failed on the way; a profile or footprint check failed.\n"
      ".TP\n.B 2\nBad usage, or a machine file, script or state directory that cannot be used (nothing is "
      "changed).\n"
      ".TP\n.B 3\nAn OS tool's answer came from a device that never answered (a wait ran to its bound), or "
      "\\fBboot\\fR's start-up waited one out.\n";
  out +=
      ".SH ENVIRONMENT\n"
      ".TP\n.B XDG_STATE_HOME\nThe OS tools' running machine is kept in \\fI$XDG_STATE_HOME/platsmm\\fR "
      "(\\fI~/.local/state/platsmm\\fR when it is not set) unless \\fB\\-\\-state\\fR or \\fB\\-\\-fresh\\fR "
      "is given.\n"
      ".TP\n.B NO_COLOR\nplatsmm prints no colour; progress bars are drawn on a terminal only.\n";
  out += ".SH SEE ALSO\nThe README of the platsmm sources; \\fBplatsmm help\\fR, \\fBplatsmm help set\\fR.\n";
  return out;
}

std::vector<std::string> LanguageCompletions(const std::vector<std::string>& before, const std::string& prefix) {
  std::vector<std::string> verbs = VerbNames();
  if (before.empty()) {
    std::vector<std::string> first;
    for (const std::string& v : verbs) first.push_back(v.substr(0, v.find(' ')));
    first.emplace_back("quit");
    return Matching(first, prefix);
  }
  // Must come before the general second-word case, because what follows set and get is a knob
  // pattern and not part of a verb's name.
  if (before.size() == 1 && (before[0] == "set" || before[0] == "get")) return Matching(KnobPatterns(), prefix);
  if (before.size() == 1) {
    std::vector<std::string> second;
    // Cuts out the verb's second word. For "ab cd ef" after "ab", the word starts at 3, the next
    // space is at 5, and 5 - 2 - 1 gives a length of 2, "cd". With no third word find gives npos,
    // and substr clamps the huge length to the end.
    for (const std::string& v : verbs)
      if (StartsWith(v, before[0] + " "))
        second.push_back(v.substr(before[0].size() + 1, v.find(' ', before[0].size() + 1) - before[0].size() - 1));
    return Matching(second, prefix);
  }
  return {};
}

// Finds the command the earlier words lead to, then completes by context: an option's value, an
// option name, a help topic or a subcommand. Words that match no subcommand leave cur where it is.
std::vector<std::string> CommandCompletions(const CLI::App& app, const std::vector<std::string>& before,
                                            const std::string& prefix) {
  const CLI::App* cur = &app;
  for (size_t i = 0; i < before.size(); ++i) {
    const std::string& tok = before[i];
    if (!tok.empty() && tok[0] == '-') {
      const CLI::Option* o = OptionNamed(*cur, tok);
      bool takes_value = o != nullptr && !TakesNoValue(o) && tok.find('=') == std::string::npos;
      // The option is the last complete word, so the prefix being typed is its value.
      if (takes_value && i + 1 == before.size()) {
        if (o->check_name("--engine")) {
          std::vector<std::string> names;
          for (const engines::EngineName& r : engines::EngineNames()) names.emplace_back(r.name);
          return Matching(names, prefix);
        }
        std::string full = o->get_type_name();
        size_t brace = full.find('{');
        if (brace != std::string::npos) {
          std::vector<std::string> members;
          std::string set = full.substr(brace + 1, full.find('}', brace) - brace - 1);
          // Splits the set at commas. For "a,bc", at runs 0 then 2, the last comma is taken as the
          // size 4, and at becomes 5, which ends the loop.
          for (size_t at = 0, comma; at <= set.size(); at = comma + 1) {
            comma = set.find(',', at);
            if (comma == std::string::npos) comma = set.size();
            members.push_back(set.substr(at, comma - at));
          }
          return Matching(members, prefix);
        }
        return {};  // a file or a number: the shell's own completion
      }
      if (takes_value) ++i;
      continue;
    }
    const CLI::App* next = nullptr;
    for (const CLI::App* s : Subcommands(*cur))
      if (s->check_name(tok)) next = s;
    if (next != nullptr) cur = next;
  }
  if (!prefix.empty() && prefix[0] == '-') return Matching(OptionNames(*cur), prefix);
  // Only the word right after "help" is a topic. Names shared by subcommands and verbs are merged
  // in Matching.
  if (cur->get_name() == "help" && !before.empty() && before.back() == "help") {
    std::vector<std::string> topics = SubNames(app);
    for (const std::string& v : VerbNames()) topics.push_back(v.substr(0, v.find(' ')));
    topics.emplace_back("knobs");
    return Matching(topics, prefix);
  }
  return Matching(SubNames(*cur), prefix);
}

}  // namespace cli
