#pragma once
// A persistent singly linked list whose tails are shared and whose nodes are
// freed explicitly, one at a time, by whoever holds them.
//
// The breadth-first search stores every circuit as a one-node extension of
// its parent, so a class map holds millions of circuits at one node each
// without copying prefixes. A list value is a bare pointer and copying it
// shares the nodes without any bookkeeping. Who frees a node is counted
// apart from that: its maker holds it, another owner (a class map re-keyed
// from the maker's map, say) may take a hold of its own with `share_head`,
// and `free_head` gives a hold up, freeing the node with the last one. A
// tail is not held by the nodes in front of it: whoever holds a node keeps
// its tail alive by other means (a class map holds every node its members'
// lists reach).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "utils/slab_pool.h"

namespace morvane {

template <class T>
struct AliasCons;

template <class T>
class AliasList {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    iterator() = default;
    reference operator*() const { return node_->head; }
    pointer operator->() const { return &node_->head; }
    iterator& operator++() {
      node_ = node_->tail.node_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(iterator a, iterator b) { return a.node_ == b.node_; }

   private:
    friend class AliasList;
    explicit iterator(const AliasCons<T>* node) : node_(node) {}
    const AliasCons<T>* node_ = nullptr;
  };

  // The empty list.
  AliasList() = default;

  // One new node holding `head` in front of `tail`; the tail is shared, not
  // copied. The caller holds the node.
  static AliasList cons(T head, AliasList tail) {
    return AliasList(new AliasCons<T>{std::move(head), 1, tail});
  }

  bool is_nil() const { return node_ == nullptr; }
  // The first node, or null for the empty list. Two lists share a node when
  // these pointers agree.
  const AliasCons<T>* node() const { return node_; }

  // Takes one more hold on the first node, for an owner that must keep it
  // alive however long its maker lives. Nothing for the empty list.
  void share_head() const {
    if (node_ != nullptr) node_->holds.fetch_add(1, std::memory_order_relaxed);
  }

  // Gives up one hold on the first node and frees it when that was the
  // last; the tail and every other node stay allocated. This list is empty
  // afterwards, and a copy of it must not be used unless its owner holds
  // the node.
  void free_head() {
    if (node_ != nullptr) {
      // A sole holder frees without a locked instruction: nobody else can
      // take a hold on a node that only this holder can reach.
      if (node_->holds.load(std::memory_order_acquire) == 1 ||
          node_->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete node_;
      }
    }
    node_ = nullptr;
  }

  // Newest element first.
  iterator begin() const { return iterator(node_); }
  iterator end() const { return iterator(); }

  // The elements in iteration order (newest first).
  std::vector<T> to_vec() const {
    std::vector<T> out;
    out.reserve(4);
    for (const T& x : *this) out.push_back(x);
    return out;
  }
  // The same, referring to the nodes' elements instead of copying them.
  std::vector<std::reference_wrapper<const T>> to_ref_vec() const {
    std::vector<std::reference_wrapper<const T>> out;
    out.reserve(4);
    for (const T& x : *this) out.push_back(std::cref(x));
    return out;
  }

 private:
  explicit AliasList(AliasCons<T>* node) : node_(node) {}
  AliasCons<T>* node_ = nullptr;
};

template <class T>
struct AliasCons {
  T head;
  // Owners that will give the node up with `free_head`; beside a small head
  // it fills what would be padding.
  std::atomic<std::uint32_t> holds;
  AliasList<T> tail;

#if !defined(__SANITIZE_ADDRESS__)
  // Nodes come by the million: from slabs, at their own size. The sanitizer
  // build leaves them to the general allocator, which checks the lifetime
  // of each.
  static void* operator new(std::size_t) { return SlabPool<sizeof(AliasCons), alignof(AliasCons)>::allocate(); }
  static void operator delete(void* p) noexcept { SlabPool<sizeof(AliasCons), alignof(AliasCons)>::deallocate(p); }
#endif
};

}  // namespace morvane
