// The per-object borrow flag: many readers or one writer. Only touched while
// the interpreter lock is held, so a plain counter suffices; a method that
// releases the lock keeps its borrow, and other threads see it.
#pragma once

#include "binding/py/errors.hpp"

namespace velmoran::py {

enum class Borrow { none, shared, exclusive };

class BorrowFlag {
public:
    bool try_shared() {
        if (count_ < 0) return false;
        ++count_;
        return true;
    }
    bool try_exclusive() {
        if (count_ != 0) return false;
        count_ = -1;
        return true;
    }
    void release_shared() { --count_; }
    void release_exclusive() { count_ = 0; }

private:
    int count_ = 0;  // > 0: readers; -1: one writer
};

// Holds a borrow for one call; raises RuntimeError when it cannot be taken.
class BorrowGuard {
public:
    BorrowGuard() = default;
    BorrowGuard(BorrowFlag& flag, Borrow kind) { acquire(flag, kind); }
    BorrowGuard(const BorrowGuard&) = delete;
    BorrowGuard& operator=(const BorrowGuard&) = delete;
    ~BorrowGuard() { release(); }

    void acquire(BorrowFlag& flag, Borrow kind) {
        if (kind == Borrow::shared && !flag.try_shared()) raise(PyExc_RuntimeError, "Already mutably borrowed");
        if (kind == Borrow::exclusive && !flag.try_exclusive()) raise(PyExc_RuntimeError, "Already borrowed");
        if (kind != Borrow::none) {
            flag_ = &flag;
            kind_ = kind;
        }
    }
    void release() {
        if (flag_ == nullptr) return;
        if (kind_ == Borrow::shared) flag_->release_shared();
        else flag_->release_exclusive();
        flag_ = nullptr;
    }

private:
    BorrowFlag* flag_ = nullptr;
    Borrow kind_ = Borrow::none;
};

}  // namespace velmoran::py
