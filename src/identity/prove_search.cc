// The prover's bounded searches: breadth first, layered by how much longer
// than the start an identity is, first in first out within one length.
#include <deque>
#include <limits>

#include <fmt/format.h>

#include "identity/eccprove.h"
#include "utils/interrupt.h"
#include "utils/panic.h"

namespace morvane {

namespace {

// Bucket k holds the queued identities k gates longer than the start.
// Buckets exist only as far as identities reach, so a huge size bound costs
// nothing until identities that long turn up.
class Buckets {
 public:
  explicit Buckets(std::size_t start_len) : start_len_(start_len) {}

  void push(IdentityCirc id) {
    const std::size_t k = id.len() - start_len_;
    if (k >= queues_.size()) queues_.resize(k + 1);
    queues_[k].push_back(std::move(id));
  }

  // The front of the lowest non-empty bucket; nothing when all are empty.
  std::optional<IdentityCirc> pop() {
    for (auto& q : queues_) {
      if (q.empty()) continue;
      IdentityCirc id = std::move(q.front());
      q.pop_front();
      return id;
    }
    return std::nullopt;
  }

 private:
  std::size_t start_len_;
  std::vector<std::deque<IdentityCirc>> queues_;
};

// The largest identity length a search from `start` may reach. A bound past
// the machine word would wrap round; such an `additional_size` is refused.
std::size_t size_bound(const IdentityCirc& start, std::size_t additional_size) {
  if (additional_size > std::numeric_limits<std::size_t>::max() - start.len()) {
    panic(fmt::format("additional_size {} is too large for an identity of {} gates", additional_size, start.len()));
  }
  return start.len() + additional_size;
}

// Every rewrite stays within the bound that the rule application was given.
void check_within(const IdentityCirc& id, std::size_t max_size) {
  check(id.len() <= max_size, "assertion failed: new_id.len() <= max_size");
}

}  // namespace

bool IdentityProver::add_identity(IdentityCirc identity, std::size_t additional_size, std::size_t count_limit) {
  if (identity.is_empty() || proved.contains(identity)) return false;
  auto [visited, assumed] = add_identity_search(std::move(identity), additional_size, count_limit);
  proved.merge(visited);
  return assumed;
}

std::pair<IdentitySet, bool> IdentityProver::add_identity_search(IdentityCirc identity, std::size_t additional_size,
                                                                 std::size_t count_limit) {
  const std::size_t max_size = size_bound(identity, additional_size);
  const std::size_t start_len = identity.len();
  IdentitySet visited;
  Buckets buckets(start_len);
  visited.insert(identity);
  buckets.push(identity);
  std::size_t pushes = 0;
  while (true) {
    check_interrupt();
    std::optional<IdentityCirc> cur = buckets.pop();
    if (!cur) break;
    for (IdentityCirc& next : par_apply_rules(*cur, max_size - cur->len())) {
      check_within(next, max_size);
      if (!visited.insert(next).second) continue;
      if (next.len() < start_len) {
        // A shorter identity is settled first; its answer is this one's.
        const bool assumed = add_identity(std::move(next), additional_size, count_limit);
        return {std::move(visited), assumed};
      }
      if (proved.contains(next)) return {std::move(visited), false};
      buckets.push(std::move(next));
      if (++pushes > count_limit) {
        assume.push_back(std::move(identity));
        return {std::move(visited), true};
      }
    }
  }
  assume.push_back(std::move(identity));
  return {std::move(visited), true};
}

std::pair<std::optional<IdentityCirc>, IdentitySet> IdentityProver::prove_identity_with_visited(
    IdentityCirc identity, std::size_t additional_size, std::size_t count_limit) const {
  const std::size_t max_size = size_bound(identity, additional_size);
  const std::size_t start_len = identity.len();
  IdentitySet visited;
  visited.insert(identity);
  // An identity without gates holds trivially, and a proved one is known.
  if (identity.is_empty() || proved.contains(identity)) return {std::nullopt, std::move(visited)};
  Buckets buckets(start_len);
  buckets.push(identity);
  while (true) {
    check_interrupt();
    std::optional<IdentityCirc> cur = buckets.pop();
    if (!cur) break;
    for (IdentityCirc& next : par_apply_rules(*cur, max_size - cur->len())) {
      check_within(next, max_size);
      if (!visited.insert(next).second) continue;
      if (next.len() < start_len) {
        auto [answer, more] = prove_identity_with_visited(std::move(next), additional_size, count_limit);
        visited.merge(more);
        return {std::move(answer), std::move(visited)};
      }
      if (proved.contains(next)) return {std::nullopt, std::move(visited)};
      buckets.push(std::move(next));
      if (visited.size() > count_limit) return {std::move(identity), std::move(visited)};
    }
  }
  return {std::move(identity), std::move(visited)};
}

std::optional<IdentityCirc> IdentityProver::prove_identity(IdentityCirc identity, std::size_t additional_size,
                                                           std::size_t count_limit) const {
  return prove_identity_with_visited(std::move(identity), additional_size, count_limit).first;
}

}  // namespace morvane
