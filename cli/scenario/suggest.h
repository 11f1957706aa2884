// Nearest names to a mistyped one, for "did you mean" answers.
#pragma once

#include <string>
#include <vector>

namespace cli {

size_t EditDistance(const std::string& a, const std::string& b);
// The candidates closest to word (at most three), when close enough to be
// a plausible typo: distance at most max(1, word length / 3), or a prefix.
std::vector<std::string> Nearest(const std::string& word, const std::vector<std::string>& candidates);
// ", did you mean X or Y?" or "" when nothing is near.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace cli
