/*
 * Computes the row indices of a one-off train/test split. The requested sizes are first turned
 * into row counts. Without labels, the test rows are a prefix of the rows (shuffled or in order)
 * and the train rows follow it. With labels, rows are grouped per class by a counting sort, and
 * both counts are shared out over the classes: each class first gets the floor of its exact share,
 * then the leftover rows go to the largest remainders. One generator, seeded once, does every
 * shuffle, so for a given seed the order of those calls fixes the result.
 */
#include "core/model_selection/split.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "core/base/dense_index.hpp"
#include "core/base/format.hpp"
#include "core/base/rng.hpp"

namespace velmoran {
namespace {

constexpr const char* kLabelsLength = "Stratify labels length must match number of samples";

// A float count as an unsigned 64-bit integer: truncated, saturated at 2^64 - 1.
std::uint64_t to_count(double value) {
    // Written as a negated comparison so that NaN, zero and negative values all give 0.
    if (!(value > 0.0)) return 0;
    // 0x1.0p64 is 2^64. Casting a double at or above it to uint64 is undefined, so such values
    // saturate instead.
    if (value >= 0x1.0p64) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

// A size as a count: a fraction of n when inside (0, 1), rounded half away from zero.
std::uint64_t rows_for(double size, std::size_t n) {
    // A size of exactly 1.0 means one row, not the whole set. For example, 0.3 with n=10 gives
    // round(3.0)=3, and a count such as 2.5 is truncated to 2.
    return size >= 1.0 ? to_count(size) : to_count(std::round(size * static_cast<double>(n)));
}

struct Counts {
    std::uint64_t test;
    std::uint64_t train;
};

// Returns the test and train row counts. With neither size given, n=10 gives round(2.5)=3 test
// rows and 7 train rows.
Result<Counts> resolve_sizes(std::size_t n, std::optional<double> test_size, std::optional<double> train_size) {
    if (!test_size && !train_size) {
        const std::uint64_t test = to_count(std::round(0.25 * static_cast<double>(n)));
        return Counts{test, n - test};
    }
    if (!train_size) {
        const double size = *test_size;
        // 1 alone is refused: it would read as the whole set or as one row.
        if (size == 0.0 || size == 1.0)
            return fail(
                "test_size must be a fraction between 0 and 1 (exclusive) or a count above 1; "
                "for one test row, give test_size=1 with train_size");
        // Zero and one have already been refused, so this catches negative sizes and NaN.
        if (size < 0.0 || std::isnan(size)) return fail("test_size must be > 0");
        const std::uint64_t test = rows_for(size, n);
        // Covers a count above n, such as 15 with n=10. A fraction never rounds above n.
        if (test > n) return fail(format("test_size={} is greater than n_samples={}", test, n));
        return Counts{test, n - test};
    }
    if (!test_size) {
        const double size = *train_size;
        // This rejects zero, negatives and NaN in one test. Unlike test_size, a train_size of 1.0
        // alone is accepted and means one training row.
        if (!(size > 0.0)) return fail("train_size must be > 0");
        const std::uint64_t train = rows_for(size, n);
        if (train > n) return fail(format("train_size={} is greater than n_samples={}", train, n));
        return Counts{n - train, train};
    }
    if (!(*test_size > 0.0)) return fail("test_size must be > 0");
    if (!(*train_size > 0.0)) return fail("train_size must be > 0");
    // When both sizes are given, train plus test may come to less than n; the rows beyond their
    // sum go to neither side.
    const Counts counts{rows_for(*test_size, n), rows_for(*train_size, n)};
    // The exact sum: two saturated counts must not wrap below n.
    if (static_cast<unsigned __int128>(counts.train) + counts.test > n)
        return fail(format("The sum of train_size={} and test_size={} is larger than n_samples={}", counts.train,
                           counts.test, n));
    return counts;
}

// A counting sort of the rows by label id. index_of must hand out dense ids in order of first
// appearance, because a new id is only recognised when it equals the number of groups so far. For
// example, labels b,a,b give ids 0,1,0, sizes [2,1], offsets [0,2,3] and rows [0,2,1].
template <class Lookup>
RowGroups group_by(std::size_t n, Lookup&& index_of) {
    std::vector<std::size_t> ids = index_vector(n);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < n; ++i) {
        ids[i] = index_of(i);
        if (ids[i] == sizes.size()) sizes.push_back(0);
        ++sizes[ids[i]];
    }
    RowGroups groups{std::vector<std::size_t>(sizes.size() + 1, 0), std::vector<std::size_t>(n)};
    std::partial_sum(sizes.begin(), sizes.end(), groups.offsets.begin() + 1);
    // One write cursor per group, starting at that group's offset. Visiting rows in ascending
    // order keeps each group ascending.
    std::vector<std::size_t> next(groups.offsets.begin(), groups.offsets.end() - 1);
    for (std::size_t i = 0; i < n; ++i) groups.rows[next[ids[i]]++] = i;
    return groups;
}

// try_emplace leaves an existing key's id untouched and gives a new key the current map size as
// its id. The string_view keys point into labels, which outlives the map.
RowGroups group_texts(std::span<const std::string> labels) {
    std::unordered_map<std::string_view, std::size_t> index;
    return group_by(labels.size(),
                    [&](std::size_t i) { return index.try_emplace(labels[i], index.size()).first->second; });
}

// One class's share: its rows, how many go to test and to train, and the fractional parts that
// were cut off its exact shares.
struct ClassSplit {
    std::span<const std::size_t> class_indices;
    std::size_t count;
    std::size_t n_test;
    std::size_t n_train;
    double frac_test;
    double frac_train;
};

// Hands `shortfall` more rows, one per class, to the classes with the largest
// remainders first (ties keep their order), skipping full classes.
template <auto Rows, auto Fraction>
void hand_out(std::vector<ClassSplit>& records, std::size_t shortfall) {
    // The second call sorts the order the first call left behind, so ties on train remainders
    // follow the test-remainder order.
    std::stable_sort(records.begin(), records.end(),
                     [](const ClassSplit& a, const ClassSplit& b) { return a.*Fraction > b.*Fraction; });
    for (ClassSplit& r : records) {
        if (shortfall == 0) break;
        if (r.n_test + r.n_train < r.count) {
            ++(r.*Rows);
            --shortfall;
        }
    }
}

// classes is taken by value, so the shuffles below reorder this function's own copy of the rows.
Result<SplitIndices> stratified(RowGroups classes, Counts counts, std::size_t n, bool shuffle, SeededRng& rng) {
    for (std::size_t c = 0; c < classes.count(); ++c)
        if (classes.group(c).size() < 2)
            return fail(format("The least populated class in y has only {} members, which is too few",
                               classes.group(c).size()));
    if (shuffle)
        for (std::size_t c = 0; c < classes.count(); ++c) rng.shuffle(classes.group(c));

    // Worked example: n=10, 3 test and 7 train rows, classes of 6 and 4. Test shares are 1.8 and
    // 1.2, floors sum to 2, and the one extra row goes to remainder 0.8, giving 2 and 1. Train
    // shares are 4.2 and 2.8, and the extra row gives 4 and 3.
    const double rt = static_cast<double>(counts.test) / static_cast<double>(n);
    const double rr = static_cast<double>(counts.train) / static_cast<double>(n);
    std::vector<ClassSplit> records;
    std::size_t test_floors = 0, train_floors = 0;
    for (std::size_t c = 0; c < classes.count(); ++c) {
        const std::span<const std::size_t> rows = classes.group(c);
        const double x = static_cast<double>(rows.size()) * rt;
        const double y = static_cast<double>(rows.size()) * rr;
        const double test_floor = std::floor(x), train_floor = std::floor(y);
        ClassSplit r{
            rows,           rows.size(),    static_cast<std::size_t>(test_floor), static_cast<std::size_t>(train_floor),
            x - test_floor, y - train_floor};
        test_floors += r.n_test;
        train_floors += r.n_train;
        records.push_back(r);
    }
    if (counts.test > test_floors)
        hand_out<&ClassSplit::n_test, &ClassSplit::frac_test>(records, counts.test - test_floors);
    if (counts.train > train_floors)
        hand_out<&ClassSplit::n_train, &ClassSplit::frac_train>(records, counts.train - train_floors);

    SplitIndices split;
    for (const ClassSplit& r : records) {
        check(r.n_test + r.n_train <= r.count, "a class gives more rows than it holds");
        // Each class's test rows come from the front of its rows and its train rows right after
        // them. Without shuffling, this means the lowest row numbers of each class go to test.
        split.test.insert(split.test.end(), r.class_indices.begin(), r.class_indices.begin() + r.n_test);
        split.train.insert(split.train.end(), r.class_indices.begin() + r.n_test,
                           r.class_indices.begin() + r.n_test + r.n_train);
    }
    // The final shuffles mix the classes. Without them, each side lists its rows class by class,
    // in the order hand_out left the records.
    if (shuffle) {
        rng.shuffle(std::span(split.train));
        rng.shuffle(std::span(split.test));
    }
    return split;
}

}  // namespace

// Casting int64 to uint64 keeps distinct labels distinct. group_by needs the ids that insert
// returns to be dense and in order of first appearance.
RowGroups group_rows(std::span<const std::int64_t> labels) {
    DenseIndex index;
    return group_by(labels.size(),
                    [&](std::size_t i) { return index.insert(static_cast<std::uint64_t>(labels[i])).first; });
}

Result<SplitIndices> compute_split_indices(std::size_t n, std::optional<double> test_size,
                                           std::optional<double> train_size, bool shuffle,
                                           std::optional<std::uint64_t> random_state, StratifyLabels stratify) {
    if (n == 0) return fail("Number of samples must be greater than 0");
    Result<Counts> resolved = resolve_sizes(n, test_size, train_size);
    if (!resolved) return std::move(resolved).error();
    const Counts counts = *resolved;
    // Rounding can give zero rows on one side, for example the default quarter of n=1.
    if (counts.test == 0 || counts.train == 0) return fail("Train or test size cannot be zero");
    // The generator is seeded before the branch, so the same random_state drives both the
    // stratified and the plain split.
    SeededRng rng = SeededRng::from_seed_or_entropy(random_state);

    // The monostate alternative matches neither branch and falls through to the plain split.
    if (const auto* texts = std::get_if<std::span<const std::string>>(&stratify)) {
        if (texts->size() != n) return fail(kLabelsLength);
        return stratified(group_texts(*texts), counts, n, shuffle, rng);
    }
    if (const auto* codes = std::get_if<std::span<const std::int64_t>>(&stratify)) {
        if (codes->size() != n) return fail(kLabelsLength);
        return stratified(group_rows(*codes), counts, n, shuffle, rng);
    }

    std::vector<std::size_t> order = index_vector(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (shuffle) rng.shuffle(std::span(order));
    SplitIndices split;
    // Test rows are the first counts.test entries of order and train rows come right after them;
    // any rows past their sum are left out.
    split.test.assign(order.begin(), order.begin() + counts.test);
    split.train.assign(order.begin() + counts.test, order.begin() + counts.test + counts.train);
    return split;
}

}  // namespace velmoran
