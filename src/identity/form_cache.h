#pragma once
// Remembered canonical forms for the prover's rule application.
//
// Cutting every identity a search expands meets the same small subcircuits
// and the same rules again and again, and their canonical forms are pure
// functions of the circuit. Each worker thread keeps the forms it computed
// in a table of its own (no lock, nothing shared), emptied when it grows
// past a bound so that memory stays small.
#include <cstddef>
#include <unordered_map>
#include <utility>

#include "identity/circ_hash.h"
#include "identity/circuit.h"
#include "identity/idcircuit.h"

namespace morvane {

template <class V>
class FormCache {
 public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 14;

  // The remembered value of `key`, computing it with form(key) first.
  template <class Form>
  const V& get(const Circ& key, const Form& form) {
    if (auto it = map_.find(key); it != map_.end()) return it->second;
    V value = form(key);
    if (map_.size() >= kCapacity) map_.clear();
    return map_.emplace(key, std::move(value)).first->second;
  }

 private:
  std::unordered_map<Circ, V, CircHash> map_;
};

// `Circ::representative_with_perm` of a circuit, remembered on this thread.
inline const std::pair<Circ, Permut32>& cached_representative_with_perm(const Circ& c) {
  thread_local FormCache<std::pair<Circ, Permut32>> cache;
  return cache.get(c, [](const Circ& k) { return Circ(k).representative_with_perm(); });
}

// `Circ::rotate_representative` of a circuit, remembered on this thread.
inline const IdentityCirc& cached_rotate_representative(const Circ& c) {
  thread_local FormCache<IdentityCirc> cache;
  return cache.get(c, [](const Circ& k) { return Circ(k).rotate_representative(); });
}

}  // namespace morvane
