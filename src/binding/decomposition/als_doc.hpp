// What help() shows of ALS (see binding/py/doc.hpp); included by als_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ClassDoc;

// Designated initialisers must follow ClassDoc's member order (summary, description, parameters,
// methods, notes, examples), or the header does not compile. The three parameter entries name the
// keywords that als_class passes to init, in the same order, so renaming an argument there also
// means renaming it here. Each method entry is name, summary and arguments, then optionally
// returns and a remark. fit stops after its arguments, while predict adds one unnamed float return
// and a remark quoting the ValueError text. Each Notes paragraph after the first starts with "\n",
// which after the previous line's own newline leaves a blank line between paragraphs. The doctest
// expects round(model.predict(0, 0)) to print 5, the value of R[0][0] in the 4 x 4 example matrix.
inline const ClassDoc als_doc{
    .summary = "Factorise a user-by-item rating matrix by alternating least squares.",
    .description =
        "fit learns a factor vector per user and per item so that their dot product approaches\n"
        "every rating above 0, solving for all users with the items fixed, then for all items,\n"
        "iterations times. The start is drawn unseeded. predict returns one user's score of one item.",
    .parameters =
        {
            {"factors", "int", "Length of each user's and each item's factor vector."},
            {"iterations", "int", "Rounds of solving for the users, then the items."},
            {"regularization", "float", "Ridge weight added to each least-squares system, in the ratings' units."},
        },
    .methods =
        {
            {"fit",
             "Learn the user and item factors from the ratings R.",
             {{"R", "ndarray of float64, shape (n_users, n_items)",
               "Ratings; an entry not above 0 (0, negative, NaN, -infinity) counts as unrated."}}},
            {"predict",
             "Score one item for one user: the dot product of their factors.",
             {{"user_id", "int", "Row of R, below n_users."}, {"item_id", "int", "Column of R, below n_items."}},
             {{"", "float", "The predicted rating."}},
             "An index out of range raises ValueError (\"user_id 10 is out of range for 4 users\")."},
        },
    .notes =
        "Only ratings above 0 enter the fit: an unrated entry constrains nothing, so the factors\n"
        "rank unseen items poorly. On 3,000 users by 2,000 items with 2 % rated 1 to 5, the\n"
        "precision@10 of held-out ratings among each user's unrated items is 0.014, no better\n"
        "than ranking by popularity (0.014), where implicit-feedback ALS, which weighs every\n"
        "unrated entry as a weak 0, reaches 0.060. To rank unseen items, fill the unrated entries\n"
        "with a small positive value such as 0.01 before fit (0.059 here); the fit then solves\n"
        "over every entry and takes longer.\n"
        "\nNaN and -infinity count as unrated, as every entry not above 0 does; +infinity is\n"
        "refused.\n"
        "\nregularization is added to the normal equations in the ratings' units: the same\n"
        "ratings in other units are regularised differently. On 300 users by 200 items with\n"
        "20 % rated between 1 and 7, the error of held-out ratings is 0.006, and with every\n"
        "rating times 1e-3 (the error taken back to the first units) 2.06; regularization\n"
        "times 1e-3 brings it to 0.15 (the starting factors are not scaled along). Keep\n"
        "ratings in units of about 1, such as 1 to 5 stars.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import ALS\n"
        ">>> R = np.array([[5.0, 3.0, 0.0, 1.0], [4.0, 0.0, 0.0, 1.0],\n"
        "...               [1.0, 1.0, 0.0, 5.0], [0.0, 1.0, 5.0, 4.0]])\n"
        ">>> model = ALS(factors=2, iterations=20)\n"
        ">>> model.fit(R)\n"
        ">>> round(model.predict(0, 0))\n"
        "5\n",
};

}  // namespace velmoran::bind
