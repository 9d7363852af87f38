// The ECC file: the postcard encoding of an `ECCs`, fields in declaration
// order, without header, version or checksum.
//
//   class count                      varint
//     member count                   varint   (per class)
//       instruction count            varint   (per member)
//         gate display name          string   (per instruction)
//         first, second qubit slot   2 bytes
//       permutation word             varint
//   qubit count                      varint   (64-bit, must fit 32 bits)
//
// Bytes after the qubit count are ignored.
//
// Files hold millions of classes, so both directions work in pieces on the
// worker pool (ecc_file.h). Writing encodes a round of chunks of classes in
// parallel and writes them in order. Reading takes the file a window at a
// time: one sequential scan finds where the whole classes of the window
// lie and checks their structure, then chunks of them are decoded in
// parallel straight into the three arrays of the store, the gate names
// looked up on the way.
//
// A damaged file fails as a plain sequential reader would: with the error
// it meets first. Only the lookup of a name can fail after the scan (an
// unknown name, or one that is not UTF-8), and a sequential reader looks a
// name up as soon as it has its bytes: so the first failing chunk of a
// window reports before anything the scan found after it, and a class
// whose structure is broken is walked again with its names looked up, to
// see whether one of them fails before the break.
#include "search/ecc_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "circ/gate.h"
#include "utils/interrupt.h"
#include "utils/panic.h"
#include "utils/pool.h"
#include "utils/postcard.h"

namespace morvane {

namespace {

// ---------------------------------------------------------------- writing

// The stored form of every gate known when a write starts (its display
// name as a postcard string), by handle: asking the gate table for a name
// takes its lock and builds the text, once per instruction otherwise.
class StoredNames {
 public:
  StoredNames() {
    const std::size_t n = INSTRUCTION_SET().size();
    ends_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      bytes_.str(Gate16(static_cast<std::uint16_t>(i)).display());
      ends_.push_back(bytes_.data().size());
    }
  }

  void put(Gate16 g, PostcardBuffer& out) const {
    if (g.id < ends_.size()) {
      const std::size_t begin = g.id == 0 ? 0 : ends_[g.id - 1];
      out.bytes(bytes_.data().subspan(begin, ends_[g.id] - begin));
    } else {
      // Registered since (display() is fatal for a handle no gate has).
      out.str(g.display());
    }
  }

 private:
  PostcardBuffer bytes_;
  std::vector<std::size_t> ends_;
};

// A class as `write_postcard` of its fields would write it.
void encode_class(ClassView ecc, const StoredNames& names, PostcardBuffer& out) {
  out.varint(ecc.size());
  for (MemberView member : ecc) {
    out.varint(member.instrs.size());
    for (Instr32 i : member.instrs) {
      names.put(i.gate, out);
      out.byte(i.qargs.slots[0]);
      out.byte(i.qargs.slots[1]);
    }
    out.varint(member.perm.raw);
  }
}

// ---------------------------------------------------------------- reading

// The gate of every display name known when a read starts, as
// `Gate16::from_serial_name` would find it (the lowest handle of that
// name): the table's own lookup takes its lock and compares every entry,
// and this one runs once per instruction. Short names, nearly all of them,
// are whole words in a small open table; longer ones go to a hash map.
class NameLookup {
 public:
  NameLookup() {
    const std::size_t n = INSTRUCTION_SET().size();
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    short_.resize(size);
    for (std::size_t i = 0; i < n; ++i) {
      const Gate16 g(static_cast<std::uint16_t>(i));
      std::string name = g.display();
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
      const Known known{g, is_valid_utf8(bytes)};
      if (bytes.size() <= kShort) {
        // The first gate of a name stays: the lowest handle.
        Slot& slot = short_[slot_of(short_key(bytes))];
        if (slot.key == 0) slot = Slot{short_key(bytes), known};
      } else {
        long_.try_emplace(std::move(name), known);
      }
    }
  }

