#pragma once
// Export of classes in the ECC JSON format of the Quartz circuit optimizer.
//
// The format knows plain gate lists only, so permutations become swap gates;
// since the members of a class carry different permutations, a class is
// exported once per distinct permutation ("frame"), re-based each time so
// that the permutation of the member that opens the frame becomes the
// identity.
#include <vector>

#include <nlohmann/json.hpp>

#include "circ/instr.h"
#include "search/ecc.h"

namespace morvane {

// The frames of one class, in the order in which their permutations first
// occur among the members; each frame holds every member, materialised.
std::vector<std::vector<std::vector<Instr32>>> generate_ecc_with_swap(const ECC& ecc);

// One frame as an array of circuits, each [[qubits, gates], [[name,
// [Q.., ...], [Q.., ...]], ...]] where qubits is 1 + the largest qubit used.
nlohmann::json ecc_to_json(const std::vector<std::vector<Instr32>>& circuits);

// [[[0], [0]], {"{class index:x}_{frame}": frame, ...}] over the classes of
// two or more members; the keys sort by their bytes.
nlohmann::json quartz_document(const ECCs& eccs);

}  // namespace morvane
