#include "core/svm/smo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace velmoran {
namespace {

using ModelPtr = std::unique_ptr<SvmModel, SvmModelRelease>;

ModelPtr train(const std::vector<double>& X, const std::vector<double>& y, std::int32_t d, std::int32_t kernel_type,
               double C, double gamma, std::int32_t max_iter, bool probability = false) {
    return ModelPtr(svm_train(X.data(), y.data(), static_cast<std::int32_t>(y.size()), d, kernel_type, 3, C, gamma, 1.0,
                              1e-3, max_iter, probability ? 1 : 0));
}

TEST(SvmTrain, NoPassLeavesTheLastRowWithZeroCoefficient) {
    const std::vector<double> X{0, 1, 2, 3, 4, 5};
    const std::vector<double> y{1, -1, 1};
    for (std::int32_t max_iter : {0, -5}) {
        ModelPtr model = train(X, y, 2, kRbfKernel, 1.0, 0.5, max_iter);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->support_count, 1);
        EXPECT_EQ(model->feature_count, 2);
        EXPECT_EQ(model->support_vectors[0], 4.0);
        EXPECT_EQ(model->support_vectors[1], 5.0);
        EXPECT_EQ(model->coefficients[0], 0.0);
        EXPECT_EQ(model->offset, 0.0);
        EXPECT_EQ(model->platt_a, 0.0);
        EXPECT_EQ(model->platt_b, 0.0);
        EXPECT_EQ(svm_predict_decision(model.get(), X.data()), 0.0);
    }
}

TEST(SvmTrain, SingleRowCannotPairWithItself) {
    ModelPtr model = train({1.5, -2.0}, {-1}, 2, kRbfKernel, 1.0, 0.5, 100);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->support_count, 1);
    EXPECT_EQ(model->coefficients[0], 0.0);
    EXPECT_EQ(model->support_vectors[1], -2.0);
}

// Two rows of opposite labels: the only pair step has a closed form whatever
// partner order the random draws give, alpha = 2 / (K00 + K11 - 2 K01), bias 0.
TEST(SvmTrain, TwoRowProblemReachesItsClosedForm) {
    const std::vector<double> X{0.0, 1.0};
    const double gamma = 0.7, k01 = std::exp(-gamma);
    ModelPtr model = train(X, {1, -1}, 1, kRbfKernel, 100.0, gamma, 10, true);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->support_count, 2);
    const double alpha = 1.0 / (1.0 - k01);
    EXPECT_NEAR(model->coefficients[0], alpha, 1e-12);
    EXPECT_NEAR(model->coefficients[1], -alpha, 1e-12);
    EXPECT_NEAR(model->offset, 0.0, 1e-12);
    EXPECT_NEAR(svm_predict_decision(model.get(), &X[0]), 1.0, 1e-12);
    EXPECT_NEAR(svm_predict_decision(model.get(), &X[1]), -1.0, 1e-12);
    // Decision values +-1 with one row per label: the sigmoid passes 2/3 at +1.
    EXPECT_NEAR(model->platt_a, -std::log(2.0), 1e-9);
    EXPECT_NEAR(model->platt_b, 0.0, 1e-9);
}

TEST(SvmTrain, UpperBoundClipsBothMultipliers) {
    const std::vector<double> X{0.0, 1.0};
    ModelPtr model = train(X, {1, -1}, 1, kRbfKernel, 0.25, 0.7, 10);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->coefficients[0], 0.25);
    EXPECT_EQ(model->coefficients[1], -0.25);
}

