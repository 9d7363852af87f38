#pragma once
// The hash of the prover's sets and maps of circuits and identities.
//
// Its key is drawn at random once per process, so the tables' iteration
// order (and the order in which a prover file lists them) differs from run
// to run; nothing may depend on it. The prover's searches hash every
// rewritten identity they meet, so this is a few multiplications over the
// packed words rather than SipHash.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "identity/circuit.h"
#include "identity/idcircuit.h"

namespace morvane {

// The process's key, drawn from the operating system on first use.
std::uint64_t circ_hash_key();

struct CircHash {
  std::size_t operator()(const Circ& c) const noexcept {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    std::uint64_t h = key_ ^ (c.len() * kMul);
    for (const Instr32& i : c.instrs) h = (h ^ i.order_key()) * kMul + (h >> 29);
    h ^= c.perm.raw;
    // The finaliser of MurmurHash3: every input bit reaches every output bit.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }
  std::size_t operator()(const IdentityCirc& c) const noexcept { return (*this)(c.inner()); }

 private:
  std::uint64_t key_ = circ_hash_key();
};

using IdentitySet = std::unordered_set<IdentityCirc, CircHash>;
using CircMap = std::unordered_map<Circ, std::vector<Circ>, CircHash>;

}  // namespace morvane
