// The prover's bounded searches: breadth first, layered by how much longer
// than the start an identity is, first in first out within one length.
//
// One expansion is one parallel rule application, often too little work to
// keep every worker busy. So when a search goes on, the next few identities
// of the lowest layer are expanded together, in one pass, and their rewrites
// are then taken in the order one expansion after the other would take
// them. That order stays right as long as no rewrite goes into a lower
// layer than theirs (which would be expanded first); when one does, the
// rest of the batch goes back to the front of its layer. The result is that
// of expanding one identity at a time; a search that stops early has done
// some work for nothing, at most the rest of one batch.
#include <algorithm>
#include <deque>
#include <limits>

#include <fmt/format.h>

#include "identity/eccprove.h"
#include "utils/interrupt.h"
#include "utils/panic.h"
#include "utils/pool.h"

namespace morvane {

// Layer k holds the queued identities k gates longer than the start.
// Layers exist only as far as identities reach, so a huge size bound costs
// nothing until identities that long turn up.
class IdentityProver::Frontier {
 public:
  explicit Frontier(std::size_t start_len) : start_len_(start_len) {}

  void push(IdentityCirc id) {
    const std::size_t k = id.len() - start_len_;
    if (k >= layers_.size()) layers_.resize(k + 1);
    layers_[k].push_back(std::move(id));
    lowest_pushed_ = std::min(lowest_pushed_, k);
  }

  // The next identities to expand, in order: up to the batch size from the
  // front of the lowest non-empty layer. Empty when every layer is.
  std::vector<IdentityCirc> take() {
    std::vector<IdentityCirc> batch;
    for (std::size_t k = 0; k < layers_.size(); ++k) {
      auto& layer = layers_[k];
      if (layer.empty()) continue;
      while (!layer.empty() && batch.size() < batch_size_) {
        batch.push_back(std::move(layer.front()));
        layer.pop_front();
      }
      taken_from_ = k;
      break;
    }
    lowest_pushed_ = std::numeric_limits<std::size_t>::max();
    return batch;
  }

  // Whether a rewrite went into a layer below the batch's since it was
  // taken: it comes before the rest of the batch.
  bool overtaken() const { return lowest_pushed_ < taken_from_; }

  // Returns batch[from..] to the front of its layer, in order.
  void give_back(std::vector<IdentityCirc>& batch, std::size_t from) {
    auto& layer = layers_[taken_from_];
    for (std::size_t i = batch.size(); i-- > from;) layer.push_front(std::move(batch[i]));
  }

  // A batch was used up: the next one may be twice as large.
  void widen(std::size_t largest) { batch_size_ = std::min(batch_size_ * 2, largest); }

 private:
  std::size_t start_len_;
  std::vector<std::deque<IdentityCirc>> layers_;
  std::size_t batch_size_ = 1;
  std::size_t taken_from_ = 0;
  std::size_t lowest_pushed_ = std::numeric_limits<std::size_t>::max();
};

namespace {

// The largest batch: one expansion at a time on a single thread (a batch
// would only risk wasted work there), else a few per worker.
std::size_t largest_batch() {
  const auto threads = static_cast<std::size_t>(pool().max_concurrency());
  return threads <= 1 ? 1 : 4 * threads;
}

// The largest identity length a search from `start` may reach. A bound past
// the machine word would wrap round; such an `additional_size` is refused.
std::size_t size_bound(const IdentityCirc& start, std::size_t additional_size) {
  if (additional_size > std::numeric_limits<std::size_t>::max() - start.len()) {
    panic(fmt::format("additional_size {} is too large for an identity of {} gates", additional_size, start.len()));
  }
  return start.len() + additional_size;
}

}  // namespace

// Expands the frontier's identities in search order and hands every rewrite
// to `visit`, which says whether the search ends there. True when it ended,
// false when the frontier ran dry. Answers Ctrl-C before every batch.
template <class Visit>
bool IdentityProver::expand_in_order(Frontier& frontier, std::size_t max_size, const Visit& visit) const {
  const std::size_t largest = largest_batch();
  while (true) {
    check_interrupt();
    std::vector<IdentityCirc> batch = frontier.take();
    if (batch.empty()) return false;
    std::vector<std::vector<IdentityCirc>> rewrites = par_apply_rules_each(batch, max_size);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      for (IdentityCirc& next : rewrites[i]) {
        // Every rewrite stays within the bound the rule application got.
        check(next.len() <= max_size, "assertion failed: new_id.len() <= max_size");
        if (visit(next)) return true;
      }
      if (frontier.overtaken()) {
        frontier.give_back(batch, i + 1);
        break;
      }
    }
    if (!frontier.overtaken()) frontier.widen(largest);
  }
}

std::vector<std::vector<IdentityCirc>> IdentityProver::par_apply_rules_each(std::span<const IdentityCirc> identities,
                                                                           std::size_t max_size) const {
  if (identities.size() == 1) return {par_apply_rules(identities[0], max_size - identities[0].len())};
  std::vector<std::size_t> at(identities.size());
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = i;
  return par_map(at, [&](std::size_t i) { return par_apply_rules(identities[i], max_size - identities[i].len()); });
}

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
  Frontier frontier(start_len);
  visited.insert(identity);
  frontier.push(identity);
  std::size_t pushes = 0;
  std::optional<bool> answer;
  const bool ended = expand_in_order(frontier, max_size, [&](IdentityCirc& next) {
    if (!visited.insert(next).second) return false;
    if (next.len() < start_len) {
      // A shorter identity is settled first; its answer is this one's.
      answer = add_identity(std::move(next), additional_size, count_limit);
      return true;
    }
    if (proved.contains(next)) {
      answer = false;
      return true;
    }
    frontier.push(std::move(next));
    return ++pushes > count_limit;
  });
  if (!ended || !answer) {
    // The queues ran dry, or the count limit was passed.
    assume.push_back(std::move(identity));
    answer = true;
  }
  return {std::move(visited), *answer};
}

std::pair<std::optional<IdentityCirc>, IdentitySet> IdentityProver::prove_identity_with_visited(
    IdentityCirc identity, std::size_t additional_size, std::size_t count_limit) const {
  const std::size_t max_size = size_bound(identity, additional_size);
  const std::size_t start_len = identity.len();
  IdentitySet visited;
  visited.insert(identity);
  // An identity without gates holds trivially, and a proved one is known.
  if (identity.is_empty() || proved.contains(identity)) return {std::nullopt, std::move(visited)};
  Frontier frontier(start_len);
  frontier.push(identity);
  std::optional<std::optional<IdentityCirc>> answer;
  const bool ended = expand_in_order(frontier, max_size, [&](IdentityCirc& next) {
    if (!visited.insert(next).second) return false;
    if (next.len() < start_len) {
      auto [shorter, more] = prove_identity_with_visited(std::move(next), additional_size, count_limit);
      visited.merge(more);
      answer = std::move(shorter);
      return true;
    }
    if (proved.contains(next)) {
      answer = std::optional<IdentityCirc>();
      return true;
    }
    frontier.push(std::move(next));
    return visited.size() > count_limit;
  });
  if (!ended || !answer) return {std::move(identity), std::move(visited)};
  return {std::move(*answer), std::move(visited)};
}

std::optional<IdentityCirc> IdentityProver::prove_identity(IdentityCirc identity, std::size_t additional_size,
                                                           std::size_t count_limit) const {
  return prove_identity_with_visited(std::move(identity), additional_size, count_limit).first;
}

}  // namespace morvane
