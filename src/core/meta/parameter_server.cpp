/*
 * Averages fitted SGDClassifier models into one. The first model is copied; every other model must
 * be fitted, have the same coef_ and intercept_ shapes, and have bitwise-equal classes_. Their
 * coefficients and intercepts are added into the copy, which is then divided by the model count.
 * Any failed check returns an error instead of a model.
 */
#include "core/meta/parameter_server.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include "core/base/format.hpp"

namespace velmoran::meta {
namespace {

using Classes = std::optional<std::vector<double>>;

// Classes are equal with equal bits, as the fits tell them apart (0 and -0 are two).
bool same_classes(const Classes& a, const Classes& b) {
    // Two absent class lists count as equal; one absent and one present differ.
    if (!a || !b) return !a && !b;
    // std::ranges::equal also returns false when the lengths differ. Comparing bit patterns makes
    // two identical NaN labels equal, which == would not.
    return std::ranges::equal(
        *a, *b, [](double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); });
}

std::string classes_text(const Classes& classes) {
    if (!classes) return "None";
    std::string text = "[";
    // The separator is written before every entry except the first, so two classes give "[a, b]".
    for (std::size_t i = 0; i < classes->size(); ++i) text += (i ? ", " : "") + format_float((*classes)[i]);
    return text + "]";
}

}  // namespace

Result<SGDClassifier> ParameterServer::aggregate(std::span<const SGDClassifier* const> models) const {
    if (models.empty()) return fail("No models to aggregate");
    const SGDClassifier& first = *models[0];
    if (!first.coef_ || !first.intercept_) return fail("Models are not fitted");
    // The copy keeps the first model's other settings, and its coefficients start the sums.
    SGDClassifier out = first;
    auto& coef = out.coef_->data;
    auto& intercept = out.intercept_->data;
    for (const SGDClassifier* model : models.subspan(1)) {
        if (!model->coef_ || !model->intercept_) return fail("Some models are not fitted");
        if (model->coef_->shape != first.coef_->shape || model->intercept_->shape != first.intercept_->shape)
            return fail(
                format("Model shapes differ: coef_ {}x{} and intercept_ {} against the first model's {}x{} and {}",
                       model->coef_->shape[0], model->coef_->shape[1], model->intercept_->shape[0],
                       first.coef_->shape[0], first.coef_->shape[1], first.intercept_->shape[0]));
        // Row c of each model scores its own class c: means across other classes mix them.
        if (!same_classes(model->classes_, first.classes_))
            return fail(format("Model classes differ: classes_ {} against the first model's {}",
                               classes_text(model->classes_), classes_text(first.classes_)));
        // The shapes were checked equal just above, so both flat arrays have the same length.
        for (std::size_t i = 0; i < coef.size(); ++i) coef[i] += model->coef_->data[i];
        for (std::size_t i = 0; i < intercept.size(); ++i) intercept[i] += model->intercept_->data[i];
    }
    // For example, three models with coefficients 1, 2 and 6 average to (1 + 2 + 6) / 3 = 3.
    const double n = double(models.size());
    for (double& c : coef) c /= n;
    for (double& b : intercept) b /= n;
    return out;
}

}  // namespace velmoran::meta
