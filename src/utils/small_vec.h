#pragma once
// A vector that keeps its first N elements inline and moves to the heap only
// when it grows past them.
//
// The search makes one of these for every circuit it evaluates (the tied
// permutation pairs, almost always one) and keeps one per class of its map
// (the members, nearly always one), so the common case must cost no
// allocation and little room. Elements are plain
// values (trivially copyable), which lets growth and copies be byte copies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "utils/panic.h"

namespace morvane {

template <class T, std::size_t N>
class SmallVec {
  static_assert(std::is_trivially_copyable_v<T>, "elements are copied as bytes");
  static_assert(N >= 1, "at least one element inline");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  SmallVec() = default;
  SmallVec(std::initializer_list<T> items) {
    for (const T& x : items) push_back(x);
  }
  explicit SmallVec(std::span<const T> items) { assign(items.data(), checked_size(items.size())); }
  SmallVec(const SmallVec& other) { assign(other.data(), other.size_); }
  SmallVec(SmallVec&& other) noexcept { steal(other); }
  SmallVec& operator=(const SmallVec& other) {
    if (this != &other) {
      size_ = 0;
      assign(other.data(), other.size_);
    }
    return *this;
  }
  SmallVec& operator=(SmallVec&& other) noexcept {
    if (this != &other) {
      release();
      steal(other);
    }
    return *this;
  }
  ~SmallVec() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Whether the elements live inline (no heap block is held).
  bool is_inline() const { return cap_ == N; }

  T* data() { return is_inline() ? inline_data() : storage_.heap; }
  const T* data() const { return is_inline() ? inline_data() : storage_.heap; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  std::span<const T> span() const { return {data(), size_}; }

  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  const T& front() const { return data()[0]; }
  const T& back() const { return data()[size_ - 1]; }

  // By value: x may be an element of this vector, which growing frees.
  void push_back(T x) {
    if (size_ == cap_) grow();
    std::construct_at(data() + size_, x);
    ++size_;
  }
  void pop_back() {
    check(size_ != 0, "pop from an empty vector");
    --size_;
  }
  // Removes element i, moving the later ones down; i must be below size().
  void erase(std::size_t i) {
    check(i < size_, "removal index out of bounds");
    std::memmove(static_cast<void*>(data() + i), data() + i + 1, (size_ - i - 1) * sizeof(T));
    --size_;
  }
  // Puts x before element i (at the end when i is size()).
  void insert(std::size_t i, T x) {
    check(i <= size_, "insertion index out of bounds");
    if (size_ == cap_) grow();
    std::memmove(static_cast<void*>(data() + i + 1), data() + i, (size_ - i) * sizeof(T));
    std::construct_at(data() + i, x);
    ++size_;
  }
  void reserve(std::size_t n) { reserve_exact(checked_size(n)); }
  // Keeps the heap block, if any, for reuse.
  void clear() { size_ = 0; }

  bool contains(const T& x) const { return std::find(begin(), end(), x) != end(); }

  friend bool operator==(const SmallVec& a, const SmallVec& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  T* inline_data() { return std::launder(reinterpret_cast<T*>(storage_.bytes)); }
  const T* inline_data() const { return std::launder(reinterpret_cast<const T*>(storage_.bytes)); }

  void assign(const T* items, std::uint32_t n) {
    reserve_exact(n);
    if (n != 0) std::memcpy(static_cast<void*>(data()), items, n * sizeof(T));
    size_ = n;
  }

  static std::uint32_t checked_size(std::size_t n) {
    check(n <= UINT32_MAX, "capacity overflow");
    return static_cast<std::uint32_t>(n);
  }

  void reserve_exact(std::uint32_t n) {
    if (n <= cap_) return;
    T* block = allocate(n);
    if (size_ != 0) std::memcpy(static_cast<void*>(block), data(), size_ * sizeof(T));
    release();
    storage_.heap = block;
    cap_ = n;
  }

  void grow() {
    check(cap_ <= UINT32_MAX / 2, "capacity overflow");
    reserve_exact(cap_ * 2);
  }

  static T* allocate(std::uint32_t n) {
    return static_cast<T*>(::operator new(std::size_t{n} * sizeof(T), std::align_val_t{alignof(T)}));
  }

  void release() {
    if (!is_inline()) ::operator delete(storage_.heap, std::align_val_t{alignof(T)});
    cap_ = N;
  }

  // Takes over `other`'s elements and leaves it empty and inline.
  void steal(SmallVec& other) {
    if (other.is_inline()) {
      if (other.size_ != 0) std::memcpy(storage_.bytes, other.storage_.bytes, other.size_ * sizeof(T));
    } else {
      storage_.heap = other.storage_.heap;
    }
    size_ = std::exchange(other.size_, 0);
    cap_ = std::exchange(other.cap_, static_cast<std::uint32_t>(N));
  }

  union Storage {
    T* heap;
    alignas(T) unsigned char bytes[sizeof(T) * N];
  };
  Storage storage_;
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = N;
};

}  // namespace morvane
