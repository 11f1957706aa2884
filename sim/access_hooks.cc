#include "sim/access_hooks.h"

#include <algorithm>

namespace sim {

int AccessHooks::Add(AccessHook hook) {
  entries_.push_back({next_id_, std::move(hook)});
  ++live_;
  return next_id_++;
}

void AccessHooks::Remove(int id) {
  for (Entry& e : entries_)
    if (e.id == id && e.hook.fn) {
      e.hook.fn = nullptr;  // erased now, or once the hooks running return
      --live_;
    }
  if (depth_ == 0) std::erase_if(entries_, [](const Entry& e) { return !e.hook.fn; });
}

void AccessHooks::Clear() {
  for (Entry& e : entries_) e.hook.fn = nullptr;
  live_ = 0;
  if (depth_ == 0) entries_.clear();
}

void AccessHooks::Run(HookTime when, const DriverAccess& a) {
  ++depth_;
  // By index: a hook may add hooks, which then see the next access first.
  const size_t n = entries_.size();
  for (size_t i = 0; i < n; ++i) {
    Entry& e = entries_[i];
    const AccessHook& h = e.hook;
    if (!h.fn || h.kind != a.kind || a.address > h.last || a.address + a.size - 1 < h.first) continue;
    // Every access is offered before and then after it takes effect;
    // it is counted once, before.
    if (when == HookTime::Before) ++e.seen;
    if (h.when != when || (h.nth != 0 && e.seen != h.nth)) continue;
    auto fn = h.fn;  // the hook may remove itself
    fn(a);
  }
  if (--depth_ == 0 && static_cast<size_t>(live_) != entries_.size())
    std::erase_if(entries_, [](const Entry& e) { return !e.hook.fn; });
}

}  // namespace sim
