// Help texts drawn from the verb, knob and engine tables.
#pragma once

#include <string>
#include <vector>

namespace cli {

// All verbs, one line each.
std::string VerbList();
// The knobs of `set` and machine files, one line each.
std::string KnobList();
// `help` in the language: no words lists the verbs; words pick the verbs
// that start with them ("help mbox", "help set"). False with *text the
// reason when nothing matches.
bool LanguageHelp(const std::vector<std::string>& words, std::string* text);
// "; did you mean ..." for a mistyped knob key, or "".
std::string KnobDidYouMean(const std::string& key);

}  // namespace cli
