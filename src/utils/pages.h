#pragma once
// Memory taken from the operating system in whole pages and given back to it
// when released.
//
// Large stores that live only for a phase (the surface gates of a search,
// say) are mapped apart from the heap: released, they leave the process
// smaller at once, where heap memory would stay behind as free space that
// the next phase, which allocates other sizes, does not reuse. The pages
// come zero-filled and cost nothing until they are first written.
#include <cstddef>
#include <cstdint>
#include <new>
#include <memory>
#include <type_traits>
#include <utility>

namespace morvane {

// `bytes` (a multiple of the page size) of zero-filled memory at an address
// that is a multiple of `alignment` (a power of two). Throws std::bad_alloc
// when the system has no room. With `populate` every page is made at once,
// for memory that will all be written soon: a page first read, then
// written, is made twice, and the second time stops every thread of the
// process to forget the first.
void* map_pages(std::size_t bytes, std::size_t alignment, bool populate = false);
// Gives back what `map_pages` mapped, with the same size.
void unmap_pages(void* p, std::size_t bytes) noexcept;

// One mapping, owned.
class PageBlock {
 public:
  PageBlock() = default;
  // `bytes` rounded up to whole pages.
  explicit PageBlock(std::size_t bytes, bool populate = false);
  PageBlock(PageBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  PageBlock& operator=(PageBlock&& other) noexcept {
    if (this != &other) {
      if (data_ != nullptr) unmap_pages(data_, bytes_);
      data_ = std::exchange(other.data_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;
  ~PageBlock() {
    if (data_ != nullptr) unmap_pages(data_, bytes_);
  }

  void* data() const { return data_; }
  std::size_t size() const { return bytes_; }

 private:
  void* data_ = nullptr;
  std::size_t bytes_ = 0;
};

// `n` zero-filled values of a plain type: on the heap while small, in
// mapped pages from kMappedBytes on, so that a large array released, or
// replaced by a larger one as a table grows, gives its memory back at once.
template <class T>
class ZeroedArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  static constexpr std::size_t kMappedBytes = std::size_t{1} << 16;

  ZeroedArray() = default;
  explicit ZeroedArray(std::size_t n) : size_(n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    if (n * sizeof(T) >= kMappedBytes) {
      // A table's slots are all read and written soon.
      pages_ = PageBlock(n * sizeof(T), true);
      data_ = static_cast<T*>(pages_.data());
    } else if (n != 0) {
      heap_ = std::make_unique<T[]>(n);
      data_ = heap_.get();
    }
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  ZeroedArray(ZeroedArray&& other) noexcept
      : heap_(std::move(other.heap_)),
        pages_(std::move(other.pages_)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  ZeroedArray& operator=(ZeroedArray&& other) noexcept {
    if (this != &other) {
      heap_ = std::move(other.heap_);
      pages_ = std::move(other.pages_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

 private:
  std::unique_ptr<T[]> heap_;
  PageBlock pages_;
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace morvane
