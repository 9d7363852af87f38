#pragma once
// A persistent singly linked list whose tails are shared and whose nodes are
// freed explicitly, one at a time, by whoever made them.
//
// The breadth-first search stores every circuit as a one-node extension of
// its parent, so a class map holds millions of circuits at one node each
// without copying prefixes. Nodes are not reference-counted: a list value is
// a bare pointer, copying it shares the nodes, and the owner that made a node
// decides when to free it with `free_head`.
#include <cstddef>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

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
  // copied.
  static AliasList cons(T head, AliasList tail) {
    return AliasList(new AliasCons<T>{std::move(head), tail});
  }

  bool is_nil() const { return node_ == nullptr; }
  // The first node, or null for the empty list. Two lists share a node when
  // these pointers agree.
  const AliasCons<T>* node() const { return node_; }

  // Frees the first node only; the tail and every other node stay allocated.
  // This list (and every copy of it) must not be used afterwards.
  void free_head() {
    delete node_;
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
  AliasList<T> tail;
};

}  // namespace morvane
