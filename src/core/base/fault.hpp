// Internal faults: a broken precondition inside the core. They are thrown as
// InternalFault and surface in Python as the module's fault exception, never as
// an ordinary error result.
#pragma once

#include <cstddef>
#include <source_location>
#include <stdexcept>
#include <string>

namespace velmoran {

class InternalFault : public std::runtime_error {
public:
    InternalFault(std::string message, std::source_location where = std::source_location::current());

    const std::source_location& where() const { return where_; }
    // The backtrace captured when VELMORAN_BACKTRACE asked for one, else empty.
    const std::string& backtrace() const { return backtrace_; }
    // "internal fault at FILE:LINE: MESSAGE", followed by the backtrace if any.
    std::string fault_line() const;

private:
    std::source_location where_;
    std::string backtrace_;
};

[[noreturn]] void fault(std::string message, std::source_location where = std::source_location::current());

inline void check(bool condition, const char* message, std::source_location where = std::source_location::current()) {
    if (!condition) fault(message, where);
}

[[noreturn]] void index_fault(std::size_t index, std::size_t length,
                              std::source_location where = std::source_location::current());

// Bounds-checked element access for indices that come from data.
template <class Container>
decltype(auto) at(Container& c, std::size_t i, std::source_location where = std::source_location::current()) {
    if (i >= c.size()) index_fault(i, c.size(), where);
    return c[i];
}

}  // namespace velmoran
