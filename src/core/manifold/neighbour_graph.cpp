#include "core/manifold/neighbour_graph.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "core/base/parallel.hpp"
#include "core/manifold/shared.hpp"

namespace velmoran::manifold {
namespace {

// Up to this many entries a sorted insertion keeps the nearest; above it the
// whole row is sorted in part.
constexpr std::size_t insertion_count = 64;

// The columns of X one after the other, so that a sample's squared distances to
// all others are computed side by side.
std::vector<double> by_columns(MatrixView<double> X) {
    std::vector<double> columns(X.rows * X.cols);
    for (std::size_t i = 0; i < X.rows; ++i)
        for (std::size_t f = 0; f < X.cols; ++f) columns[f * X.rows + i] = X(i, f);
    return columns;
}

// squares[j] = sum over f in order of (X[i][f] - X[j][f])^2 from 0: the same
// rounding as sample_distance's sum, whichever sample comes first.
void squared_distances(MatrixView<double> X, const std::vector<double>& columns, std::size_t i, double* squares) {
    const std::size_t n = X.rows;
    std::fill(squares, squares + n, 0.0);
    for (std::size_t f = 0; f < X.cols; ++f) {
        const double x = X(i, f);
        const double* column = columns.data() + f * n;
        for (std::size_t j = 0; j < n; ++j) squares[j] += (x - column[j]) * (x - column[j]);
    }
}

// The first list.size() entries of the stable (distance, index) order of the
// distances sqrt(squares[j]). A sample goes in only when its distance is below
// the last one held (the index breaks ties, and it comes later), which needs its
// square below the last one's: the root is taken only for those.
void nearest_by_insertion(std::span<const double> squares, std::span<std::uint32_t> list, std::span<double> distance,
                          std::span<double> square) {
    const std::size_t count = list.size();
    std::size_t held = 0;
    for (std::size_t j = 0; j < squares.size(); ++j) {
        if (held == count && !(squares[j] < square[count - 1])) continue;
        const double d = std::sqrt(squares[j]);
        if (held == count && !(d < distance[count - 1])) continue;
        std::size_t pos = held < count ? held++ : count - 1;
        for (; pos > 0 && d < distance[pos - 1]; --pos) {
            list[pos] = list[pos - 1];
            distance[pos] = distance[pos - 1];
            square[pos] = square[pos - 1];
        }
        list[pos] = std::uint32_t(j);
        distance[pos] = d;
        square[pos] = squares[j];
    }
}

// The first `count` entries of each sample's neighbour order, sample after sample.
struct NearestLists {
    std::size_t count;
    std::vector<std::uint32_t> index;
    std::vector<double> distance;
};

NearestLists nearest_lists(MatrixView<double> X, std::size_t count) {
    const std::size_t n = X.rows;
    NearestLists lists{count, std::vector<std::uint32_t>(n * count), std::vector<double>(n * count)};
    const std::vector<double> columns = by_columns(X);
    parallel_for(0, n, [&](std::size_t lo, std::size_t hi) {
        std::vector<double> squares(n), square(count);
        std::vector<std::size_t> order;
        for (std::size_t i = lo; i < hi; ++i) {
            const std::span<std::uint32_t> list(lists.index.data() + i * count, count);
            const std::span<double> distance(lists.distance.data() + i * count, count);
            squared_distances(X, columns, i, squares.data());
            if (count <= insertion_count) {
                nearest_by_insertion(squares, list, distance, square);
                continue;
            }
            for (double& s : squares) s = std::sqrt(s);
            nearest(squares, count, order);
            for (std::size_t p = 0; p < count; ++p) {
                list[p] = std::uint32_t(order[p]);
                distance[p] = squares[order[p]];
            }
        }
    });
    return lists;
}

using Link = std::pair<std::uint32_t, double>;  // the sample linked to, and the link's length

// Closes the next sample of `graph` with its links, in ascending order of the
// sample linked to, a link listed twice kept once.
void append_sample(NeighbourGraph& graph, std::span<Link> links) {
    std::sort(links.begin(), links.end());
    const auto kept = std::unique(links.begin(), links.end(), [](auto& x, auto& y) { return x.first == y.first; });
    for (auto it = links.begin(); it != kept; ++it) {
        graph.to.push_back(it->first);
        graph.length.push_back(it->second);
    }
    graph.start.push_back(graph.to.size());
}

// Both ends of every listed link (a sample's own entry skipped), gathered by
// sample; a pair listed from both ends is one link, its distance the same from
// either end.
NeighbourGraph both_ways(const NearestLists& lists, std::size_t n) {
    auto for_each_link = [&](auto visit) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t p = i * lists.count; p < (i + 1) * lists.count; ++p)
                if (const std::uint32_t j = lists.index[p]; j != i) visit(std::uint32_t(i), j, lists.distance[p]);
    };
    std::vector<std::size_t> offset(n + 1, 0);
    for_each_link([&](std::uint32_t i, std::uint32_t j, double) {
        ++offset[i + 1];
        ++offset[j + 1];
    });
    for (std::size_t a = 0; a < n; ++a) offset[a + 1] += offset[a];
    std::vector<std::size_t> filled(offset.begin(), offset.end() - 1);
    std::vector<Link> links(offset[n]);
    for_each_link([&](std::uint32_t i, std::uint32_t j, double d) {
        links[filled[i]++] = {j, d};
        links[filled[j]++] = {i, d};
    });
    NeighbourGraph graph{{0}, {}, {}};
    for (std::size_t a = 0; a < n; ++a)
        append_sample(graph, std::span<Link>(links.data() + offset[a], offset[a + 1] - offset[a]));
    return graph;
}

}  // namespace