  // The gate named by a name's bytes, after the UTF-8 check of the name.
  Gate16 find(std::span<const std::uint8_t> bytes) const {
    const Known* known = nullptr;
    if (bytes.size() <= kShort) {
      const Slot& slot = short_[slot_of(short_key(bytes))];
      if (slot.key != 0) known = &slot.known;
    } else if (auto it = long_.find(as_text(bytes)); it != long_.end()) {
      known = &it->second;
    }
    if (known != nullptr && known->utf8) return known->gate;
    check_utf8(bytes);
    // Registered since, or the fatal error of an unknown name.
    return Gate16::from_serial_name(as_text(bytes));
  }

 private:
  static constexpr std::size_t kShort = 7;
  struct Known {
    Gate16 gate;
    bool utf8 = false;
  };
  // key 0: empty.
  struct Slot {
    std::uint64_t key = 0;
    Known known;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  static std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  // A name of at most 7 bytes as one word: the bytes above the lowest
  // byte, which holds the length plus one, so that no key is 0.
  static std::uint64_t short_key(std::span<const std::uint8_t> bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data(), bytes.size());
    return word << 8 | (bytes.size() + 1);
  }
  // The slot holding `key`, or the empty slot where it would go.
  std::size_t slot_of(std::uint64_t key) const {
    const std::size_t mask = short_.size() - 1;
    for (std::size_t i = (key * 0x9E3779B97F4A7C15ULL) >> shift_;; i = (i + 1) & mask) {
      if (short_[i].key == key || short_[i].key == 0) return i;
    }
  }

  std::vector<Slot> short_;
  unsigned shift_ = 0;
  std::unordered_map<std::string, Known, Hash, std::equal_to<>> long_;
};

// Walks one class in file order. `sink` sees each gate name before the
// qubit bytes after it are read, as a sequential reader looks a name up as
// soon as it has it.
template <class In, class Sink>
void walk_class(In& in, Sink& sink) {
  const std::uint32_t nmembers = in.varint_u32();
  sink.start_class(nmembers);
  for (std::uint32_t k = 0; k < nmembers; ++k) {
    const std::uint32_t ninstrs = in.varint_u32();
    for (std::uint32_t j = 0; j < ninstrs; ++j) {
      const Gate16 gate = sink.gate(in.str_bytes());
      Instr32 instr;
      instr.gate = gate;
      instr.qargs.slots[0] = in.byte();
      instr.qargs.slots[1] = in.byte();
      sink.instr(instr);
    }
    sink.member(MemberSlot{Permut32{in.varint_u32()}, ninstrs});
  }
}

// The scan: counts, and names left for later.
struct CountSink {
  std::uint64_t members = 0;
  std::uint64_t instrs = 0;

  void start_class(std::uint32_t) {}
  Gate16 gate(std::span<const std::uint8_t>) { return Gate16(); }
  void instr(Instr32) { ++instrs; }
  void member(MemberSlot) { ++members; }
};

// Names looked up, and nothing kept: for a class that cannot be complete.
struct LookupSink {
  const NameLookup& names;

  void start_class(std::uint32_t) {}
  Gate16 gate(std::span<const std::uint8_t> name) const { return names.find(name); }
  void instr(Instr32) {}
  void member(MemberSlot) {}
};

// Decodes into places made for the classes that the scan found.
struct PlaceSink {
  const NameLookup& names;
  ClassSlot* cls;
  MemberSlot* member_at;
  Instr32* instr_at;
  std::uint32_t member_pos;
  std::uint64_t instr_pos;

