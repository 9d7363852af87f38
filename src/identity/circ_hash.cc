/*
 * Draws the circuit-hash key once per process from operating-system entropy, using the seed's
 * first eight bytes.
 */
#include "identity/circ_hash.h"

#include <cstring>

#include "utils/rng.h"

namespace morvane {

std::uint64_t circ_hash_key() {
  static const std::uint64_t key = [] {
    const auto seed = os_entropy_seed();
    std::uint64_t k;
    std::memcpy(&k, seed.data(), sizeof k);
    return k;
  }();
  return key;
}

}  // namespace morvane
