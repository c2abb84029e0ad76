// The per-object borrow flag: many readers or one writer. Only touched while
// the interpreter lock is held, so a plain counter suffices; a method that
// releases the lock keeps its borrow, and other threads see it.
#pragma once

#include <pthread.h>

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
// The guards holding a borrow are listed with the thread that took each, so that
// a forked child, which has only the thread that forked, can give back the
// borrows of the others: they would otherwise hold their objects for good.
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
            owner_ = ::pthread_self();
            next_ = held_;
            if (held_ != nullptr) held_->previous_ = this;
            held_ = this;
        }
    }
    void release() {
        if (flag_ == nullptr) return;
        if (kind_ == Borrow::shared) flag_->release_shared();
        else flag_->release_exclusive();
        flag_ = nullptr;
        (previous_ != nullptr ? previous_->next_ : held_) = next_;
        if (next_ != nullptr) next_->previous_ = previous_;
        previous_ = next_ = nullptr;
    }

    // In a child forked with the interpreter lock held (os.fork): releases the borrows
    // taken by threads other than the calling one. Their guards stay in the child's
    // copy of those threads' stacks, which nothing runs any more.
    static void release_other_threads() {
        for (BorrowGuard* guard = held_; guard != nullptr;) {
            BorrowGuard* next = guard->next_;
            if (!::pthread_equal(guard->owner_, ::pthread_self())) guard->release();
            guard = next;
        }
    }

private:
    static inline BorrowGuard* held_ = nullptr;  // the guards holding a borrow, newest first

    BorrowFlag* flag_ = nullptr;
    Borrow kind_ = Borrow::none;
    pthread_t owner_{};
    BorrowGuard* previous_ = nullptr;
    BorrowGuard* next_ = nullptr;
};

// Has os.fork run BorrowGuard::release_other_threads in every child.
void release_borrows_in_forked_children();

}  // namespace velmoran::py
