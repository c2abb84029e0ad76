#include "core/text/node2vec.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "core/base/format.hpp"
#include "core/base/rng.hpp"

namespace velmoran {
namespace {

constexpr double learning_rate = 0.01;
constexpr std::size_t window = 5;  // context positions on each side
constexpr int negative_samples = 5;

// Every walk of a fit, one after another: walk w is nodes[starts[w]] up to nodes[starts[w + 1]].
struct Walks {
    std::vector<std::size_t> nodes;
    std::vector<std::size_t> starts{0};
};

// num_walks passes; each shuffles the keys and walks once from every key,
// stepping to a uniformly chosen neighbour until walk_length nodes or a node
// without neighbours.
// Room for every walk before the first step, so that counts no memory holds
// fail at once (std::length_error or std::bad_alloc) instead of growing until
// memory runs out. Without a node lacking neighbours every walk takes all
// walk_length nodes, so that is reserved exactly; otherwise only the bound is checked.
void reserve_walks(Walks& walks, const AdjacencyList& graph, std::size_t n_keys, std::size_t num_walks,
                   std::size_t walk_length) {
    std::size_t n_walks = 0, n_nodes = 0;
    if (__builtin_mul_overflow(n_keys, num_walks, &n_walks) ||
        __builtin_mul_overflow(n_walks, std::max<std::size_t>(walk_length, 1), &n_nodes) ||
        n_walks >= walks.starts.max_size() || n_nodes > walks.nodes.max_size())
        throw std::length_error(
            format("{} walks of {} nodes over {} nodes do not fit in memory", num_walks, walk_length, n_keys));
    walks.starts.reserve(n_walks + 1);
    const bool full_length =
        std::all_of(graph.begin(), graph.end(), [](const auto& entry) { return !entry.second.empty(); });
    if (full_length) walks.nodes.reserve(n_nodes);
}

Walks random_walks(const AdjacencyList& graph, const std::vector<std::size_t>& keys, std::size_t num_walks,
                   std::size_t walk_length, ThreadRng& rng) {
    Walks walks;
    reserve_walks(walks, graph, keys.size(), num_walks, walk_length);
    std::vector<std::size_t> order;
    for (std::size_t pass = 0; pass < num_walks; ++pass) {
        order = keys;
        rng.shuffle(std::span(order));
        for (std::size_t node : order) {
            walks.nodes.push_back(node);
            for (std::size_t length = 1; length < walk_length; ++length) {
                auto it = graph.find(node);
                if (it == graph.end() || it->second.empty()) break;
                node = it->second[rng.bounded_u64(it->second.size())];
                walks.nodes.push_back(node);
            }
            walks.starts.push_back(walks.nodes.size());
        }
    }
    return walks;
}

double logistic(double x) { return 1.0 / (std::exp(-x) + 1.0); }

double dot(const double* a, const double* b, std::size_t n) {
    double sum = -0.0;
    for (std::size_t k = 0; k < n; ++k) sum += a[k] * b[k];
    return sum;
}

// Skip-gram with negative sampling over an input and an output matrix of the
// same shape. Each update of one row reads the row of the other matrix as it
// was just written.
class SkipGram {
public:
    SkipGram(Array2<double>& input, Array2<double>& output)
        : input_(input), output_(output), dim_(input.shape[1]), scaled_(dim_) {}

    void positive(std::size_t u, std::size_t v) {
        double* in = row(input_, u);
        double* out = row(output_, v);
        const double g = logistic(dot(in, out, dim_)) - 1.0;
        for (std::size_t k = 0; k < dim_; ++k) scaled_[k] = out[k] * g;
        for (std::size_t k = 0; k < dim_; ++k) {
            in[k] = in[k] + scaled_[k] * (-learning_rate);
            out[k] = out[k] - in[k] * (g * learning_rate);
        }
    }

    void negative(std::size_t u, std::size_t n) {
        double* in = row(input_, u);
        double* out = row(output_, n);
        const double step = logistic(dot(in, out, dim_)) * learning_rate;
        for (std::size_t k = 0; k < dim_; ++k) {
            in[k] = in[k] - out[k] * step;
            out[k] = out[k] - in[k] * step;
        }
    }

private:
    double* row(Array2<double>& m, std::size_t i) { return m.data.data() + i * dim_; }

    Array2<double>& input_;
    Array2<double>& output_;
    std::size_t dim_;
    std::vector<double> scaled_;
};

// One pass over the walks in order: every node against each node up to five
// positions away, then against five ids drawn uniformly from all rows.
void train(const Walks& walks, SkipGram& model, std::size_t rows, ThreadRng& rng) {
    for (std::size_t w = 0; w + 1 < walks.starts.size(); ++w) {
        const std::size_t* walk = walks.nodes.data() + walks.starts[w];
        const std::size_t length = walks.starts[w + 1] - walks.starts[w];
        for (std::size_t i = 0; i < length; ++i) {
            const std::size_t last = std::min(length, i + window + 1);
            for (std::size_t j = i > window ? i - window : 0; j < last; ++j) {
                if (j == i) continue;
                model.positive(walk[i], walk[j]);
                for (int s = 0; s < negative_samples; ++s) model.negative(walk[i], rng.bounded_u64(rows));
            }
        }
    }
}

}  // namespace

Status Node2Vec::fit(const AdjacencyList& graph) {
    std::vector<std::size_t> keys;
    keys.reserve(graph.size());
    for (const auto& entry : graph) keys.push_back(entry.first);
    if (keys.empty()) return fail("Empty graph");

    const std::size_t largest = *std::max_element(keys.begin(), keys.end());
    // The rows are indexed by id, so the row count must stay a valid array dimension.
    if (largest >= static_cast<std::size_t>(PTRDIFF_MAX))
        return fail(format("Node id {} is too large for an embedding table", largest));
    // Every id a walk can reach must have a row.
    for (const auto& [node, neighbours] : graph)
        for (std::size_t neighbour : neighbours)
            if (neighbour > largest)
                return fail(format("Neighbour id {} of node {} is greater than the largest node id {}", neighbour, node,
                                   largest));

    const std::size_t rows = largest + 1;
    // Both tables are allocated before any walk, so a table too large fails at once.
    Array2<double> input({rows, embedding_dim}, 0.0);
    Array2<double> output({rows, embedding_dim}, 0.0);

    ThreadRng& rng = thread_rng();
    const Walks walks = random_walks(graph, keys, num_walks, walk_length, rng);
    // Small random inputs and zero outputs: training moves each row by multiples
    // of rows of the other matrix, so one of them must start away from zero.
    const double spread = embedding_dim > 0 ? 1.0 / static_cast<double>(embedding_dim) : 0.0;
    for (double& v : input.data) v = (rng.unit_f64() - 0.5) * spread;

    SkipGram model(input, output);
    train(walks, model, rows, rng);
    embeddings = std::move(input);
    return {};
}

}  // namespace velmoran
