/*
 * Renders a filed triple: the list is kept newest first, so the canonical form and the stored
 * circuit both reverse it into program order before anything is printed.
 */
#include "search/circ_triple.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "utils/fmt_join.h"

namespace morvane {

ECCMember CircTriple::simplify() const {
  const Permut32 front_perm_inv = front_perm.inv();
  std::vector<Instr32> instrs;
  for (const Instr32& instr : circ) instrs.push_back(instr.apply_permutation(front_perm_inv));
  std::reverse(instrs.begin(), instrs.end());
  return {std::move(instrs), back_perm * front_perm};
}

std::string CircTriple::to_string() const {
  // The plain text shows only the canonical form; the two stored relabellings appear only in
  // debug_string below.
  const auto [instrs, perm] = simplify();
  return fmt::format("{} {}", fjoin(instrs, " "), perm);
}

std::vector<Instr32> CircTriple::stored_circuit() const {
  std::vector<Instr32> instrs = circ.to_vec();
  std::reverse(instrs.begin(), instrs.end());
  return instrs;
}

std::string CircTriple::debug_string() const {
  return fmt::format("{} {} {}", front_perm, fjoin(stored_circuit(), " "), back_perm);
}

}  // namespace morvane
