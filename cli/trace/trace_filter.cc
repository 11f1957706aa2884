/*
 * Parses a comma-separated filter into a set of kinds, a list of device names and a list of
 * address ranges, and tests accesses against them. Terms of one sort widen the filter, while terms
 * of another sort narrow it: "ec,kbc" keeps the accesses of either device, "ec,0x62" just those of
 * ec at address 0x62. Parse adds to what is already there, and the terms ahead of a bad one stay
 * added when it fails.
 */
#include "cli/trace/trace_filter.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/scenario/suggest.h"
#include "sim/value_text.h"

namespace cli {

namespace {

unsigned Bit(sim::AccessKind k) { return 1u << static_cast<unsigned>(k); }

// The kinds of both directions of one sort of access.
struct KindPair {
  const char* name;
  sim::AccessKind read, write;
};
constexpr KindPair kKindPairs[] = {{"io", sim::AccessKind::IoRead, sim::AccessKind::IoWrite},
                                   {"mem", sim::AccessKind::MemRead, sim::AccessKind::MemWrite},
                                   {"msr", sim::AccessKind::MsrRead, sim::AccessKind::MsrWrite}};

bool ParseRange(const std::string& term, uint64_t* first, uint64_t* last) {
  size_t sep = term.find("..");
  size_t skip = 2;
  if (sep == std::string::npos) {
    sep = term.find('-');
    skip = 1;
  }
  if (sep == std::string::npos) {
    if (!sim::ParseNumber(term, first)) return false;
    *last = *first;
    return true;
  }
  // A range given backwards, such as 0x6f-0x60, is refused. The outputs may have been written by
  // then, so they count only on success.
  return sim::ParseNumber(term.substr(0, sep), first) && sim::ParseNumber(term.substr(sep + skip), last) &&
         *first <= *last;
}

}  // namespace

bool TraceFilter::Parse(const std::string& spec, const std::vector<std::string>& devices, std::string* error) {
  // Starting past the end skips the loop: an empty spec adds nothing and succeeds.
  size_t start = spec.empty() ? 1 : 0;
  while (start <= spec.size()) {
    size_t comma = spec.find(',', start);
    std::string term = spec.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // After the last term start passes the end, but after a trailing comma it equals the size, so
    // "io," yields one more, empty term and with it an error.
    start = comma == std::string::npos ? spec.size() + 1 : comma + 1;
    if (term.empty()) {
      *error = fmt::format("empty term in trace filter '{}'", spec);
      return false;
    }
    sim::AccessKind kind;
    uint64_t first, last;
    auto pair =
        std::find_if(std::begin(kKindPairs), std::end(kKindPairs), [&](const KindPair& p) { return term == p.name; });
    // "msr" is both a sort of access and the MSRs' device: the same accesses.
    if (pair != std::end(kKindPairs)) {
      kinds_ |= Bit(pair->read) | Bit(pair->write);
    } else if (sim::ParseAccessKind(term, &kind)) {
      kinds_ |= Bit(kind);
    } else if (std::find(devices.begin(), devices.end(), term) != devices.end()) {
      // Devices are tried before ranges, so the hyphen in a name such as acpi-pm is not taken for
      // a range.
      devices_.push_back(term);
    } else if (ParseRange(term, &first, &last)) {
      ranges_.emplace_back(first, last);
    } else {
      std::vector<std::string> names = devices;
      for (const KindPair& p : kKindPairs) names.emplace_back(p.name);
      for (int k = 0; k < static_cast<int>(sim::AccessKind::Count); ++k)
        names.emplace_back(sim::AccessKindName(static_cast<sim::AccessKind>(k)));
      *error = fmt::format("trace filter term '{}' is not an access kind, a device or an address range{}", term,
                           DidYouMean(term, names));
      return false;
    }
  }
  return true;
}

bool TraceFilter::Keeps(const sim::TraceEvent& e) const {
  if (kinds_ != 0 && (kinds_ & Bit(e.kind)) == 0) return false;
  // An access without a device is compared as "", which Parse never stores, so it is dropped once
  // a device is named.
  if (!devices_.empty() &&
      std::find(devices_.begin(), devices_.end(), e.device != nullptr ? e.device : "") == devices_.end())
    return false;
  if (!ranges_.empty() && std::none_of(ranges_.begin(), ranges_.end(),
                                       [&](const auto& r) { return e.address >= r.first && e.address <= r.second; }))
    return false;
  return true;
}

}  // namespace cli
