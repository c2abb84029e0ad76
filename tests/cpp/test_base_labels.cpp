// The class list of the classifiers: ascending, distinct, and which of two equal
// labels (-0.0 and 0.0) stands for both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/base/fault.hpp"
#include "core/base/labels.hpp"

namespace velmoran {
namespace {

// The view borrows y's storage; the temporary vectors passed in the tests live until the end of
// each full expression, which covers every use.
VectorView<double> view(const std::vector<double>& y) { return {y.data(), y.size(), 1}; }

// Sign bits are compared because EXPECT_EQ treats -0.0 and 0.0 as equal.
std::vector<bool> signs(const std::vector<double>& v) {
    std::vector<bool> out;
    for (double x : v) out.push_back(std::signbit(x));
    return out;
}

TEST(DistinctLabels, AscendingAndFirstSeenOfEqualLabels) {
    // Duplicates collapse, and the result is ascending no matter what order the input had.
    EXPECT_EQ(distinct_labels(view({3.0, -2.0, 0.0, 3.0, -2.0}), EqualLabels::first_seen),
              (std::vector<double>{-2.0, 0.0, 3.0}));
    // Long enough that an unstable sort moves a 0.0 in front of the -0.0s.
    std::vector<double> y(10, -0.0);
    // y holds ten -0.0 followed by ten 0.0; with first_seen the single class kept is -0.0, so its
    // sign bit is set.
    y.resize(20, 0.0);
    EXPECT_EQ(signs(distinct_labels(view(y), EqualLabels::first_seen)), std::vector<bool>{true});
    // Reversed, 0.0 is seen first, so the kept zero is positive.
    std::reverse(y.begin(), y.end());
    EXPECT_EQ(signs(distinct_labels(view(y), EqualLabels::first_seen)), std::vector<bool>{false});
    // With `any` only the value is checked, and that check passes for either zero.
    EXPECT_EQ(distinct_labels(view(y), EqualLabels::any), std::vector<double>{0.0});
}

TEST(DistinctLabels, NaNFaultsUnlessAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> alone{nan}, among{1.0, nan};
    // A lone NaN comes back as the single class.
    EXPECT_TRUE(std::isnan(distinct_labels(view(alone), EqualLabels::first_seen).at(0)));
    // A NaN beside another label throws in both modes.
    EXPECT_THROW(distinct_labels(view(among), EqualLabels::first_seen), InternalFault);
    EXPECT_THROW(distinct_labels(view(among), EqualLabels::any), InternalFault);
    EXPECT_TRUE(distinct_labels(view(std::vector<double>{}), EqualLabels::any).empty());
}

TEST(DistinctNumericLabels, EqualByValueWithoutNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN is dropped and the zeros merge; the 0.0 seen before -0.0 is kept, so both classes
    // are non-negative.
    EXPECT_EQ(signs(distinct_numeric_labels(view({1.0, 0.0, nan, -0.0, 1.0}))), (std::vector<bool>{false, false}));
    // Here -0.0 comes first, so it is the zero that stays.
    EXPECT_EQ(signs(distinct_numeric_labels(view({-0.0, 0.0}))), std::vector<bool>{true});
}

TEST(SameClasses, AnyOrderOfTheSameSet) {
    const std::vector<double> fixed{0.0, 1.0, 2.0};
    // With no second list there is nothing to compare, so the check passes.
    EXPECT_TRUE(check_same_classes(fixed, std::nullopt).ok());
    EXPECT_TRUE(check_same_classes(fixed, std::vector<double>{2.0, 0.0, 1.0}).ok());
    // -0.0 matches the fixed 0.0 by value.
    EXPECT_TRUE(check_same_classes(std::vector<double>{0.0, 1.0}, std::vector<double>{1.0, -0.0}).ok());
    // A duplicate fails even though the set of values is the same.
    EXPECT_FALSE(check_same_classes(fixed, std::vector<double>{0.0, 1.0, 1.0, 2.0}).ok());
    // A missing class fails.
    EXPECT_FALSE(check_same_classes(fixed, std::vector<double>{0.0, 1.0}).ok());
    // A restored record may hold a NaN class: the order is still strict.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(check_same_classes(std::vector<double>{nan, 0.0, 1.0}, std::vector<double>{1.0, 0.0}).ok());
}

}  // namespace
}  // namespace velmoran
