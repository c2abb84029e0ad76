// What the preprocessing classes share: the scalers' transform copies and state
// checks, and the label order of the encoders.
#pragma once

#include <algorithm>
#include <compare>
#include <initializer_list>
#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/float_order.hpp"
#include "core/base/parallel.hpp"
#include "core/base/result.hpp"

namespace velmoran::preprocessing {

// A copy of X in the memory order a transform returns: column-major when X is
// stored column-major, row-major otherwise.
Array2<double> copy_for_transform(MatrixView<double> X);

// Applies `op(value, column)` to every element of a transform's copy, in parallel over rows.
template <class Op>
void for_each_element(Array2<double>& out, Op op) {
    std::size_t rows = out.shape[0], cols = out.shape[1];
    bool fortran = out.order == MemoryOrder::fortran;
    double* data = out.data.data();
    parallel_for(0, rows, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t j = 0; j < cols; ++j) {
                double& x = fortran ? data[j * rows + i] : data[i * cols + j];
                x = op(x, j);
            }
    });
}

struct NamedArray {
    const char* name;
    const Array1<double>& values;
};

// A restored state is taken as it comes; before a transform reads per-column
// arrays, refuse any that is not as long as the fitted width rather than read
// past its end.
Status check_state_lengths(const char* model, std::size_t width, std::initializer_list<NamedArray> arrays);

// Integers numerically, strings by their bytes (unsigned, a proper prefix
// first), floats by totalOrder, so floats are equal only when their bits are.
template <class T>
std::strong_ordering label_order(const T& a, const T& b) {
    return a <=> b;
}
inline std::strong_ordering label_order(double a, double b) { return total_order_key(a) <=> total_order_key(b); }

// Sorts ascending and drops repeats, keeping the first of each run.
template <class T>
std::vector<T> sorted_unique(std::vector<T> values) {
    std::sort(values.begin(), values.end(), [](const T& a, const T& b) { return label_order(a, b) < 0; });
    auto last =
        std::unique(values.begin(), values.end(), [](const T& a, const T& b) { return label_order(a, b) == 0; });
    values.erase(last, values.end());
    return values;
}

template <class T>
std::vector<T> copy_of(VectorView<T> view) {
    std::vector<T> out(view.size);
    for (std::size_t i = 0; i < view.size; ++i) out[i] = view[i];
    return out;
}

// The position of `value` in sorted `classes`. The halving steps are fixed so
// that a restored, unsorted list gives the same answers on every build.
template <class T>
std::optional<std::size_t> find_label(const std::vector<T>& classes, const T& value) {
    if (classes.empty()) return std::nullopt;
    std::size_t base = 0, size = classes.size();
    while (size > 1) {
        std::size_t half = size / 2;
        std::size_t mid = base + half;
        if (label_order(classes[mid], value) <= 0) base = mid;
        size -= half;
    }
    if (label_order(classes[base], value) == 0) return base;
    return std::nullopt;
}

}  // namespace velmoran::preprocessing