  void start_class(std::uint32_t nmembers) { *cls++ = ClassSlot{instr_pos, member_pos, nmembers}; }
  Gate16 gate(std::span<const std::uint8_t> name) const { return names.find(name); }
  void instr(Instr32 i) {
    *instr_at++ = i;
    ++instr_pos;
  }
  void member(MemberSlot m) {
    *member_at++ = m;
    ++member_pos;
  }
};

// The store being read, three growing arrays.
struct Store {
  std::vector<ClassSlot> classes;
  std::vector<MemberSlot> members;
  std::vector<Instr32> instrs;
};

// Decodes by appending to the store, as elements actually decode: for a
// class too big for the window, taken in file order.
struct AppendSink {
  const NameLookup& names;
  Store& store;

  void start_class(std::uint32_t nmembers) {
    store.classes.push_back(ClassSlot{store.instrs.size(), member_position(store.members.size()), nmembers});
  }
  Gate16 gate(std::span<const std::uint8_t> name) const { return names.find(name); }
  void instr(Instr32 i) { store.instrs.push_back(i); }
  void member(MemberSlot m) {
    member_position(store.members.size() + 1);
    store.members.push_back(m);
  }
};

// The file's bytes a block at a time: the bytes of the buffer from `pos_`
// to `end_` are read and not yet taken.
class Window {
 public:
  Window(PostcardReader& r, std::size_t capacity)
      : r_(r), cap_(std::max<std::size_t>(capacity, 16)), buf_(new std::uint8_t[cap_]) {}

  std::span<const std::uint8_t> bytes() const { return {buf_.get() + pos_, end_ - pos_}; }
  // The untaken bytes, running into their end as an incomplete value while
  // the file goes on.
  PostcardSlice slice() const { return PostcardSlice(bytes(), !eof_); }
  void take(std::size_t n) {
    pos_ += n;
    taken_ += n;
  }
  // Bytes of the file taken so far.
  std::uint64_t taken() const { return taken_; }
  // Whether the window holds nothing but untaken bytes and has no room for
  // more: a value that does not fit will never fit.
  bool full() const { return pos_ == 0 && end_ == cap_; }

  // Moves the untaken bytes to the front and reads behind them; a full
  // window grows first.
  void refill() {
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    if (end_ == cap_) {
      std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[2 * cap_]);
      std::memcpy(bigger.get(), buf_.get(), end_);
      buf_ = std::move(bigger);
      cap_ *= 2;
      spare_.reset();
    }
    read_more();
  }

  // The next window, in the other buffer: the untaken bytes, then more of
  // the file. The bytes of this window stay as they are until the window
  // after the next, for the chunks found in them to be decoded meanwhile.
  void advance() {
    if (!spare_) spare_.reset(new std::uint8_t[cap_]);
    std::memcpy(spare_.get(), buf_.get() + pos_, end_ - pos_);
    std::swap(buf_, spare_);
    end_ -= pos_;
    pos_ = 0;
    read_more();
  }

  // One value decoded by f(PostcardSlice&), reading more of the file as
  // long as the bytes held end within it.
  template <class F>
  auto decode(const F& f) {
    for (;;) {
      PostcardSlice in = slice();
      try {
        auto v = f(in);
        take(in.position());
        return v;
      } catch (const PostcardSlice::Incomplete&) {
        refill();
      }
    }
  }

  // Reads values one by one, refilling as needed: for `walk_class` over a
  // class bigger than the window.
  std::uint32_t varint_u32() {
    return decode([](PostcardSlice& in) { return in.varint_u32(); });
  }
  std::uint8_t byte() {
    return decode([](PostcardSlice& in) { return in.byte(); });
  }
  // Valid until the next read.
  std::span<const std::uint8_t> str_bytes() {
    return decode([](PostcardSlice& in) { return in.str_bytes(); });
  }

 private:
  void read_more() {
    const std::size_t want = cap_ - end_;
    const std::size_t got = r_.read_block({buf_.get() + end_, want});
    end_ += got;
    if (got < want) eof_ = true;
  }

