#include "sim/checks/check_set.h"

#include <fmt/format.h>

#include <algorithm>

#include "sim/checks/checks.h"
#include "sim/checks/double_fetch.h"
#include "sim/checks/wait_bounds.h"

namespace sim::checks {

namespace {

// Findings one check may make in one run: a fault that shows in every
// access after it is named a few times, not millions.
constexpr size_t kFindingsPerRun = 8;

}  // namespace

CheckSet::CheckSet(Machine& m, CheckOptions options) : m_(m), options_(std::move(options)) {
  auto double_fetch = std::make_unique<DoubleFetchCheck>(m_);
  auto waits = std::make_unique<WaitBoundsCheck>();
  double_fetch_ = double_fetch.get();
  waits_ = waits.get();
  // The engine's own account first: a run it stopped is judged as stopped.
  checks_.push_back(MakeEngineCheck());
  checks_.push_back(MakeBootServicesCheck());
  checks_.push_back(MakeAddressesCheck());
  // After the addresses: a stray write they named is not named again by what it changed.
  checks_.push_back(MakeCanariesCheck(options_.canaries));
  checks_.push_back(std::move(double_fetch));
  checks_.push_back(MakePasswordGateCheck());
  checks_.push_back(std::move(waits));
  checks_.push_back(MakeFlashServiceCheck());
  checks_.push_back(MakeAcpiChecksumsCheck());
  checks_.push_back(MakeCmosChecksumsCheck());
  for (const std::unique_ptr<Check>& c : checks_) {
    if (c->interest() & kPortAccesses) port_checks_.push_back(c.get());
    if (c->interest() & kMemoryAccesses) memory_checks_.push_back(c.get());
    if (c->interest() == kEveryAccess) other_checks_.push_back(c.get());
  }
  next_observer_ = m_.access_observer();
  next_context_ = m_.access_observer_context();
  m_.SetAccessObserver(&CheckSet::OnAccess, this);
  m_.SetRunObserver(&CheckSet::OnRun, this);
  for (const std::unique_ptr<Check>& c : checks_) c->Reset(*this);
  // A machine booted before the set came is held from now on to what it is.
  if (m_.booted())
    for (const std::unique_ptr<Check>& c : checks_) c->Booted(*this);
}

CheckSet::~CheckSet() {
  m_.SetAccessObserver(next_observer_, next_context_);
  m_.SetRunObserver(nullptr, nullptr);
}

void CheckSet::Find(const Check& c, std::string what) {
  size_t in_run = std::count(found_in_run_.begin(), found_in_run_.end(), c.name());
  if (in_run >= kFindingsPerRun) return;
  found_in_run_.push_back(c.name());
  findings_.push_back({c.name(), std::move(what), run_.label});
}

bool CheckSet::FoundInRun(const char* check) const {
  return std::find(found_in_run_.begin(), found_in_run_.end(), check) != found_in_run_.end();
}

void CheckSet::Allow(uint64_t first, uint64_t last, std::string name) {
  allowed_.push_back({first, last, std::move(name)});
  writable_known_ = false;
}

void CheckSet::ForgetAllowed() {
  allowed_.clear();
  writable_known_ = false;
}

void CheckSet::ResetModels() {
  for (const std::unique_ptr<Check>& c : checks_) c->Reset(*this);
}

void CheckSet::CheckNow() {
  run_ = {RunKind::Smi, 0, 0, "no run: changes since the last one"};
  found_in_run_.clear();
  writable_known_ = false;
  tables_before_ = WalkAcpiTables(m_);
  for (const std::unique_ptr<Check>& c : checks_) c->CheckNow(*this);
}

const std::vector<Region>& CheckSet::Writable() {
  if (writable_known_) return writable_;
  return WritableAgain();
}

const std::vector<Region>& CheckSet::WritableAgain() {
  // What was writable when the run began stays so: a table the run moved
  // may be written where it stood and where it stands.
  // The block fields lead the map and are kept from run to run while the
  // blocks stay where they are; read again, only the rest is added (the
  // fields are already in).
  if (!writable_known_) {
    const std::vector<Region>& fields = BlockFields(m_);
    bool kept = writable_fields_ == fields.size() && writable_.size() >= fields.size() &&
                std::equal(fields.begin(), fields.end(), writable_.begin(),
                           [](const Region& a, const Region& b) { return a.first == b.first && a.last == b.last; });
    if (kept) {
      writable_.resize(fields.size());
    } else {
      writable_.assign(fields.begin(), fields.end());
      writable_fields_ = fields.size();
    }
  }
  AddMovableRegions(m_, tables_before_, writable_);
  if (!writable_known_) writable_.insert(writable_.end(), allowed_.begin(), allowed_.end());
  writable_known_ = true;
  return writable_;
}

void CheckSet::OnAccess(void* self, AccessKind kind, uint64_t address, unsigned size, uint64_t value, uint64_t cost_ns,
                        uint64_t count) {
  auto* s = static_cast<CheckSet*>(self);
  if (s->in_run_) {
    bool memory = kind == AccessKind::MemRead || kind == AccessKind::MemWrite;
    bool port = kind == AccessKind::IoRead || kind == AccessKind::IoWrite;
    if (memory)
      for (Check* c : s->memory_checks_) c->Access(*s, kind, address, size, value, cost_ns, count);
    else if (port)
      for (Check* c : s->port_checks_) c->Access(*s, kind, address, size, value, cost_ns, count);
    else
      for (Check* c : s->other_checks_) c->Access(*s, kind, address, size, value, cost_ns, count);
  }
  if (s->next_observer_ != nullptr) s->next_observer_(s->next_context_, kind, address, size, value, cost_ns, count);
}

void CheckSet::OnRun(void* self, const RunEvent& e) {
  auto* s = static_cast<CheckSet*>(self);
  if (!e.ended) {
    s->run_ = {e.kind, e.code, 0, RunLabel(e.kind, e.code)};
    s->found_in_run_.clear();
    s->writable_known_ = false;
    s->tables_before_ = WalkAcpiTables(s->m_);
    if (e.kind == RunKind::Boot)
      for (const std::unique_ptr<Check>& c : s->checks_) c->Reset(*s);
    // Raced, the map is read before the other processor rewrites what it is read from.
    if (s->options_.raced) s->WritableAgain();
    for (const std::unique_ptr<Check>& c : s->checks_) c->BeforeRun(*s, s->run_);
    s->in_run_ = true;
    return;
  }
  s->in_run_ = false;
  s->run_.result = e.result;
  if (s->options_.before_judging) s->options_.before_judging();
  for (const std::unique_ptr<Check>& c : s->checks_) c->AfterRun(*s, s->run_);
  if (e.kind == RunKind::Boot)
    for (const std::unique_ptr<Check>& c : s->checks_) c->Booted(*s);
}

}  // namespace sim::checks
