// The dense fit's screen of rows that cannot be active: the weights and bias keep
// every bit of a fit that reads every row at every pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/linear/linear_svc.hpp"

namespace velmoran {
namespace {

struct Rows {
    std::vector<double> X;
    std::size_t n, d;
    std::vector<std::vector<double>> labels;  // one ±1 vector per binary fit

    MatrixView<double> view() const { return {X.data(), n, d, static_cast<std::ptrdiff_t>(d), 1}; }
};

// n rows of d normal columns, column k scaled by scale(k), and the ±1 labels of
// each of `classes` one-vs-rest fits (one for two classes): the class of a row is
// the largest of its noisy scores against random directions, shifted by `spread`.
template <class Scale>
Rows make_rows(std::size_t n, std::size_t d, std::size_t classes, double spread, double noise, Scale scale) {
    std::mt19937_64 gen(n + d + classes);
    std::normal_distribution<double> normal;
    std::vector<double> directions(classes * d);
    for (double& v : directions) v = normal(gen) / std::sqrt(static_cast<double>(d));
    Rows rows{std::vector<double>(n * d), n, d, {}};
    std::vector<std::size_t> cls(n);
    for (std::size_t i = 0; i < n; ++i) {
        double* x = &rows.X[i * d];
        for (std::size_t k = 0; k < d; ++k) x[k] = normal(gen);
        std::size_t best = 0;
        double best_score = -INFINITY;
        for (std::size_t c = 0; c < classes; ++c) {
            double score = noise * normal(gen);
            for (std::size_t k = 0; k < d; ++k) score += x[k] * directions[c * d + k];
            if (score > best_score) best_score = score, best = c;
        }
        cls[i] = best;
        // Moving the row along its class's direction separates the classes.
        for (std::size_t k = 0; k < d; ++k) x[k] = (x[k] + spread * directions[best * d + k]) * scale(k);
    }
    const std::size_t fits = classes == 2 ? 1 : classes;
    for (std::size_t c = 0; c < fits; ++c) {
        std::vector<double> labels(n);
        for (std::size_t i = 0; i < n; ++i) labels[i] = cls[i] == (classes == 2 ? 1 : c) ? 1.0 : -1.0;
        rows.labels.push_back(std::move(labels));
    }
    return rows;
}

bool same_bits(const BinaryLinearModel& a, const BinaryLinearModel& b) {
    return a.w.size() == b.w.size() && std::memcmp(a.w.data(), b.w.data(), a.w.size() * sizeof(double)) == 0 &&
           std::memcmp(&a.b, &b.b, sizeof(double)) == 0;
}

struct Case {
    std::string name;
    Rows rows;
    double C;
    bool skips;  // the screen must spare some reads
};

std::vector<Case> cases() {
    const auto unit = [](std::size_t) { return 1.0; };
    return {
        {"noisy two classes", make_rows(3000, 64, 2, 0.0, 0.5, unit), 3000.0, true},
        {"noisy three classes", make_rows(3000, 64, 3, 0.0, 0.3, unit), 3000.0, true},
        {"separated three classes", make_rows(2000, 80, 3, 6.0, 0.1, unit), 2000.0, true},
        {"columns of scales 1e-3 to 1e3",
         make_rows(2000, 64, 2, 1.0, 0.2, [](std::size_t k) { return std::pow(10.0, double(k % 7) - 3.0); }), 2000.0,
         false},
        {"large values", make_rows(2000, 64, 2, 2.0, 0.1, [](std::size_t) { return 1e150; }), 2000.0, true},
        {"tiny values", make_rows(2000, 64, 2, 2.0, 0.1, [](std::size_t) { return 1e-160; }), 2000.0, false},
        {"C of the decreasing steps", make_rows(2000, 64, 3, 1.0, 0.3, unit), 0.02, false},
        {"narrow rows", make_rows(3000, 40, 2, 0.0, 0.5, unit), 3000.0, false},
    };
}

TEST(LinearSvcScreen, ScreenedFitsKeepEveryBit) {
    for (const Case& c : cases()) {
        for (std::size_t f = 0; f < c.rows.labels.size(); ++f) {
            SubgradientSettings screened{c.C, 300, 0.0, linear_svc_step};
            SubgradientSettings every_row = screened;
            every_row.screen = false;
            const BinaryLinearModel a = fit_binary(c.rows.view(), c.rows.labels[f], screened);
            const BinaryLinearModel b = fit_binary(c.rows.view(), c.rows.labels[f], every_row);
            EXPECT_TRUE(same_bits(a, b)) << c.name << ", fit " << f;
            EXPECT_EQ(b.rows_skipped, 0u);
            if (c.skips) EXPECT_GT(a.rows_skipped, c.rows.n) << c.name << ", fit " << f;
        }
    }
}

// A fit that stops by tol, after passes that skipped rows, keeps its bits too.
TEST(LinearSvcScreen, FitsStoppedByTolKeepEveryBit) {
    const Rows rows = make_rows(2000, 64, 2, 2.0, 0.0, [](std::size_t) { return 1.0; });
    SubgradientSettings screened{2000.0, 1000, 1e-4, linear_svc_step};
    SubgradientSettings every_row = screened, longer = screened;
    every_row.screen = false;
    longer.max_iter = 100000;
    const BinaryLinearModel a = fit_binary(rows.view(), rows.labels[0], screened);
    EXPECT_TRUE(same_bits(a, fit_binary(rows.view(), rows.labels[0], every_row)));
    EXPECT_TRUE(same_bits(a, fit_binary(rows.view(), rows.labels[0], longer)));  // it stopped by tol
    EXPECT_GT(a.rows_skipped, rows.n);
}

}  // namespace
}  // namespace velmoran