  PostcardReader& r_;
  std::size_t cap_;
  std::unique_ptr<std::uint8_t[]> buf_;
  // The buffer of the window before, kept for the one after.
  std::unique_ptr<std::uint8_t[]> spare_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t taken_ = 0;
  bool eof_ = false;
};

// Whole classes of a window for one task: their bytes in the window and
// what they hold.
struct Chunk {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t classes = 0;
  std::uint64_t members = 0;
  std::uint64_t instrs = 0;
};

// What the scan of a window found: chunks of whole classes from the start
// of the window, and how it stopped.
struct Scan {
  std::vector<Chunk> chunks;
  // Bytes of the whole classes.
  std::size_t taken = 0;
  // The class after them does not end within the window.
  bool incomplete = false;
  // The structural error of the class after them.
  std::exception_ptr broken;
};

Scan scan_window(const Window& window, std::uint32_t& remaining, std::size_t chunk_bytes) {
  Scan scan;
  PostcardSlice in = window.slice();
  Chunk chunk;
  try {
    while (remaining > 0) {
      CountSink counts;
      walk_class(in, counts);
      --remaining;
      scan.taken = in.position();
      ++chunk.classes;
      chunk.members += counts.members;
      chunk.instrs += counts.instrs;
      if (scan.taken - chunk.begin >= chunk_bytes) {
        chunk.end = scan.taken;
        scan.chunks.push_back(chunk);
        chunk = Chunk{scan.taken, scan.taken};
      }
    }
  } catch (const PostcardSlice::Incomplete&) {
    scan.incomplete = true;
  } catch (const PostcardError&) {
    scan.broken = std::current_exception();
  }
  if (chunk.classes > 0) {
    chunk.end = scan.taken;
    scan.chunks.push_back(chunk);
  }
  return scan;
}

// Room for `needed` elements, extrapolated from the share of the file read
// so far (`scale`: file size over bytes read) to the whole file: growing an
// array of hundreds of megabytes step by step copies it each time. Only a
// hint: without a file size, or without memory for the guess, the array
// grows as usual.
template <class T>
void make_room(std::vector<T>& v, std::uint64_t needed, double scale) {
  if (needed <= v.capacity() || !(scale > 1)) return;
  // A little over, so that a file that holds a bit more later on does not
  // cost another copy at its very end.
  const double guess = static_cast<double>(needed) * scale * 1.05;
  if (!(guess < static_cast<double>(v.max_size()))) return;
  try {
    v.reserve(static_cast<std::size_t>(guess));
  } catch (const std::bad_alloc&) {
  }
}

// Decodes the chunks of a scan in parallel into new places at the end of
// the store; a failing lookup ends the read with the failure of the first
// failing chunk. `scale`: the file size over the bytes up to the end of
// the chunks.
void decode_chunks(std::span<const std::uint8_t> bytes, const std::vector<Chunk>& chunks, const NameLookup& names,
                   double scale, Store& store) {
  struct Start {
    std::size_t cls;
    std::uint64_t member;
    std::uint64_t instr;
  };
  std::vector<Start> starts;
  starts.reserve(chunks.size());
  Start next{store.classes.size(), store.members.size(), store.instrs.size()};
  for (const Chunk& c : chunks) {
    starts.push_back(next);
    next.cls += c.classes;
    next.member += c.members;
    next.instr += c.instrs;
  }
  member_position(next.member);
  make_room(store.classes, next.cls, scale);
  make_room(store.members, next.member, scale);
  make_room(store.instrs, next.instr, scale);
  store.classes.resize(next.cls);
  store.members.resize(next.member);
  store.instrs.resize(next.instr);
  par_for_ordered(0, chunks.size(), [&](std::size_t k) {
    const Chunk& c = chunks[k];
    const Start& s = starts[k];
    // The scan found these classes whole: the walk cannot run out.
    PostcardSlice in(bytes.subspan(c.begin, c.end - c.begin), false);
    PlaceSink sink{names,
                   store.classes.data() + s.cls,
                   store.members.data() + s.member,
                   store.instrs.data() + s.instr,
                   static_cast<std::uint32_t>(s.member),
                   s.instr};
    for (std::size_t i = 0; i < c.classes; ++i) walk_class(in, sink);
  });
}

}  // namespace

