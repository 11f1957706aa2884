#include "cli/help/help.h"

#include <fmt/format.h>

#include <cstring>

#include "cli/help/catalogue.h"
#include "cli/scenario/suggest.h"
#include "cli/scenario/verbs.h"
#include "sim/knobs.h"

namespace cli {

namespace {

std::string VerbLine(const VerbRow& r) {
  std::string head = *r.args ? fmt::format("{} {}", r.name, r.args) : r.name;
  return fmt::format("  {:<40} {}\n", head, r.help);
}

bool StartsWithWords(const char* name, const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
  size_t n = joined.size();
  return std::strncmp(name, joined.c_str(), n) == 0 && (name[n] == '\0' || name[n] == ' ');
}

}  // namespace

std::string VerbList() {
  std::string out =
      "One command a line; '#' starts a comment. Numbers are decimal or 0x-hex; byte strings are one 0x token in\n"
      "memory order (0x02038005 is 02 03 80 05). Answers: OK, OK <value> or ERR <reason>.\n\n";
  for (const VerbTable& t : VerbTables())
    for (size_t i = 0; i < t.count; ++i) out += VerbLine(t.rows[i]);
  return out;
}

std::string KnobList() {
  std::string out = "Knobs (set KEY VALUE, and the keys of a machine file):\n";
  for (const sim::KnobRow& r : sim::KnobRows())
    out += fmt::format("  {:<22} {:<24} {}\n", r.pattern, r.value_help, r.help);
  return out;
}

bool LanguageHelp(const std::vector<std::string>& words, std::string* text) {
  if (words.empty()) {
    *text = VerbList();
    return true;
  }
  std::string out;
  for (const VerbTable& t : VerbTables())
    for (size_t i = 0; i < t.count; ++i)
      if (StartsWithWords(t.rows[i].name, words)) out += VerbLine(t.rows[i]);
  if (out.empty()) {
    *text = fmt::format("no verb '{}'{}", words[0], DidYouMean(words[0], VerbNames()));
    return false;
  }
  if (words.size() == 1) {
    // A verb that reaches the driver's tables is followed by what they serve.
    const std::string& w = words[0];
    if (w == "set") out += "\n" + KnobList();
    if (w == "smi") out += "\n" + SmiCatalogue();
    if (w == "call") out += "\n" + CallCatalogue();
    if (w == "mbox") out += "\n" + MailboxMapText();
  }
  *text = out;
  return true;
}

std::string KnobDidYouMean(const std::string& key) {
  sim::KnobArgs args;
  if (sim::FindKnob(key, &args) != nullptr) return {};
  std::vector<std::string> patterns;
  for (const sim::KnobRow& r : sim::KnobRows()) patterns.emplace_back(r.pattern);
  std::string s = DidYouMean(key, patterns);
  return s.empty() ? " (see 'help set')" : s;
}

}  // namespace cli
