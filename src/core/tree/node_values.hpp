// The values of a tree node: a regressor's mean target, a classifier's class
// proportions. A tree can have millions of nodes, most with one value (a
// regressor) or two (a binary classifier): up to two are held in place, longer
// lists go to the heap. Encoded as a
// sequence of float64, like a vector.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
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
    NodeValues(NodeValues&& other) noexcept { take(other); }
    NodeValues& operator=(const NodeValues& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    NodeValues& operator=(NodeValues&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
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
        assign_unread(static_cast<std::size_t>(std::distance(first, last)));
        std::copy(first, last, data());
    }

    // Makes room for `count` values, left for the caller to write.
    void assign_unread(std::size_t count) {
        release();
        if (count > kInPlace) many_ = new double[count];
        size_ = count;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    double* data() { return size_ > kInPlace ? many_ : in_place_; }
    const double* data() const { return size_ > kInPlace ? many_ : in_place_; }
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
        if (size_ > kInPlace) delete[] many_;
        size_ = 0;
    }

    // The values, or the heap pointer, of `other` become this object's.
    void take(NodeValues& other) {
        std::memcpy(static_cast<void*>(this), &other, sizeof *this);
        other.size_ = 0;
    }

    static constexpr std::size_t kInPlace = 2;
    union {
        double in_place_[kInPlace] = {0.0, 0.0};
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
        std::uint64_t count = 0;
        VM_TRY(encoding::read(source, count));
        // A node holds a handful of values: read them in place. A count beyond that
        // goes through the sequence reader, which never trusts it for one allocation.
        if (count <= kReserveCapBytes / sizeof(double) && source.may_hold(count * sizeof(double))) {
            values.assign_unread(static_cast<std::size_t>(count));
            return source.get(values.data(), count * sizeof(double));
        }
        std::vector<double> read_values;
        VM_TRY(detail::read_elements(source, count, read_values));
        values.assign(read_values.begin(), read_values.end());
        return {};
    }
    static bool skip(ByteSource& source) { return Codec<std::vector<double>>::skip(source); }
};

}  // namespace encoding

}  // namespace velmoran
