#pragma once
// Postcard forms of gates and compact instructions, for the ECC and prover
// files. A gate is stored by display name, never by handle, so that a file
// can be read in another process whose table knows the same names.
#include "circ/gate.h"
#include "circ/instr.h"
#include "utils/postcard.h"

namespace morvane {

// The display name as a string.
void write_postcard(PostcardWriter& w, Gate16 g);
// Looks the name up in the gate table: a name that no registered gate has
// is the fatal "Failed to deserialize Gate16 from {name}".
Gate16 read_postcard_gate16(PostcardReader& r);

// The gate, then slot 0 and slot 1 as raw bytes (255 for an empty slot).
void write_postcard(PostcardWriter& w, Instr32 i);
// The slot bytes are taken as stored: neither the gate's arity nor the
// range of the qubits is checked, so users of a loaded instruction must
// check qubits before they index anything with them.
Instr32 read_postcard_instr32(PostcardReader& r);

}  // namespace morvane
