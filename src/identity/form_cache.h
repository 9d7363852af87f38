#pragma once
// Remembered canonical forms for the prover's rule application.
//
// Cutting every identity a search expands meets the same small subcircuits
// and the same rules again and again, and their canonical forms are pure
// functions of the circuit. Each worker thread keeps the forms it computed
// in a table of its own (no lock, nothing shared) of a fixed size.
#include <cstddef>
#include <optional>
#include <vector>
#include <utility>

#include "identity/circ_hash.h"
#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "utils/pool_thread_local.h"

namespace morvane {

template <class V>
class FormCache {
 public:
  static constexpr std::size_t kSlots = std::size_t{1} << 13;

  // The remembered value of `key`, computing it with form(key) first. The
  // reference holds until the next call.
  template <class Form>
  const V& get(const Circ& key, const Form& form) {
    // The slots (megabytes) come with the first lookup: every thread of the
    // pool makes its caches as it joins (pool_thread_local.h), also in runs
    // that never look anything up.
    if (slots_.empty()) slots_.resize(kSlots);
    // One slot per hash: a lookup reads one place and nothing is allocated;
    // a key whose slot is taken replaces the one there.
    std::optional<std::pair<Circ, V>>& slot = slots_[hash_(key) & (kSlots - 1)];
    if (!slot || !(slot->first == key)) slot.emplace(key, form(key));
    return slot->second;
  }

 private:
  CircHash hash_;
  std::vector<std::optional<std::pair<Circ, V>>> slots_;
};

// This thread's remembered forms of each kind.
inline FormCache<std::pair<Circ, Permut32>>& representative_with_perm_cache() {
  thread_local FormCache<std::pair<Circ, Permut32>> cache;
  return cache;
}
inline FormCache<IdentityCirc>& rotate_representative_cache() {
  thread_local FormCache<IdentityCirc> cache;
  return cache;
}
inline const PoolThreadLocal kRepresentativeWithPermCacheMade([]() -> const void* {
  return &representative_with_perm_cache();
});
inline const PoolThreadLocal kRotateRepresentativeCacheMade([]() -> const void* {
  return &rotate_representative_cache();
});

// `Circ::representative_with_perm` of a circuit, remembered on this thread.
inline const std::pair<Circ, Permut32>& cached_representative_with_perm(const Circ& c) {
  return representative_with_perm_cache().get(c, [](const Circ& k) { return Circ(k).representative_with_perm(); });
}

// `Circ::rotate_representative` of a circuit, remembered on this thread.
inline const IdentityCirc& cached_rotate_representative(const Circ& c) {
  return rotate_representative_cache().get(c, [](const Circ& k) { return Circ(k).rotate_representative(); });
}

}  // namespace morvane
