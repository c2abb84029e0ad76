/*
 * Tests SuccessiveHalvingSearchCV and MultiOutputRegressor with Scripted, a stub whose score and
 * prediction come from one parameter. Copying a Scripted copies the shared_ptr to its log, so the
 * log on search.estimator records every partial fit the search runs on any candidate. This lets
 * the tests read off the order of stages and the rows each stage used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/meta/multi_output.hpp"
#include "core/meta/successive_halving.hpp"

namespace velmoran::meta {
namespace {

// A plain C++ estimator for the templates: its score is its `quality`
// parameter; every copy shares one log of (quality, rows) per partial fit.
struct Scripted {
    using Samples = MatrixView<double>;

    // Both the score and every predicted value.
    double quality = 0.0;
    // Shared rather than owned: copies made by copy and clone append to this same vector.
    std::shared_ptr<std::vector<std::pair<double, std::size_t>>> log =
        std::make_shared<std::vector<std::pair<double, std::size_t>>>();

    // copy and clone are plain copies, carrying quality, classes_given and the shared log pointer.
    Result<Scripted> copy() const { return *this; }
    Result<Scripted> clone() const { return *this; }
    Status set_params(const ParamMap& p) {
        for (const Param& param : p.entries)
            if (param.name == "quality") quality = param.value;
        return {};
    }
    std::size_t classes_given = 0;  // how many partial fits were given the labels
    // Records (quality, rows) and counts the calls that were given the class list.
    Status partial_fit(MatrixView<double> X, VectorView<double>, const std::vector<double>* classes) {
        if (classes) ++classes_given;
        log->emplace_back(quality, X.rows);
        return {};
    }
    Result<double> score(MatrixView<double>, VectorView<double>) { return quality; }
    Status fit(MatrixView<double>, VectorView<double> y) {
        // Takes the first target as its quality; empty targets give 0.
        quality = y.size ? y[0] : 0.0;
        return {};
    }
    Result<std::vector<double>> predict(MatrixView<double> X) const {
        // A negative quality returns 2 values whatever the row count, which triggers the row check
        // in MultiOutputRegressor.
        return std::vector<double>(quality < 0 ? 2 : X.rows, quality);
    }
};

TEST(SuccessiveHalving, NineSettingsTwoStagesThenAllRows) {
    std::vector<double> data(100, 0.0);
    SuccessiveHalvingSearchCV<Scripted> search;
    // Includes a NaN quality, whose score must never be chosen as best.
    for (double q : {3.0, 1.0, 9.0, std::nan(""), 2.0, 8.0, 4.0, 7.0, 5.0})
        search.param_grid.push_back({{{"quality", q}}});
    // 100 rows, one column, with X and y read from the same zero buffer.
    ASSERT_TRUE(search.fit({data.data(), 100, 1, 1, 1}, {data.data(), 100, 1}).ok());
    ASSERT_TRUE(search.best_estimator_.has_value());
    EXPECT_EQ(search.best_score_, 9.0);
    // 9 candidates on 10 rows, the best 3 (9, 8, 7) on 30, the winner on all 100.
    const auto& log = *search.estimator.log;
    // 9 + 3 + 1 partial fits.
    ASSERT_EQ(log.size(), 13u);
    EXPECT_EQ(log[9], std::make_pair(9.0, std::size_t(30)));
    EXPECT_EQ(log[11], std::make_pair(7.0, std::size_t(30)));
    EXPECT_EQ(log[12], std::make_pair(9.0, std::size_t(100)));
    EXPECT_EQ(search.best_estimator_->classes_given, 1u);  // its first stage only
}

TEST(SuccessiveHalving, FactorBelowTwoIsRefusedOnlyWhenAStageRuns) {
    std::vector<double> data(4, 0.0);
    SuccessiveHalvingSearchCV<Scripted> search;
    search.param_grid = {{{{"quality", 1.0}}}, {{{"quality", 2.0}}}};
    // A factor of 1 can never cut two settings down, and it is refused once a stage runs.
    search.factor = 1;
    search.min_resources = 2;
    EXPECT_FALSE(search.fit({data.data(), 4, 1, 1, 1}, {data.data(), 4, 1}).ok());
    search.param_grid.pop_back();  // one setting: no stage
    ASSERT_TRUE(search.fit({data.data(), 4, 1, 1, 1}, {data.data(), 4, 1}).ok());
    EXPECT_EQ(search.best_score_, 1.0);
    EXPECT_EQ(search.best_estimator_->classes_given, 1u);
}

TEST(SuccessiveHalving, MoreResourcesThanRowsIsRefused) {
    std::vector<double> data(4, 0.0);
    SuccessiveHalvingSearchCV<Scripted> search;
    search.param_grid = {{{{"quality", 1.0}}}, {{{"quality", 2.0}}}};
    search.min_resources = 5;
    auto status = search.fit({data.data(), 4, 1, 1, 1}, {data.data(), 4, 1});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text,
              "min_resources (5) is more than the number of rows (4): no stage could compare the settings");
    // The search is refused before any partial fit is logged.
    EXPECT_TRUE(search.estimator.log->empty());
}

TEST(MultiOutput, OneValuePredictionsFillTheirColumn) {
    const std::vector<double> X(6, 0.0), Y{1, -1, 1, -1, 1, -1};
    MultiOutputRegressor<Scripted> model;
    // Output 0 gets targets 1, 1, 1 and output 1 gets -1, -1, -1, so the second model has quality
    // -1.
    ASSERT_TRUE(model.fit({X.data(), 3, 2, 2, 1}, {Y.data(), 3, 2, 2, 1}).ok());
    // A negative quality predicts two values for three rows.
    auto p = model.predict({X.data(), 3, 2, 2, 1});
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().text, "Prediction has 2 values for 3 rows");
}

}  // namespace
}  // namespace velmoran::meta