TEST(SvmTrain, SeparatesSeparableData) {
    // More rows than one tile of the kernel matrix's mirroring.
    std::vector<double> X, y;
    for (int i = 0; i < 300; ++i) {
        const double side = i % 2 == 0 ? 1.0 : -1.0;
        X.push_back(side * 3.0 + std::sin(i * 0.37));
        X.push_back(std::cos(i * 0.91));
        y.push_back(side);
    }
    ModelPtr model = train(X, y, 2, kRbfKernel, 1.0, 0.5, 1000);
    ASSERT_NE(model, nullptr);
    EXPECT_LT(model->support_count, 300);
    for (std::size_t i = 0; i < y.size(); ++i)
        EXPECT_EQ(svm_predict_decision(model.get(), &X[2 * i]) >= 0.0, y[i] > 0.0) << "row " << i;
}

TEST(SvmTrain, RefusesSizesOutsideItsLimits) {
    const double value = 0.0;
    EXPECT_EQ(svm_train(&value, &value, 0, 1, kRbfKernel, 3, 1.0, 1.0, 0.0, 1e-3, 10, 0), nullptr);
    EXPECT_EQ(svm_train(&value, &value, 1, -1, kRbfKernel, 3, 1.0, 1.0, 0.0, 1e-3, 10, 0), nullptr);
    svm_free_model(nullptr);
}

// Rows that fell out of a small cache are computed again with the same values:
// trained from the same position of rand(), a cache of two rows, of a few rows
// and of the whole matrix give the same model to the bit, rows long enough to be
// spread over the pool included, and so does a small cache that grows.
TEST(SvmTrain, CacheBoundChangesNoBit) {
    for (std::int32_t kernel_type : {kRbfKernel, kPolyKernel}) {
        for (std::size_t n : {std::size_t(301), std::size_t(9000)}) {
            constexpr std::int32_t d = 7;
            std::vector<double> X(n * d), y(n);
            for (std::size_t i = 0; i < n; ++i) {
                y[i] = std::sin(double(i) * 2.3) > 0.0 ? 1.0 : -1.0;
                for (std::size_t f = 0; f < d; ++f) X[i * d + f] = std::cos(double(i * d + f) * 0.71) + 0.3 * y[i];
            }
            const auto rows = static_cast<std::int32_t>(n);
            const auto train_with = [&](std::size_t cached, std::size_t limit) {
                std::srand(11);
                return ModelPtr(svm_train_with_cache(X.data(), y.data(), rows, d, kernel_type, 2, 1.0, 0.2, 0.5, 1e-3,
                                                     20, 1, cached * n * sizeof(double), limit * n * sizeof(double)));
            };
            const ModelPtr whole = train_with(n, n);
            ASSERT_NE(whole, nullptr);
            const std::pair<std::size_t, std::size_t> bounds[] = {{2, 2}, {37, 37}, {2, 37}, {2, n}};
            for (const auto [cached, limit] : bounds) {
                const ModelPtr model = train_with(cached, limit);
                ASSERT_NE(model, nullptr);
                ASSERT_EQ(model->support_count, whole->support_count)
                    << kernel_type << " " << n << " " << cached << " " << limit;
                const auto count = std::size_t(whole->support_count);
                EXPECT_TRUE(std::equal(model->coefficients, model->coefficients + count, whole->coefficients));
                EXPECT_TRUE(
                    std::equal(model->support_vectors, model->support_vectors + count * d, whole->support_vectors));
                EXPECT_EQ(model->offset, whole->offset);
                EXPECT_EQ(model->platt_a, whole->platt_a);
                EXPECT_EQ(model->platt_b, whole->platt_b);
            }
        }
    }
}

