/*
 * Prints a proof as numbered lines, each naming the two entries a derived identity follows from,
 * or ASSUME for an axiom.
 */
#include "identity/proof.h"

#include <fmt/format.h>

namespace morvane {

std::string Proof::to_string() const {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ProofEntry& e = entries[i];
    if (e.from) {
      out += fmt::format("{}: {} <- {}, {}\n", i, e.identity, e.from->first, e.from->second);
    } else {
      out += fmt::format("{}: {} <- ASSUME\n", i, e.identity);
    }
  }
  return out;
}

}  // namespace morvane
