// The values of a tree node: a regressor's mean target, a classifier's class
// proportions. A regression tree can have millions of nodes of one value each,
// so a single value is held in place; longer lists go to the heap. Encoded as a
// sequence of float64, like a vector.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "core/base/encoding.hpp"

namespace velmoran {

class NodeValues {
public:
    NodeValues() = default;
    NodeValues(std::initializer_list<double> values) { assign(values.begin(), values.end()); }
    NodeValues(const NodeValues& other) { assign(other.begin(), other.end()); }
    NodeValues(NodeValues&& other) noexcept : one_(other.one_), size_(other.size_) { other.size_ = 0; }
    NodeValues& operator=(const NodeValues& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    NodeValues& operator=(NodeValues&& other) noexcept {
        if (this != &other) {
            release();
            one_ = other.one_;
            size_ = other.size_;
            other.size_ = 0;
        }
        return *this;
    }
    NodeValues& operator=(std::initializer_list<double> values) {
        assign(values.begin(), values.end());
        return *this;
    }
    ~NodeValues() { release(); }

    // Takes [first, last), which must not lie inside this object.
    template <class It>
    void assign(It first, It last) {
        const auto count = static_cast<std::size_t>(std::distance(first, last));
        release();
        if (count > 1) many_ = new double[count];
        size_ = count;
        std::copy(first, last, data());
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    double* data() { return size_ > 1 ? many_ : &one_; }
    const double* data() const { return size_ > 1 ? many_ : &one_; }
    double& operator[](std::size_t i) { return data()[i]; }
    const double& operator[](std::size_t i) const { return data()[i]; }
    double* begin() { return data(); }
    double* end() { return data() + size_; }
    const double* begin() const { return data(); }
    const double* end() const { return data() + size_; }

    friend bool operator==(const NodeValues& a, const NodeValues& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    void release() {
        if (size_ > 1) delete[] many_;
        size_ = 0;
    }

    union {
        double one_ = 0.0;
        double* many_;
    };
    std::size_t size_ = 0;
};

namespace encoding {

template <>
struct Codec<NodeValues> {
    template <class Sink>
    static void write(Sink& sink, const NodeValues& values) {
        encoding::write(sink, static_cast<std::uint64_t>(values.size()));
        sink.put(values.data(), values.size() * sizeof(double));
    }
    template <class Source>
    static Status read(Source& source, NodeValues& values) {
        std::vector<double> read_values;
        VM_TRY(encoding::read(source, read_values));
        values.assign(read_values.begin(), read_values.end());
        return {};
    }
};

}  // namespace encoding

}  // namespace velmoran
