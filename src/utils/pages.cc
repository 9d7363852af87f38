/*
 * Allocates page-rounded memory directly from anonymous private mappings and throws std::bad_alloc
 * when mapping fails. Alignments above a page are reached by mapping extra room and unmapping the
 * unaligned head and the unused tail.
 */
#include "utils/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace morvane {

namespace {

std::size_t page_size() {
  // Queried once and cached in a function-local static.
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void* map_anonymous(std::size_t bytes, bool populate) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0),
                   -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

}  // namespace

void* map_pages(std::size_t bytes, std::size_t alignment, bool populate) {
  // mmap already returns page-aligned addresses, so alignments up to a page need no extra work.
  if (alignment <= page_size()) return map_anonymous(bytes, populate);
  // Mapped with room to spare, then trimmed to the aligned part.
  if (bytes > SIZE_MAX - alignment) throw std::bad_alloc();
  // Populated only once trimmed.
  char* raw = static_cast<char*>(map_anonymous(bytes + alignment, false));
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(raw);
  // Example: with alignment 0x10000 and raw at an offset of 0x7000 within its alignment unit,
  // aligned is raw plus 0x9000. When raw is already aligned, the outer modulo makes the offset 0.
  char* aligned = raw + ((alignment - at % alignment) % alignment);
  const std::size_t head = static_cast<std::size_t>(aligned - raw);
  if (head != 0) ::munmap(raw, head);
  // Head plus tail is exactly the alignment of extra room mapped, so only the bytes starting at
  // aligned stay mapped.
  const std::size_t tail = alignment - head;
  if (tail != 0) ::munmap(aligned + bytes, tail);
  if (populate) ::madvise(aligned, bytes, MADV_POPULATE_WRITE);
  return aligned;
}

void unmap_pages(void* p, std::size_t bytes) noexcept { ::munmap(p, bytes); }

PageBlock::PageBlock(std::size_t bytes, bool populate) {
  const std::size_t page = page_size();
  if (bytes > SIZE_MAX - page) throw std::bad_alloc();
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192, and 0 stays 0, so nothing
  // is mapped. The check above keeps the sum from overflowing.
  bytes_ = (bytes + page - 1) / page * page;
  if (bytes_ == 0) return;
  data_ = map_pages(bytes_, page, populate);
}

}  // namespace morvane
