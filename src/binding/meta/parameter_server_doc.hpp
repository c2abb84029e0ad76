// What help() shows of ParameterServer (see binding/py/doc.hpp); included by
// parameter_server_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

// Equal weight means a model trained on 10 rows and one trained on 1,000 each contribute half of
// the mean. In the example, a fits the even rows and b the odd ones, so merged.coef_ equals
// (a.coef_ + b.coef_) / 2. Points far on either side of the two clusters then predict 0 and 1.
inline const py::ClassDoc parameter_server_doc{
    .summary = "Federated averaging: one SGDClassifier from the mean of several.",
    .description =
        "aggregate returns a new SGDClassifier whose coef_ and intercept_ are the equal-weight\n"
        "means of the given models' and whose settings and classes_ are the first model's.\n"
        "The server keeps no state between calls.",
    .methods =
        {
            {"aggregate",
             "Average fitted SGDClassifier objects into a new one.",
             {{"models", "sequence of SGDClassifier",
               "Fitted models of the same classes and shapes, each of this library's SGDClassifier."}},
             {{"", "SGDClassifier", "A new model sharing no data with the inputs."}}},
        },
    .notes =
        "Every model weighs the same, whatever the number of rows it was trained on. An empty\n"
        "sequence, an unfitted model, or models of other shapes or classes raise ValueError;\n"
        "an element that is not this library's SGDClassifier (scikit-learn's included) raises\n"
        "TypeError.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import ParameterServer, SGDClassifier\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = np.r_[rng.normal(-2, 1, (40, 2)), rng.normal(2, 1, (40, 2))]\n"
        ">>> y = np.r_[np.zeros(40), np.ones(40)]\n"
        ">>> a, b = SGDClassifier(), SGDClassifier()\n"
        ">>> a.fit(X[::2], y[::2])\n"
        ">>> b.fit(X[1::2], y[1::2])\n"
        ">>> merged = ParameterServer().aggregate([a, b])\n"
        ">>> bool(np.allclose(merged.coef_, (a.coef_ + b.coef_) / 2))\n"
        "True\n"
        ">>> merged.predict(np.array([[-3.0, -3.0], [3.0, 3.0]]))\n"
        "array([0., 1.])\n",
};

}  // namespace velmoran::bind