// The whole matrix is kept from the start up to its bound (11,585 rows of 8-byte
// values fit in 1 GiB, 11,586 do not), the 200 MB start beyond it, and no row
// count overflows the test.
TEST(SvmTrain, StartsWithTheWholeMatrixUpToItsBound) {
    constexpr std::size_t last_whole = 11585;
    if (svm_cache_limit() >= kSvmWholeMatrixBytes) {
        EXPECT_EQ(svm_starting_cache_bytes(9000), std::size_t(9000) * 9000 * sizeof(double));
        EXPECT_EQ(svm_starting_cache_bytes(last_whole), last_whole * last_whole * sizeof(double));
    }
    EXPECT_EQ(svm_starting_cache_bytes(100), kSvmCacheBytes);
    EXPECT_EQ(svm_starting_cache_bytes(last_whole + 1), kSvmCacheBytes);
    EXPECT_EQ(svm_starting_cache_bytes(std::size_t(1) << 31), kSvmCacheBytes);
    EXPECT_EQ(svm_starting_cache_bytes(std::numeric_limits<std::size_t>::max()), kSvmCacheBytes);
}

// A hand-made record with one support vector of coefficient 2 and offset 0.5.
struct OneVector {
    std::vector<double> vector;
    double coefficient = 2.0;
    SvmModel model{};

    OneVector(std::int32_t kernel_type, std::vector<double> v, std::int32_t support_count = 1) : vector(std::move(v)) {
        model = SvmModel{
            kernel_type,  3,   0.5, 1.5, support_count, static_cast<std::int32_t>(vector.size()), vector.data(),
            &coefficient, 0.5, 0.0, 0.0};
    }
    double decision(const std::vector<double>& x) const { return svm_predict_decision(&model, x.data()); }
};

TEST(SvmPredictDecision, KernelFormulas) {
    const std::vector<double> x{1.0, -2.0};
    EXPECT_DOUBLE_EQ(OneVector(kRbfKernel, {0.0, 1.0}).decision(x), 2.0 * std::exp(-0.5 * 10.0) - 0.5);
    EXPECT_DOUBLE_EQ(OneVector(kPolyKernel, {0.0, 1.0}).decision(x), 2.0 * std::pow(0.5 * -2.0 + 1.5, 3.0) - 0.5);
    EXPECT_EQ(OneVector(7, {0.0, 1.0}).decision(x), -0.5);
    // No features: radial basis gives 1, polynomial coef0 ^ degree.
    EXPECT_EQ(OneVector(kRbfKernel, {}).decision(x), 1.5);
    EXPECT_EQ(OneVector(kPolyKernel, {}).decision(x), 2.0 * 3.375 - 0.5);
    EXPECT_EQ(OneVector(kRbfKernel, {0.0, 1.0}, 0).decision(x), -0.5);
}

// The eight-wide evaluation against many vectors gives each vector's value with
// the bits of a one-vector model's decision (coefficient 1, offset 0), NaN and
// infinity included.
TEST(SvmKernelValues, MatchTheDecisionBitForBit) {
    constexpr std::size_t count = 16, d = 5;
    std::vector<double> vectors(count * d), columns(count * d), x(d);
    for (std::size_t k = 0; k < count * d; ++k) vectors[k] = std::sin(double(k) * 1.7) * 3.0;
    vectors[3 * d + 1] = INFINITY;
    vectors[4 * d + 2] = NAN;
    for (std::size_t f = 0; f < d; ++f) x[f] = std::cos(double(f) * 0.9) * 2.0;
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t f = 0; f < d; ++f) columns[f * count + k] = vectors[k * d + f];
    for (std::int32_t kernel_type : {kRbfKernel, kPolyKernel}) {
        double one = 1.0;
        SvmModel model{kernel_type, 3, 0.37, 1.5, 1, std::int32_t(d), nullptr, &one, 0.0, 0.0, 0.0};
        std::vector<double> values(count);
        svm_kernel_values(&model, x.data(), columns.data(), count, values.data());
        for (std::size_t k = 0; k < count; ++k) {
            model.support_vectors = &vectors[k * d];
            const double expected = svm_predict_decision(&model, x.data());
            if (std::isnan(expected)) EXPECT_TRUE(std::isnan(values[k])) << kernel_type << " vector " << k;
            else EXPECT_EQ(values[k], expected) << kernel_type << " vector " << k;
        }
    }
}

}  // namespace
}  // namespace velmoran
