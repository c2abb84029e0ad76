// The bin codes of binned growth: one code per entry and column, column after
// column, in the narrowest unsigned type that holds every bin below max_bins and
// the missing mark max_bins itself (a byte for up to 255 bins).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/parallel.hpp"
#include "core/tree/split.hpp"

namespace velmoran {

class BinCodes {
public:
    // The codes of the values value_of(p, j) of entries p < rows and columns
    // j < cols: the whole-number bin of each value (tree_split::bin_of), or the
    // missing mark where that bin is at or above max_bins.
    template <class ValueOf>
    static BinCodes of_values(std::size_t rows, std::size_t cols, std::uint64_t max_bins, ValueOf&& value_of);
    // The codes of every row of X.
    static BinCodes build(MatrixView<double> X, std::uint64_t max_bins);
    // The codes of the listed rows of X (an entry per listed row, repeats included).
    static BinCodes build(MatrixView<double> X, std::span<const std::uint32_t> rows, std::uint64_t max_bins);

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    std::uint64_t max_bins() const { return max_bins_; }
    // The code of the entries whose bin lies at or above max_bins.
    std::uint64_t missing_code() const { return max_bins_; }
    // Every value is itself its bin (a whole number below max_bins), so a split
    // can be decided on the codes instead of the values.
    bool codes_are_values() const { return codes_are_values_; }

    // Calls f with one `const Code*` per column, Code being the type of the codes.
    template <class F>
    decltype(auto) visit(F&& f) const {
        if (width_ == 1) return f(columns(narrow_));
        if (width_ == 2) return f(columns(medium_));
        return f(columns(wide_));
    }

private:
    template <class Code>
    std::vector<const Code*> columns(const std::vector<Code>& codes) const {
        std::vector<const Code*> out(cols_);
        for (std::size_t j = 0; j < cols_; ++j) out[j] = codes.data() + j * rows_;
        return out;
    }
    template <class Code, class CodeOf>
    void fill(CodeOf& code_of, std::vector<Code>& codes);
    static BinCodes shaped(std::size_t rows, std::size_t cols, std::uint64_t max_bins);

    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::uint64_t max_bins_ = 0;
    unsigned width_ = 1;  // bytes per code
    std::vector<std::uint8_t> narrow_;
    std::vector<std::uint16_t> medium_;
    std::vector<std::uint32_t> wide_;
    bool codes_are_values_ = false;
};

template <class ValueOf>
BinCodes BinCodes::of_values(std::size_t rows, std::size_t cols, std::uint64_t max_bins, ValueOf&& value_of) {
    BinCodes out = shaped(rows, cols, max_bins);
    std::atomic<bool> values{true};
    auto code_of = [&](std::size_t p, std::size_t j) {
        const double x = value_of(p, j);
        const std::uint64_t b = tree_split::bin_of(x);
        if (b < max_bins && static_cast<double>(b) == x) return b;
        values.store(false, std::memory_order_relaxed);
        return std::min(b, max_bins);
    };
    if (out.width_ == 1) out.fill(code_of, out.narrow_);
    else if (out.width_ == 2) out.fill(code_of, out.medium_);
    else out.fill(code_of, out.wide_);
    out.codes_are_values_ = values.load();
    return out;
}

// Row blocks on the worker pool: each block reads its rows once and writes its
// own part of every column.
template <class Code, class CodeOf>
void BinCodes::fill(CodeOf& code_of, std::vector<Code>& codes) {
    codes.resize(rows_ * cols_);
    constexpr std::size_t block = 4096;
    parallel_for_each(0, (rows_ + block - 1) / block, [&](std::size_t b) {
        const std::size_t lo = b * block, hi = std::min(rows_, lo + block);
        for (std::size_t r = lo; r < hi; ++r)
            for (std::size_t j = 0; j < cols_; ++j) codes[j * rows_ + r] = static_cast<Code>(code_of(r, j));
    });
}

}  // namespace velmoran
