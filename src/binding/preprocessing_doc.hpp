// What help() shows of the root classes (see binding/py/doc.hpp); included by
// preprocessing_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;
using py::MethodDoc;

// ---- the scalers' shared methods ----

inline const ArgDoc scaler_X{"X", "ndarray of float64, shape (n_samples, n_features)",
                             "Rows to scale, with the columns seen by fit."};
// An ArgDoc with an empty name serves as a return-value entry. It fills the fourth slot of the
// transform, fit_transform and inverse_transform MethodDocs below, so all three document the same
// output.
inline const ArgDoc scaled_X{"", "ndarray of float64, shape (n_samples, n_features)", "A new array."};

// Builds the four method docs both scalers share; only fit's summary differs per class and is
// passed in. Each brace group reads name, summary, parameters, then returns, and fit lists no
// returns. The X of fit and fit_transform is written inline as finite training rows rather than
// reusing scaler_X. Each call returns a new vector, so the two ClassDocs hold separate copies.
inline std::vector<MethodDoc> scaler_method_docs(const char* fit_summary) {
    return {
        {"fit", fit_summary, {{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows, finite."}}},
        {"transform", "Scale X with the statistics of the last fit.", {scaler_X}, {scaled_X}},
        {"fit_transform",
         "Fit on X, then transform X.",
         {{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows, finite."}},
         {scaled_X}},
        {"inverse_transform",
         "Undo transform: rows on the scale of the training data.",
         {{"X", "ndarray of float64, shape (n_samples, n_features)", "Scaled rows."}},
         {scaled_X}},
    };
}

// ---- StandardScaler ----

inline const ClassDoc standard_scaler_doc{
    .summary = "Standardise each column: subtract its mean, divide by its standard deviation.",
    .description =
        "fit learns each column's mean and population variance (divided by n); transform\n"
        "maps x to (x - mean) / scale, so each column of the training data has mean 0\n"
        "and variance 1. Every call refuses NaN and infinite values with ValueError.",
    .parameters =
        {
            {"with_mean", "bool", "Subtract the mean; False leaves each column's origin where it is."},
            {"with_std", "bool", "Divide by the standard deviation; False only centres."},
        },
    .attributes =
        {
            {"mean", "ndarray of float64, shape (n_features,) or None",
             "Each column's mean; None before fit (with_mean=False still stores it)."},
            {"var", "ndarray of float64, shape (n_features,) or None", "Each column's population variance."},
            {"scale", "ndarray of float64, shape (n_features,) or None",
             "What transform divides by: the standard deviation, 1 for a column whose variance\n"
             "is 0 or within the rounding error of its mean (a constant column of 0.1)."},
            {"n_samples_seen", "int", "Rows of the last fit; 0 before fit."},
        },
    .methods = scaler_method_docs("Learn each column's mean and variance from X."),
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import StandardScaler\n"
        ">>> X = np.array([[0.0, 1.0], [2.0, 3.0], [4.0, 5.0]])\n"
        ">>> scaler = StandardScaler()\n"
        ">>> scaler.fit(X)\n"
        ">>> scaler.mean\n"
        "array([2., 3.])\n"
        ">>> print(np.round(scaler.transform(X), 4))\n"
        "[[-1.2247 -1.2247]\n"
        " [ 0.      0.    ]\n"
        " [ 1.2247  1.2247]]\n"
        ">>> print(np.round(scaler.inverse_transform(scaler.transform(X)), 4))\n"
        "[[0. 1.]\n"
        " [2. 3.]\n"
        " [4. 5.]]\n",
};

// ---- MinMaxScaler ----

inline const ClassDoc min_max_scaler_doc{
    .summary = "Map each column linearly onto a range, its minimum and maximum to the two ends.",
    .description =
        "fit learns each column's minimum and maximum; transform maps x to scale * x + min,\n"
        "with scale = (upper - lower) / (maximum - minimum), 1 for a constant column.\n"
        "Every call refuses NaN and infinite values with ValueError.",
    .parameters =
        {
            {"feature_range", "tuple of two floats",
             "(lower, upper), lower < upper (ValueError otherwise). Setting the property later\n"
             "takes effect at the next fit; the transforms keep the range of the last fit.",
             "(0.0, 1.0)"},
        },
    .attributes =
        {
            {"data_min", "ndarray of float64, shape (n_features,) or None", "Each column's minimum; None before fit."},
            {"data_max", "ndarray of float64, shape (n_features,) or None", "Each column's maximum."},
            {"scale", "ndarray of float64, shape (n_features,) or None",
             "What transform multiplies by: 1 for a constant column, 0 for a column whose range\n"
             "overflows to infinity (every value then maps to the lower end)."},
            {"min", "ndarray of float64, shape (n_features,) or None", "What transform adds after multiplying."},
            {"feature_range", "tuple of two floats", "The range the next fit uses (settable)."},
        },
    .methods = scaler_method_docs("Learn each column's minimum and maximum from X."),
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import MinMaxScaler\n"
        ">>> X = np.array([[0.0], [5.0], [10.0]])\n"
        ">>> scaler = MinMaxScaler(feature_range=(-1.0, 1.0))\n"
        ">>> print(scaler.fit_transform(X).ravel())\n"
        "[-1.  0.  1.]\n"
        ">>> scaler.data_min, scaler.data_max, scaler.scale\n"
        "(array([0.]), array([10.]), array([0.2]))\n"
        ">>> print(scaler.inverse_transform(np.array([[0.5]])))\n"
        "[[7.5]]\n",
};

// ---- LabelEncoder ----

inline const ArgDoc int_labels{"y", "ndarray of int64, shape (n_samples,)", "Integer labels."};
// Shared by fit_str and transform_str, so both document the same accepted inputs. A Python str is
// itself a sequence of one-character strings, which is why the entry names a lone str apart from
// lists and tuples.
inline const ArgDoc str_labels{"y", "sequence of str", "String labels (a list or tuple; a str alone is refused)."};
// Distinct bit patterns make 0.0 and -0.0 two classes, and NaNs with different payloads distinct
// too. In the IEEE-754 total order that fit_float documents, -0.0 sorts before 0.0, negative NaNs
// before every number and positive NaNs after infinity.
inline const ArgDoc float_labels{"y", "ndarray of float64, shape (n_samples,)",
                                 "Float labels; distinct bit patterns are distinct labels."};
// Input of all three inverse_transform_* methods, where k is the number of learned classes. For
// example, after fitting three distinct labels the valid codes are 0, 1 and 2.
inline const ArgDoc codes_in{"y", "ndarray of int64, shape (n_samples,)", "Indices 0 to k - 1."};
// Return entry of the three transform_* methods. The inverses give their own inline return entries
// instead, as each returns a different label type.
inline const ArgDoc codes_out{"", "ndarray of int64, shape (n_samples,)",
                              "Each label's index among the classes; an unseen label raises ValueError."};

// Sets no .parameters or .attributes, matching a constructor with no arguments and classes read
// only through get_classes_*. Tracing the example, the distinct labels sort to amsterdam, paris,
// tokyo (codes 0, 1, 2). So tokyo, paris encode to [2, 1], and [0, 2] decodes to amsterdam, tokyo.
inline const ClassDoc label_encoder_doc{
    .summary = "Map labels to the indices 0 to k - 1 of their ascending order, and back.",
    .description =
        "Three kinds of label, each with its methods: int64 (`*_int`), str (`*_str`) and\n"
        "float64 (`*_float`). The encoder holds one kind at a time: a fit of one kind\n"
        "forgets the classes of the other two.",
    .methods =
        {
            {"fit_int", "Learn the distinct integer labels of y, ascending.", {int_labels}},
            {"fit_str", "Learn the distinct string labels of y, ascending in byte order.", {str_labels}},
            {"fit_float", "Learn the distinct float labels of y, ascending in IEEE-754 total order.", {float_labels}},
            {"transform_int", "Indices of integer labels.", {int_labels}, {codes_out}},
            {"transform_str", "Indices of string labels.", {str_labels}, {codes_out}},
            {"transform_float", "Indices of float labels.", {float_labels}, {codes_out}},
            {"inverse_transform_int",
             "Integer labels of indices.",
             {codes_in},
             {{"", "ndarray of int64, shape (n_samples,)", "The labels; an index out of range raises ValueError."}}},
            {"inverse_transform_str",
             "String labels of indices.",
             {codes_in},
             {{"", "list of str, length n_samples", "The labels; an index out of range raises ValueError."}}},
            {"inverse_transform_float",
             "Float labels of indices.",
             {codes_in},
             {{"", "ndarray of float64, shape (n_samples,)", "The labels; an index out of range raises ValueError."}}},
            {"get_classes_int",
             "The integer classes of the last fit_int.",
             {},
             {{"", "list of int or None", "Ascending; None unless fit_int was the last fit."}}},
            {"get_classes_str",
             "The string classes of the last fit_str.",
             {},
             {{"", "list of str or None", "Ascending; None unless fit_str was the last fit."}}},
            {"get_classes_float",
             "The float classes of the last fit_float.",
             {},
             {{"", "list of float or None", "Ascending; None unless fit_float was the last fit."}}},
        },
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import LabelEncoder\n"
        ">>> encoder = LabelEncoder()\n"
        ">>> encoder.fit_str([\"paris\", \"tokyo\", \"paris\", \"amsterdam\"])\n"
        ">>> encoder.get_classes_str()\n"
        "['amsterdam', 'paris', 'tokyo']\n"
        ">>> encoder.transform_str([\"tokyo\", \"paris\"])\n"
        "array([2, 1])\n"
        ">>> encoder.inverse_transform_str(np.array([0, 2]))\n"
        "['amsterdam', 'tokyo']\n",
};

// ---- OneHotEncoder ----

inline constexpr const char* one_hot_encoder_notes =
    "transform_int and transform_str return a dense float64 array, rows x (levels of all\n"
    "columns) x 8 bytes: 2 columns of 1,000 levels at 300,000 rows take 4.8 GB, where\n"
    "scikit-learn's sparse output takes 0.02 GB. Transform the rows in batches, or give the\n"
    "trees the integer codes with fit(X, y, categorical_features=[...]): on 20,000 rows of\n"
    "2 such columns a depth-8 DecisionTreeClassifier scores 0.833 on the codes, 0.521 on\n"
    "the one-hot columns.\n"
    "\n"
    "fit_str and transform_str take a list of columns; a 2-D array is refused, as its\n"
    "rows would be read as columns. Pass list(X.T) for an array of rows x columns, and\n"
    "list(X) for one row per column (np.array([colors, sizes]), 2 x 100): list(X.T) of\n"
    "that one fits 100 columns of 2 values each.\n"
    "\n"
    "The inverse transforms take the first largest value of each column's block, compared\n"
    "as numbers: infinity is the largest value; a NaN is never taken after the block's\n"
    "first position, and a NaN at that position keeps the first category whatever follows.\n";


// The integer forms take a 2-D array of rows, one column per feature, unlike the string forms,
// which take a list of columns.
inline const ArgDoc int_rows{"X", "ndarray of int64, shape (n_samples, n_features)",
                             "Integer categories, one column a feature."};
// The outer list runs over features and each inner list over rows, so every inner list must have
// the same length n_samples.
inline const ArgDoc str_columns{"X_cols", "list of n_features lists of str, each of length n_samples",
                                "String categories, one list a column: pass list(X.T) for an array of rows."};
// The width is the sum of the columns' category counts, with the blocks in column order. For
// example, a column of two categories and one of three give 2 + 3 = 5 columns.
inline const ArgDoc one_hot_rows{"", "ndarray of float64, shape (n_samples, total categories)",
                                 "One block of 0/1 columns per feature, its categories in ascending order;\n"
                                 "an unknown category gives a block of zeros with handle_unknown=\"ignore\"."};
// Input of both inverse transforms, with the same width and block layout as one_hot_rows. Each
// block is decoded separately, per the rules in the notes.
inline const ArgDoc one_hot_in{"X", "ndarray of float64, shape (n_samples, total categories)",
                               "One-hot rows, as transform returns them."};

// Tracing the example, the categories sort in byte order, so L < M < S. Row 0 (blue, M) gives [1,
// 0] + [0, 1, 0]. Row 1 (green, XL) has two unknowns and becomes all zeros under "ignore".
// Decoding [0, 1 | 1, 0, 0] takes red and L. The size figure in the notes checks out: 300,000 rows
// × 2,000 columns × 8 bytes = 4.8e9 bytes.
inline const ClassDoc one_hot_encoder_doc{
    .summary = "Encode categorical columns as one-hot blocks of 0/1 columns.",
    .description =
        "fit learns each column's categories, ascending; transform gives each column a block\n"
        "of as many columns as it has categories, with a 1 in the category's place. Integer\n"
        "columns come as an int64 array (`*_int`), string columns as lists (`*_str`).",
    .parameters =
        {
            {"handle_unknown", "{\"error\", \"ignore\"}",
             "What transform does with a category fit never saw: raise ValueError, or give its\n"
             "block all zeros."},
        },
    .attributes =
        {
            {"categories", "list of n_features arrays of int64 or lists of str",
             "Each column's categories, ascending; empty before fit."},
        },
    .methods =
        {
            {"fit_int", "Learn each integer column's categories.", {int_rows}},
            {"fit_str", "Learn each string column's categories.", {str_columns}},
            {"transform_int", "One-hot rows of integer columns.", {int_rows}, {one_hot_rows}},
            {"transform_str", "One-hot rows of string columns.", {str_columns}, {one_hot_rows}},
            {"inverse_transform_int",
             "The integer category of each block's largest value.",
             {one_hot_in},
             {{"", "ndarray of int64, shape (n_samples, n_features)", "The categories."}}},
            {"inverse_transform_str",
             "The string category of each block's largest value.",
             {one_hot_in},
             {{"", "list of n_samples lists of n_features str", "The categories, one list a row."}}},
        },
    .notes = one_hot_encoder_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import OneHotEncoder\n"
        ">>> encoder = OneHotEncoder(handle_unknown=\"ignore\")\n"
        ">>> encoder.fit_str([[\"red\", \"blue\", \"red\"], [\"S\", \"M\", \"L\"]])\n"
        ">>> encoder.categories\n"
        "[['blue', 'red'], ['L', 'M', 'S']]\n"
        ">>> print(encoder.transform_str([[\"blue\", \"green\"], [\"M\", \"XL\"]]))\n"
        "[[1. 0. 0. 1. 0.]\n"
        " [0. 0. 0. 0. 0.]]\n"
        ">>> encoder.inverse_transform_str(np.array([[0.0, 1.0, 1.0, 0.0, 0.0]]))\n"
        "[['red', 'L']]\n",
};

}  // namespace velmoran::bind
