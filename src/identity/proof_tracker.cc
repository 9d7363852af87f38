#include "identity/proof_tracker.h"

#include <algorithm>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "utils/interrupt.h"
#include "utils/panic.h"
#include "utils/progress_output.h"

namespace morvane {

namespace {

// Every this many expansions the search writes where it is.
constexpr std::size_t kProgressEvery = 50;

const ProofFuture::Waiting* waiting(const ProofFuture& f) { return std::get_if<ProofFuture::Waiting>(&f.state); }
ProofFuture::Waiting* waiting(ProofFuture& f) { return std::get_if<ProofFuture::Waiting>(&f.state); }

}  // namespace

std::string ProofFuture::debug_string() const {
  if (const Waiting* w = waiting(*this)) {
    std::string pairs;
    for (const auto& [o, d] : w->notify) {
      if (!pairs.empty()) pairs += ", ";
      pairs += fmt::format("({}, {})", o, d);
    }
    return fmt::format("Waiting {{ expanded: {}, notify: [{}] }}", w->expanded, pairs);
  }
  const Result& r = std::get<Result>(state);
  if (!r.from) return "Result(None)";
  return fmt::format("Result(Some(({}, {})))", r.from->first, r.from->second);
}

// What one `prove` call expands against.
struct ProofTracker::Search {
  const IdentityProver& prover;
  const IdentitySet& visited;
  Reach reach;
  // The prover's axioms, for lookups by value.
  IdentitySet axioms;
  std::size_t max_size;

