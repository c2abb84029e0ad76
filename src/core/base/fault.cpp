/*
 * Builds the internal-fault exception, which records its source location and, when the
 * VELMORAN_BACKTRACE environment variable asks, a backtrace taken as it is constructed. fault and
 * index_fault throw it, and fault_line renders it.
 */
#include "core/base/fault.hpp"

#include <execinfo.h>

#include <cstdlib>
#include <cstring>

#include "core/base/format.hpp"

namespace velmoran {
namespace {

bool backtrace_wanted() {
    const char* setting = std::getenv("VELMORAN_BACKTRACE");
    // Any value other than unset, empty or "0" turns it on, so "1" and "full" both do.
    return setting != nullptr && setting[0] != '\0' && std::strcmp(setting, "0") != 0;
}

std::string capture_backtrace() {
    void* frames[64];
    int depth = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, depth);
    // When no symbols come back, the backtrace is empty rather than a header alone.
    // backtrace_symbols returns one allocation, which is released with free.
    if (symbols == nullptr) return {};
    std::string text = "stack backtrace:\n";
    for (int i = 0; i < depth; ++i) {
        text += "  ";
        text += symbols[i];
        text += '\n';
    }
    std::free(symbols);
    return text;
}

}  // namespace

InternalFault::InternalFault(std::string message, std::source_location where)
    : std::runtime_error(std::move(message)), where_(where) {
    if (backtrace_wanted()) backtrace_ = capture_backtrace();
}

std::string InternalFault::fault_line() const {
    std::string line = format("internal fault at {}:{}: {}\n", where_.file_name(),
                              static_cast<std::uint64_t>(where_.line()), std::string(what()));
    line += backtrace_;
    return line;
}

void fault(std::string message, std::source_location where) { throw InternalFault(std::move(message), where); }

void index_fault(std::size_t index, std::size_t length, std::source_location where) {
    throw InternalFault(format("index out of bounds: the len is {} but the index is {}",
                               static_cast<std::uint64_t>(length), static_cast<std::uint64_t>(index)),
                        where);
}

}  // namespace velmoran
