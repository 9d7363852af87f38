#pragma once
// Shared and exclusive use of a Python object's value across a call. No call
// releases the interpreter lock, yet a long call can still be entered again
// on the same thread: its interrupt checks run Python signal handlers, and
// argument conversion runs `__index__` and the like. A call that changes the
// value holds it exclusively; one that reads it shares it; a call that
// conflicts with one in progress fails (std::runtime_error, Python's
// RuntimeError) instead of seeing or changing a value in the middle of an
// operation.
#include <stdexcept>

namespace morvane::binding {

class BorrowFlag {
 public:
  class Shared {
   public:
    explicit Shared(BorrowFlag& f) : flag_(f) {
      if (flag_.state_ < 0) throw std::runtime_error("Already mutably borrowed");
      ++flag_.state_;
    }
    ~Shared() { --flag_.state_; }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    BorrowFlag& flag_;
  };

  class Exclusive {
   public:
    explicit Exclusive(BorrowFlag& f) : flag_(f) {
      if (flag_.state_ != 0) throw std::runtime_error("Already borrowed");
      flag_.state_ = -1;
    }
    ~Exclusive() { flag_.state_ = 0; }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    BorrowFlag& flag_;
  };

 private:
  // The number of shared holders, or -1 while held exclusively.
  int state_ = 0;
};

}  // namespace morvane::binding