  // Whether the identity is proved as it stands.
  bool is_leaf(const IdentityCirc& id) const {
    return axioms.contains(id) || (reach == Reach::every && id.is_empty());
  }
  bool known(const IdentityCirc& id) const { return prover.proved.contains(id) || visited.contains(id); }
};

const ProofFuture* ProofTracker::future(std::uint64_t h) const {
  const auto e = table_.address(h);
  return e ? &e->second : nullptr;
}

bool ProofTracker::is_proved(std::uint64_t h) const {
  const ProofFuture* f = future(h);
  return f != nullptr && !f->is_waiting();
}

bool ProofTracker::wait(IdentityCirc identity, HashPair dep) {
  const std::uint64_t h = identity.hash_value();
  ProofFuture& f = table_.address_or(h, std::move(identity), ProofFuture{}).second;
  ProofFuture::Waiting* w = waiting(f);
  if (w == nullptr) return false;
  w->notify.push_back(dep);
  return !w->expanded;
}

void ProofTracker::insert_axiom(IdentityCirc identity) { table_.insert(std::move(identity), ProofFuture::axiom()); }

bool ProofTracker::notify(std::uint64_t id1, std::uint64_t id2, std::uint64_t target) {
  struct Call {
    std::uint64_t id1, id2, target;
  };
  // The calls still to make, the next on top: a proved identity's
  // dependants go on in reverse, so that the first one and everything it
  // proves in turn come before the second, as nested calls would have it.
  std::vector<Call> pending{{id1, id2, target}};
  std::optional<bool> first;
  while (!pending.empty()) {
    const Call c = pending.back();
    pending.pop_back();
    bool proved = false;
    if (is_proved(c.id1) && is_proved(c.id2)) {
      const auto e = table_.address_mut(c.target);
      if (ProofFuture::Waiting* w = e ? waiting(e->second) : nullptr) {
        std::vector<HashPair> dependants = std::move(w->notify);
        e->second.state = ProofFuture::Result{HashPair{c.id1, c.id2}};
        for (auto it = dependants.rbegin(); it != dependants.rend(); ++it) {
          pending.push_back({c.target, it->first, it->second});
        }
        proved = true;
      }
    }
    if (!first) first = proved;
  }
  if (*first) check(is_proved(target), "assertion failed: the notified identity stays proved");
  return *first;
}

bool ProofTracker::check_reach(std::uint64_t from, std::uint64_t target,
                               std::unordered_set<std::uint64_t>& seen) const {
  if (from == target) return true;
  // The dependants of a waiting identity; nothing for a proved or unknown
  // one, from which no chain leads on.
  const auto dependants = [this](std::uint64_t h) -> const std::vector<HashPair>* {
    const ProofFuture* f = future(h);
    const ProofFuture::Waiting* w = f ? waiting(*f) : nullptr;
    return w ? &w->notify : nullptr;
  };
  struct Frame {
    const std::vector<HashPair>* list;
    std::size_t next;
  };
  // Nothing is inserted into the table meanwhile, so the lists stay put.
  std::vector<Frame> stack;
  if (const auto* list = dependants(from)) stack.push_back({list, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.list->size()) {
      stack.pop_back();
      continue;
    }
    const std::uint64_t d = (*top.list)[top.next++].second;
    if (!seen.insert(d).second) continue;
    if (d == target) return true;
    if (const auto* list = dependants(d)) stack.push_back({list, 0});
  }
  return false;
}

bool ProofTracker::prune(std::uint64_t node, std::uint64_t target) const {
  std::unordered_set<std::uint64_t> seen{node};
  return check_reach(node, target, seen);
}

ProofTracker::Outcome ProofTracker::prove(const IdentityCirc& target, const IdentityProver& prover,
                                          std::size_t additional_size, std::size_t count_limit,
                                          const IdentitySet& visited, Reach reach) {
  Search search{prover, visited, reach, IdentitySet(prover.assume.begin(), prover.assume.end()), 0};
  if (search.is_leaf(target)) {
    insert_axiom(target);
    return Outcome::proved;
  }
  if (additional_size > std::numeric_limits<std::size_t>::max() - target.len()) {
    panic(fmt::format("additional_size {} is too large for an identity of {} gates", additional_size, target.len()));
  }
  search.max_size = target.len() + additional_size;
  const std::uint64_t goal = target.hash_value();
  // A minimum heap: identities reached through known ones first (all of
  // them, where only those are followed), then shorter identities first,
  // ties by hash.
  Heap heap{{false, target.len(), goal}};
  table_.insert(target, ProofFuture{});
  std::size_t expansions = 0;
  while (true) {
    check_interrupt();
    if (heap.empty()) return Outcome::ran_dry;
    std::pop_heap(heap.begin(), heap.end(), std::greater<>{});
    const std::size_t len = heap.back().len;
    const std::uint64_t h = heap.back().hash;
    heap.pop_back();
    if (table_.size() > count_limit) {
      write_progress(1, fmt::format("Proof search exceeded limit of {} states.\n", count_limit));
      return Outcome::out_of_room;
    }
    if (prune(h, goal)) {
      if (expansions % kProgressEvery == 0) {
        write_progress(
            1, fmt::format("Exploring {:x} {} {} ({} queued)\n", h, len, table_.address(h)->first, heap.size()));
      }
      expand(h, search, heap);
      ++expansions;
    }
    if (is_proved(goal)) return Outcome::proved;
  }
}

void ProofTracker::expand(std::uint64_t node, const Search& search, Heap& heap) {
  const auto [node_id, f] = *table_.address_mut(node);
  ProofFuture::Waiting* w = waiting(f);
  if (w == nullptr || w->expanded) return;
  w->expanded = true;
  // Rewritten identities stay within max_size. A rule identity may be
  // longer than that: a replacement must then be shorter than the canonical
  // form of the piece it replaces by at least the excess, and pieces no
  // longer than the excess have no replacement at all.
  const IdentityProver& prover = search.prover;
  const auto pairs =
      node_id.len() <= search.max_size
          ? prover.par_transition_pairs(node_id, search.max_size - node_id.len())
          : prover.par_transition_pairs_signed(node_id, -static_cast<std::ptrdiff_t>(node_id.len() - search.max_size));
  const auto push = [&heap](Queued q) {
    heap.push_back(q);
    std::push_heap(heap.begin(), heap.end(), std::greater<>{});
  };
  for (const auto& [n, r] : pairs) {
    const bool unknown = !search.known(n) || !search.known(r);
    if (unknown && search.reach == Reach::known) continue;
    const std::uint64_t hn = n.hash_value();
    const std::uint64_t hr = r.hash_value();
    if (search.is_leaf(n)) {
      insert_axiom(n);
    } else if (wait(n, {hr, node})) {
      check(hn != node, "assertion failed: id1hash != key");
      push({unknown, n.len(), hn});
    }
    if (search.is_leaf(r)) {
      insert_axiom(r);
    } else if (wait(r, {hn, node})) {
      check(hr != node, "assertion failed: id2hash != key");
      push({unknown, r.len(), hr});
    }
    if (notify(hn, hr, node)) return;
  }
}

void ProofTracker::export_inner(std::uint64_t h, std::unordered_map<std::uint64_t, std::size_t>& index) const {
  // Identities still to number, the next on top. Whether one is numbered
  // already is asked when it comes up, after everything pushed above it,
  // as nested calls would ask it.
  std::vector<std::uint64_t> pending{h};
  bool root = true;
  while (!pending.empty()) {
    const std::uint64_t cur = pending.back();
    pending.pop_back();
    if (!root && index.contains(cur)) continue;
    root = false;
    const std::size_t next = index.size();
    index[cur] = next;
    const ProofFuture* f = future(cur);
    const auto* r = f ? std::get_if<ProofFuture::Result>(&f->state) : nullptr;
    if (r && r->from) {
      pending.push_back(r->from->second);
      pending.push_back(r->from->first);
    }
  }
}

std::vector<ProofEntry> ProofTracker::export_entries(std::uint64_t root) const {
  std::unordered_map<std::uint64_t, std::size_t> index;
  export_inner(root, index);
  std::vector<ProofEntry> out(index.size(), ProofEntry{IdentityCirc::from_stored(Circ{}), std::nullopt});
  for (const auto& [h, i] : index) {
    const auto e = table_.address(h);
    if (!e) panic(fmt::format("no proof entry for the identity hashed {}", h));
    const auto& [id, f] = *e;
    if (f.is_waiting()) panic(fmt::format("({}, {})", id.debug_string(), f.debug_string()));
    const auto& from = std::get<ProofFuture::Result>(f.state).from;
    out[i].identity = id;
    if (from) out[i].from = std::pair{index.at(from->first), index.at(from->second)};
  }
  return out;
}

std::optional<Proof> IdentityProver::export_proof(IdentityCirc identity, std::size_t additional_size,
                                                  std::size_t count_limit) const {
  auto [answer, visited] = prove_identity_with_visited(identity, additional_size, count_limit);
  if (answer) return std::nullopt;
  // An identity without gates holds as it stands (the search says so at
  // once), with no rewrite to rebuild: its proof is itself.
  if (identity.is_empty()) return Proof{{ProofEntry{std::move(identity), std::nullopt}}};
  ProofTracker tracker;
  switch (tracker.prove(identity, *this, additional_size, count_limit, visited, ProofTracker::Reach::known)) {
    case ProofTracker::Outcome::proved:
      return Proof{tracker.export_entries(identity.hash_value())};
    case ProofTracker::Outcome::out_of_room:
      panic("Failed to export proof for proved identity");
    case ProofTracker::Outcome::ran_dry:
      break;
  }
  // The derivation leaves the identities the prover knows: look wider.
  ProofTracker wider;
  if (wider.prove(identity, *this, additional_size, count_limit, visited, ProofTracker::Reach::every) !=
      ProofTracker::Outcome::proved) {
    panic("Failed to export proof for proved identity");
  }
  return Proof{wider.export_entries(identity.hash_value())};
}

}  // namespace morvane
