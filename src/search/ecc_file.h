#pragma once
// Reading and writing ECC files (`ECCs::from_postcard`, `ECCs::dump_postcard`)
// in pieces: the classes are encoded and decoded in chunks on the worker
// pool, while the file itself is written and scanned in sequence, so that
// the bytes, the result and the error a damaged file ends in are those of
// a plain sequential pass, whatever the thread count.
#include <cstddef>
#include <string>

#include "search/ecc.h"

namespace morvane {

// How the work is cut up. The defaults suit millions of classes; the tests
// make every piece tiny, so that classes and values straddle every
// boundary.
struct EccFilePieces {
  // Writing: classes encoded by one task, and tasks per round. A round is
  // encoded in parallel, then written; the interrupt check comes between
  // rounds.
  std::size_t classes_per_chunk = 4096;
  std::size_t chunks_per_round = 64;
  // Reading: bytes of the file held at a time, and the bytes of whole
  // classes that one task decodes. The interrupt check comes between
  // windows.
  std::size_t window_bytes = std::size_t{16} << 20;
  std::size_t chunk_bytes = std::size_t{64} << 10;
};

void write_ecc_file(const ECCs& eccs, const std::string& path, const EccFilePieces& pieces);
ECCs read_ecc_file(const std::string& path, const EccFilePieces& pieces);

}  // namespace morvane
