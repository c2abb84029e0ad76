#include "core/neighbors/vector_store.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/float_order.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/base/vector_lanes.hpp"
#include "core/neighbors/neighbor_list.hpp"

namespace velmoran {
namespace {

constexpr std::size_t lanes = SplitBlocks::lanes;
constexpr double infinity = std::numeric_limits<double>::infinity();
// Blocks of stored vectors given to the pool at a time; a task scans its blocks
// in index order and keeps only its m nearest.
constexpr std::size_t chunk_blocks = 512;
// Relative room for rounding in the lower bounds, far above what d rounded
// additions can lose for any d below 2^30.
constexpr double rounding_room = 1.0 + 0x1p-20;
// Absolute room for sums that underflow.
constexpr double underflow_room = 0x1p-1000;

static_assert(lanes % 8 == 0);

// W lanes of bits, and of the halves and quarters of those bits that the blocks
// store. (Typedefs: GCC drops a vector size that depends on W from a `using`.)
template <std::size_t W>
struct Stored {
    typedef std::uint64_t Bits __attribute__((vector_size(W * 8)));
    typedef std::uint32_t Halves __attribute__((vector_size(W * 4)));
    typedef std::uint16_t Shorts __attribute__((vector_size(W * 2)));
};

// wide = a[0], b[0], a[1], b[1], ...: the lanes of a and b side by side, in a
// vector of twice the size.
template <class Wide, class Narrow, std::size_t... i>
VELMORAN_KERNEL_BODY void interleave(const Narrow& a, const Narrow& b, Wide& wide, std::index_sequence<i...>) {
    constexpr std::size_t n = sizeof...(i) / 2;
    wide = (Wide)__builtin_shufflevector(a, b, (i % 2 ? n + i / 2 : i / 2)...);
}

// The bits of W stored values from their top 16 bits at `top` and, with `whole`,
// their middle 16 and low 32 bits (else zeros). Two interleaves build them in a
// few unpack instructions; at four lanes GCC spreads those over both halves of
// the register, where a loop over the lanes becomes one widening load per array.
template <std::size_t W, bool whole>
VELMORAN_KERNEL_BODY void stored_bits(const std::uint16_t* top, const std::uint16_t* middle, const std::uint32_t* low,
                                      typename Stored<W>::Bits& bits) {
    using S = Stored<W>;
    if constexpr (W == 4) {
        std::uint64_t lane[W];
        for (std::size_t l = 0; l < W; ++l) {
            lane[l] = std::uint64_t(top[l]) << 48;
            if constexpr (whole) lane[l] |= std::uint64_t(middle[l]) << 32 | low[l];
        }
        std::memcpy(&bits, lane, sizeof bits);
    } else {
        typename S::Shorts t, m = {};
        typename S::Halves l = {}, high;
        std::memcpy(&t, top, sizeof t);
        if constexpr (whole) {
            std::memcpy(&m, middle, sizeof m);
            std::memcpy(&l, low, sizeof l);
        }
        interleave(m, t, high, std::make_index_sequence<2 * W>());
        interleave(l, high, bits, std::make_index_sequence<2 * W>());
    }
}

// out[l] = Σ_c (x_l[c] - query[c])² from +0.0, c ascending, where x_l[c] has the
// top 16 bits top[c·16 + l] and, with `whole`, the middle 16 and the low 32 bits
// from the two other arrays (else zeros). The block's sixteen lanes are summed
// in vectors V of the unit's own width, each in its own register.
template <class V, bool whole>
VELMORAN_KERNEL_BODY void block_body(const std::uint16_t* top, const std::uint16_t* middle, const std::uint32_t* low,
                                     const double* query, std::size_t d, double* out) {
    constexpr std::size_t W = sizeof(V) / sizeof(double), N = lanes / W;
    V sums[N] = {};
    for (std::size_t c = 0; c < d; ++c)
        for (std::size_t s = 0; s < N; ++s) {
            const std::size_t at = c * lanes + s * W;
            typename Stored<W>::Bits bits;
            stored_bits<W, whole>(top + at, middle + at, low + at, bits);
            const V diff = (V)bits - query[c];
            sums[s] += diff * diff;
        }
    std::memcpy(out, sums, sizeof sums);
}

template <bool whole>
VELMORAN_TARGET_AVX512 void block_avx512(const std::uint16_t* top, const std::uint16_t* middle,
                                         const std::uint32_t* low, const double* query, std::size_t d, double* out) {
    block_body<lanes::Vec<8>::Lanes, whole>(top, middle, low, query, d, out);
}

template <bool whole>
VELMORAN_TARGET_AVX2 void block_avx2(const std::uint16_t* top, const std::uint16_t* middle, const std::uint32_t* low,
                                     const double* query, std::size_t d, double* out) {
    block_body<lanes::Vec<4>::Lanes, whole>(top, middle, low, query, d, out);
}

template <bool whole>
void block_baseline(const std::uint16_t* top, const std::uint16_t* middle, const std::uint32_t* low,
                    const double* query, std::size_t d, double* out) {
    block_body<lanes::Vec<2>::Lanes, whole>(top, middle, low, query, d, out);
}

template <bool whole>
void block_distances(const std::uint16_t* top, const std::uint16_t* middle, const std::uint32_t* low,
                     const double* query, std::size_t d, double* out) {
    if (cpu_has_avx512f()) return block_avx512<whole>(top, middle, low, query, d, out);
    if (cpu_has_avx2()) return block_avx2<whole>(top, middle, low, query, d, out);
    block_baseline<whole>(top, middle, low, query, d, out);
}

// By distance, NaN after every number, then by index: the order a stable sort by
// distance gives to pairs made in index order.
bool nearer(const Neighbor& a, const Neighbor& b) {
    if (nan_last_less(a.distance, b.distance)) return true;
    if (nan_last_less(b.distance, a.distance)) return false;
    return a.index < b.index;
}

// Keeps the m nearest of `pairs`, sorted.
void keep_nearest(std::vector<Neighbor>& pairs, std::size_t m) {
    if (m < pairs.size()) {
        std::nth_element(pairs.begin(), pairs.begin() + std::ptrdiff_t(m), pairs.end(), nearer);
        pairs.resize(m);
    }
    std::sort(pairs.begin(), pairs.end(), nearer);
}

// The m nearest vectors of blocks [first, last), in no particular order.
//
// They are held in a heap, farthest on top. Once m are held, a vector whose
// squared distance exceeds the top's comes after all of them (its root is no
// smaller and its index larger), and a block is skipped whole when the distances
// to its cut rows, less the cut error, put every row beyond the top.
std::vector<Neighbor> nearest_in(const SplitBlocks& vectors, const double* query, std::size_t m, std::size_t first,
                                 std::size_t last) {
    struct Candidate {
        double squared;
        Neighbor pair;  // rooted distance, index
    };
    auto ahead = [](const Candidate& a, const Candidate& b) { return nearer(a.pair, b.pair); };
    std::vector<Candidate> held;
    held.reserve(m);
    double worst = infinity;  // squared distance of the top once m are held
    double reach = infinity;  // a root every row beyond the top lies beyond, with room
    double squared[lanes];
    for (std::size_t b = first; b < last; ++b) {
        const std::size_t in_block = std::min(lanes, vectors.rows() - b * lanes);
        if (reach < infinity) {
            vectors.cut_distances(query, b, squared);
            const double out_of_reach = reach + vectors.cut_error(b);
            const double limit = out_of_reach * out_of_reach * rounding_room + underflow_room;
            bool any = false;
            for (std::size_t l = 0; l < in_block; ++l) any |= !(squared[l] > limit);
            if (!any) continue;
        }
        vectors.distances(query, b, squared);
        for (std::size_t l = 0; l < in_block; ++l) {
            if (squared[l] > worst) continue;
            const Candidate c{squared[l], {std::sqrt(squared[l]), b * lanes + l}};
            if (held.size() == m) {
                if (!ahead(c, held.front())) continue;
                std::pop_heap(held.begin(), held.end(), ahead);
                held.back() = c;
            } else {
                held.push_back(c);
            }
            std::push_heap(held.begin(), held.end(), ahead);
            if (held.size() == m) {
                worst = held.front().squared;
                reach = std::sqrt(worst * rounding_room + underflow_room);
            }
        }
    }
    std::vector<Neighbor> pairs(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) pairs[i] = held[i].pair;
    return pairs;
}

}  // namespace

SplitBlocks::SplitBlocks(MatrixView<double> rows) : rows_(rows.rows), cols_(rows.cols) {
    const std::size_t count = blocks() * lanes * cols_;
    top_.assign(count, 0);
    middle_.assign(count, 0);
    low_.assign(count, 0);
    cut_error_.assign(blocks(), 0.0);
    parallel_for(0, blocks(), [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            const std::size_t at = b * lanes * cols_;
            double largest = 0.0;
            for (std::size_t i = b * lanes; i < std::min(rows_, (b + 1) * lanes); ++i) {
                double squares = 0.0, magnitudes = 0.0;
                for (std::size_t c = 0; c < cols_; ++c) {
                    const double x = rows(i, c);
                    const auto bits = std::bit_cast<std::uint64_t>(x);
                    const std::size_t to = at + c * lanes + i % lanes;
                    top_[to] = std::uint16_t(bits >> 48);
                    middle_[to] = std::uint16_t(bits >> 32);
                    low_[to] = std::uint32_t(bits);
                    squares += x * x;
                    magnitudes += std::fabs(x);
                }
                // Clearing the low 48 bits moves a value by less than 2^-4 of it
                // (2^-1026 below the normal range), so a row moves by less than 2^-4
                // of its length plus d 2^-1026. A sum of squares that may have lost
                // its digits to underflow gives way to the 1-norm, never smaller.
                const double length = squares >= 0x1p-900 ? std::sqrt(squares) : magnitudes;
                const double error = length * 0x1.0001p-4 + double(cols_ + 1) * 0x1p-1024;
                if (!(error <= largest)) largest = std::isnan(error) ? infinity : error;
            }
            cut_error_[b] = largest;
        }
    });
}

