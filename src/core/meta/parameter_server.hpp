// Federated averaging of linear classifiers: equal-weight means of the models'
// coefficients and intercepts, the other settings taken from the first model.
#pragma once

#include <span>

#include "core/linear/sgd.hpp"

namespace velmoran::meta {

struct ParameterServer {
    // The sums run in sequence order, ((m0 + m1) + m2) + ..., then divide by n.
    Result<SGDClassifier> aggregate(std::span<const SGDClassifier* const> models) const;
};

}  // namespace velmoran::meta
