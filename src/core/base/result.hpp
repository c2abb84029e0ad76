// Results of core operations: a value or an error, never an exception.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace velmoran {

// How the binding reports an error: a model's own message (ValueError), a failure
// of the state encoding (RuntimeError, ValueError for the root classes) or a
// failure of the operating system on a file (the OSError subclass of its errno,
// with errno and the file name).
enum class ErrorKind { message, encoding, os };

struct Error {
    ErrorKind kind = ErrorKind::message;
    std::string text;
    int os_errno = 0;  // only for ErrorKind::os
    std::string path;  // only for ErrorKind::os: the file the failure concerns
    // What the caller's own code raised in a callback, opaque here: the binding
    // that caught it raises it again (as itself, or as the cause of this error).
    std::shared_ptr<void> raised;

    static Error message(std::string text) { return {ErrorKind::message, std::move(text), 0, {}, {}}; }
    static Error encoding(std::string text) { return {ErrorKind::encoding, std::move(text), 0, {}, {}}; }
    static Error os(std::string text, int code, std::string path = {}) {
        return {ErrorKind::os, std::move(text), code, std::move(path), {}};
    }
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const T& value() const& { return std::get<0>(state_); }
    T& operator*() & { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(state_); }
    Error&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Error> state_;
};

// A result without a value: success or an error. Success is a null pointer, so
// the many small steps that return one (each field a record decodes) cost no
// more than a flag, and destroying a success is a test of that pointer.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(new Error(std::move(error))) {}
    Result(const Result& other) : error_(other.error_ ? new Error(*other.error_) : nullptr) {}
    Result(Result&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
    Result& operator=(const Result& other) {
        if (this != &other) *this = Result(other);
        return *this;
    }
    Result& operator=(Result&& other) noexcept {
        std::swap(error_, other.error_);
        return *this;
    }
    ~Result() {
        if (error_) [[unlikely]]
            destroy(error_);
    }

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return *error_; }
    Error&& error() && { return std::move(*error_); }

private:
    [[gnu::cold, gnu::noinline]] static void destroy(Error* error) { delete error; }

    Error* error_ = nullptr;
};

using Status = Result<void>;

inline Error fail(std::string text) { return Error::message(std::move(text)); }

}  // namespace velmoran

// Propagates the error of an expression yielding a Result; evaluates to nothing.
#define VM_TRY(expr)                                                                                        \
    do {                                                                                                    \
        if (auto&& vm_try_result_ = (expr); !vm_try_result_.ok()) return std::move(vm_try_result_).error(); \
    } while (0)