void SplitBlocks::distances(const double* query, std::size_t b, double* out) const {
    const std::size_t at = b * lanes * cols_;
    block_distances<true>(top_.data() + at, middle_.data() + at, low_.data() + at, query, cols_, out);
}

void SplitBlocks::cut_distances(const double* query, std::size_t b, double* out) const {
    block_distances<false>(top_.data() + b * lanes * cols_, nullptr, nullptr, query, cols_, out);
}

VectorStore::VectorStore(MatrixView<double> source) : vectors(source) {}

Result<VectorStore> VectorStore::create(MatrixView<double> source) {
    VM_TRY(check_finite_input(source));
    return VectorStore(source);
}

Result<VectorMatches> VectorStore::search(VectorView<double> query, std::size_t k) const {
    const std::size_t n = vectors.rows();
    if (query.size != vectors.cols()) return fail("Query dimension does not match vector store");
    // A NaN makes every distance NaN, which no order ranks.
    VM_TRY(check_finite_input(query));
    const std::vector<double> q = contiguous_copy(query);
    const std::size_t m = std::min(k, n);
    const std::size_t chunks = (vectors.blocks() + chunk_blocks - 1) / chunk_blocks;
    std::vector<std::vector<Neighbor>> nearest(chunks);
    if (m > 0) {
        // Each task's share is exact, so how the pool splits the chunks never
        // changes the merged result.
        parallel_for(0, chunks, [&](std::size_t first, std::size_t last) {
            nearest[first] =
                nearest_in(vectors, q.data(), m, first * chunk_blocks, std::min(vectors.blocks(), last * chunk_blocks));
        });
    }
    std::vector<Neighbor> merged;
    for (const auto& pairs : nearest) merged.insert(merged.end(), pairs.begin(), pairs.end());
    keep_nearest(merged, m);
    VectorMatches matches;
    matches.indices.reserve(m);
    matches.distances.reserve(m);
    for (const Neighbor& p : merged) {
        matches.indices.push_back(static_cast<std::int64_t>(p.index));
        matches.distances.push_back(p.distance);
    }
    return matches;
}

}  // namespace velmoran