NeighbourGraph neighbour_graph(MatrixView<double> X, std::size_t n_neighbors) {
    const std::size_t n = X.rows;
    return both_ways(nearest_lists(X, std::min(n_neighbors, n - 1) + 1), n);
}

namespace {

// Appends to `order` the samples reached from `source` that are not yet seen, in
// breadth-first order, and marks them seen.
void reach_from(const NeighbourGraph& graph, std::uint32_t source, std::vector<bool>& seen,
                std::vector<std::uint32_t>& order) {
    const std::size_t first = order.size();
    order.push_back(source);
    seen[source] = true;
    for (std::size_t q = first; q < order.size(); ++q)
        for (std::size_t e = graph.start[order[q]]; e < graph.start[order[q] + 1]; ++e)
            if (const std::uint32_t b = graph.to[e]; !seen[b]) {
                seen[b] = true;
                order.push_back(b);
            }
}

}  // namespace

std::vector<std::uint32_t> breadth_first_order(const NeighbourGraph& graph) {
    const std::size_t n = graph.nodes();
    std::vector<std::uint32_t> order;
    if (n == 0) return order;
    std::vector<bool> seen(n, false);
    reach_from(graph, 0, seen, order);
    return order;
}

std::vector<std::size_t> group_sizes(const NeighbourGraph& graph) {
    const std::size_t n = graph.nodes();
    std::vector<bool> seen(n, false);
    std::vector<std::uint32_t> order;
    std::vector<std::size_t> sizes;
    for (std::size_t a = 0; a < n; ++a) {
        if (seen[a]) continue;
        const std::size_t before = order.size();
        reach_from(graph, std::uint32_t(a), seen, order);
        sizes.push_back(order.size() - before);
    }
    return sizes;
}

NeighbourGraph renamed(const NeighbourGraph& graph, const std::vector<std::uint32_t>& order) {
    const std::size_t n = graph.nodes();
    std::vector<std::uint32_t> name(n);
    for (std::size_t q = 0; q < n; ++q) name[order[q]] = std::uint32_t(q);
    NeighbourGraph result{{0}, {}, {}};
    std::vector<Link> links;
    for (std::size_t q = 0; q < n; ++q) {
        links.clear();
        for (std::size_t e = graph.start[order[q]]; e < graph.start[order[q] + 1]; ++e)
            links.emplace_back(name[graph.to[e]], graph.length[e]);
        append_sample(result, links);
    }
    return result;
}

}  // namespace velmoran::manifold
