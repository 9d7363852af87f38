/*
 * Stores a gate as its display name and an instruction as that name followed by both raw slot
 * bytes; readers take the fields in the order they were written.
 */
#include "circ/instr_postcard.h"

namespace morvane {

void write_postcard(PostcardWriter& w, Gate16 g) { w.str(g.display()); }

Gate16 read_postcard_gate16(PostcardReader& r) { return Gate16::from_serial_name(r.str()); }

void write_postcard(PostcardWriter& w, Instr32 i) {
  write_postcard(w, i.gate);
  w.byte(i.qargs.slots[0]);
  w.byte(i.qargs.slots[1]);
}

Instr32 read_postcard_instr32(PostcardReader& r) {
  Instr32 i;
  i.gate = read_postcard_gate16(r);
  i.qargs.slots[0] = r.byte();
  i.qargs.slots[1] = r.byte();
  return i;
}

}  // namespace morvane