void write_ecc_file(const ECCs& eccs, const std::string& path, const EccFilePieces& pieces) {
  const StoredNames names;
  const std::size_t per_chunk = std::max<std::size_t>(pieces.classes_per_chunk, 1);
  // Before the file is touched, an interrupt changes nothing.
  check_interrupt();
  write_postcard_file(path, [&](PostcardWriter& w) {
    w.varint(eccs.size());
    // An interrupt leaves a file cut short, which never reads as complete:
    // its last class or its qubit count is missing.
    par_make_in_order<PostcardBuffer>(
        (eccs.size() + per_chunk - 1) / per_chunk, pieces.chunks_per_round,
        [&](std::size_t k, PostcardBuffer& out) {
          out.clear();
          const std::size_t first = k * per_chunk;
          for (std::size_t i = first; i < std::min(eccs.size(), first + per_chunk); ++i) {
            encode_class(eccs[i], names, out);
          }
        },
        [&](const PostcardBuffer& chunk) { w.bytes(chunk.data()); });
    w.varint(eccs.nqubits());
  });
}

ECCs read_ecc_file(const std::string& path, const EccFilePieces& pieces) {
  return read_postcard_file(path, [&](PostcardReader& r) {
    const NameLookup names;
    Window window(r, pieces.window_bytes);
    const std::optional<std::uint64_t> file_size = r.file_size();
    Store store;
    // Counts come from the file and cannot be trusted: the store grows as
    // classes actually decode, so a file claiming billions of them ends at
    // its own end instead of reserving memory for them.
    std::uint32_t remaining = window.decode([](PostcardSlice& in) { return in.varint_u32(); });
    // The chunks of one window are decoded while the next is read and
    // scanned. Declared last: leaving, it waits for them first.
    PoolTask decoding;
    while (remaining > 0) {
      // Nothing is returned after an interrupt.
      check_interrupt();
      Scan scan = scan_window(window, remaining, pieces.chunk_bytes);
      const double scale =
          file_size ? static_cast<double>(*file_size) / static_cast<double>(window.taken() + scan.taken) : 0;
      // The window before comes first in the file, its failures too.
      decoding.wait();
      if (!scan.incomplete) {
        // Nothing left to read meanwhile.
        decode_chunks(window.bytes(), scan.chunks, names, scale, store);
      } else if (!scan.chunks.empty()) {
        decoding.start([&names, &store, scale, bytes = window.bytes(), chunks = std::move(scan.chunks)] {
          decode_chunks(bytes, chunks, names, scale, store);
        });
      }
      window.take(scan.taken);
      if (scan.broken) {
        decoding.wait();
        PostcardSlice in = window.slice();
        LookupSink lookup{names};
        walk_class(in, lookup);
        std::rethrow_exception(scan.broken);
      }
      if (!scan.incomplete) continue;
      if (scan.taken > 0 || !window.full()) {
        window.advance();
      } else {
        // A class bigger than the window: read in file order, growing the
        // store as it decodes.
        decoding.wait();
        AppendSink append{names, store};
        walk_class(window, append);
        --remaining;
      }
    }
    decoding.wait();
    const std::uint32_t nqubits = window.decode([](PostcardSlice& in) { return in.varint_u64_as_u32(); });
    return ECCs(nqubits, std::move(store.classes), std::move(store.members), std::move(store.instrs));
  });
}

void ECCs::dump_postcard(const std::string& path) const { write_ecc_file(*this, path, EccFilePieces{}); }

ECCs ECCs::from_postcard(const std::string& path) { return read_ecc_file(path, EccFilePieces{}); }

}  // namespace morvane
