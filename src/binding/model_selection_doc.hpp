// What help() shows of train_test_split and the fold splitters (see binding/py/doc.hpp); included by
// model_selection_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;
using py::FunctionDoc;
using py::MethodDoc;

// ---- the fold splitters ----

inline const ArgDoc folds_n_splits{"n_splits", "int", "Number of folds, each the test part once."};
// Shared by the StratifiedKFold and GroupKFold split docs, whose bound methods name their first
// parameter _X and never read it. TimeSeriesSplit reads the length of its X, so it has its own
// entry.
inline const ArgDoc unused_arg{"_X", "object", "Not read; there for the usual split(X, y) call."};
// Describes what folds_to_python builds: a list with one (train, test) tuple of int64 arrays per
// fold.
inline const ArgDoc fold_pairs{"", "list of (ndarray of int64, ndarray of int64)",
                               "One (train, test) pair of row numbers per fold, in fold order."};

// The example with y = [0,0,0,1,1,1] and 3 folds traces as follows. Class 0 deals rows 0, 1, 2 to
// folds 0, 1, 2, and class 1 starts again at fold 0 with rows 3, 4, 5. So fold 0 tests [0 3] and
// trains on folds 1 then 2: [1 4 2 5]. In the notes' case of two three-row classes in 5 folds,
// both classes fill only folds 0 to 2, which leaves folds 3 and 4 empty.
inline const ClassDoc stratified_k_fold_doc{
    .summary = "Split rows into folds that each hold every class's share of the rows.",
    .description =
        "split deals each class's rows over the folds in turn (fold 0, 1, ..., 0, 1, ...), the\n"
        "classes in order of first appearance, each starting again at fold 0; every fold is the\n"
        "test part once and the other folds, in ascending order, are its training part.",
    .parameters =
        {
            folds_n_splits,
            {"shuffle", "bool", "Shuffle each class's rows before dealing them."},
            {"random_state", "int or None",
             "Seed of the shuffle; None draws one from the system, so every split differs."},
        },
    .methods =
        {
            {"split",
             "Return the (train, test) row numbers of each fold.",
             {unused_arg, {"y", "ndarray of int64, shape (n_samples,)", "Class labels, contiguous."}},
             {fold_pairs}},
        },
    .notes =
        "Class sizes are not compared with n_splits: a class of fewer rows than folds leaves\n"
        "the last folds without it, and every class starts at fold 0, so the first folds hold\n"
        "at least as many rows as the last (two classes of three rows in 5 folds: folds 3 and\n"
        "4 have empty test parts). y must be int64: map other labels with np.unique(y,\n"
        "return_inverse=True)[1].\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import StratifiedKFold\n"
        ">>> y = np.array([0, 0, 0, 1, 1, 1])\n"
        ">>> for train, test in StratifiedKFold(n_splits=3).split(None, y):\n"
        "...     print(train, test)\n"
        "[1 4 2 5] [0 3]\n"
        "[0 3 2 5] [1 4]\n"
        "[0 3 1 4] [2 5]\n",
};

// The example has 10 rows and 3 splits, so there are 4 blocks and each test window has 10 // 4 = 2
// rows. The 2 leftover rows join the first block, making it rows 0 to 3. Fold 0 trains on rows 0
// to 3 and tests on 4 to 5, and the last fold tests rows 8 and 9.
inline const ClassDoc time_series_split_doc{
    .summary = "Split ordered rows into growing training windows, each followed by a test window.",
    .description =
        "split cuts n_samples rows into n_splits + 1 equal blocks (the remainder joins the\n"
        "first): fold i trains on every row before block i + 1 and tests on that block, so no\n"
        "row is tested on a model that saw a later one.",
    .parameters = {folds_n_splits},
    .methods =
        {
            {"split",
             "Return the (train, test) row numbers of each window.",
             {{"X", "object with len()", "The rows; only their number is read."}},
             {fold_pairs}},
        },
    .notes =
        "n_samples must be greater than n_splits, else split raises ValueError. Every test\n"
        "window has n_samples // (n_splits + 1) rows and the last ends at the last row.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import TimeSeriesSplit\n"
        ">>> for train, test in TimeSeriesSplit(n_splits=3).split(np.zeros(10)):\n"
        "...     print(train, test)\n"
        "[0 1 2 3] [4 5]\n"
        "[0 1 2 3 4 5] [6 7]\n"
        "[0 1 2 3 4 5 6 7] [8 9]\n",
};

// In the example, groups 7, 8 and 9 appear in that order and go to folds 0, 1 and 2. Fold 0
// therefore tests rows 0 and 1 (group 7) and trains on the rows of groups 8 and 9. groups must be
// a contiguous int64 array, or split raises ValueError.
inline const ClassDoc group_k_fold_doc{
    .summary = "Split rows into folds so that no group has rows on both sides of a split.",
    .description =
        "split deals whole groups over the folds in turn, in order of first appearance (not\n"
        "weighted by size); each fold is the test part once and the rows of the other folds'\n"
        "groups are its training part.",
    .parameters = {folds_n_splits},
    .methods =
        {
            {"split",
             "Return the (train, test) row numbers of each fold.",
             {unused_arg,
              {"_y", "object", "Not read."},
              {"groups", "ndarray of int64, shape (n_samples,)", "Group id of each row, contiguous."}},
             {fold_pairs}},
        },
    .notes =
        "Fewer distinct groups than n_splits raise ValueError. Groups are dealt by count,\n"
        "not balanced by their rows, so folds may differ in size where the groups do.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import GroupKFold\n"
        ">>> groups = np.array([7, 7, 8, 8, 9, 9])\n"
        ">>> for train, test in GroupKFold(n_splits=3).split(None, None, groups):\n"
        "...     print(train, test)\n"
        "[2 3 4 5] [0 1]\n"
        "[0 1 4 5] [2 3]\n"
        "[0 1 2 3] [4 5]\n",
};

// ---- train_test_split ----

inline constexpr const char* train_test_split_notes =
    "Sizes: a value strictly between 0 and 1 is a fraction of the rows, rounded half away\n"
    "from zero; a value of 1 or more is a count of rows, truncated (2.5 gives 2). So\n"
    "train_size=1.0 means one training row, while test_size=1.0 alone is refused with\n"
    "ValueError (give test_size=1 with train_size for one test row, or a fraction). When\n"
    "both are given, the rows beyond their sum are left out of both parts.\n"
    "\n"
    "Without shuffling, the test rows come first: test holds rows 0 to n_test - 1 and\n"
    "train the rows after them.\n"
    "\n"
    "With stratify, each class gives its share of the test and training rows (the floor\n"
    "of its share, then the rows left over to the classes with the largest remainders), so\n"
    "a test count below the number of classes leaves some classes out of the test part.\n"
    "A class of fewer than two rows raises ValueError.\n"
    "\n"
    "Each array is indexed with a NumPy array of row numbers, as NumPy arrays are, so a\n"
    "Python list such as a list of documents is refused with TypeError \"only integer\n"
    "scalar arrays can be converted to a scalar index\". Pass np.asarray(docs): its parts\n"
    "are arrays of str, which CountVectorizer and TfidfVectorizer take as they are.\n";

// The notes are kept in train_test_split_notes. In the first example, test_size=2 is a count, so 5
// rows give 2 test and 3 training rows. In the second, shuffle=False puts the test rows first,
// giving test [0 1] and train [2 3 4], while the tuple still lists train before test.
inline const FunctionDoc train_test_split_doc{
    .summary = "Split arrays into random training and test parts of the same rows.",
    .description =
        "Every array is split on the same row numbers: the result holds, for each array in\n"
        "turn, its training part then its test part. Without sizes, a quarter of the rows\n"
        "(rounded) is the test part.",
    .parameters =
        {
            {"*arrays", "NumPy arrays (or objects indexed by an int64 array), all of one length",
             "What to split, rows first."},
            {"test_size", "float, int or None", "The test rows: a fraction in (0, 1) or a count (see Notes)."},
            {"train_size", "float, int or None",
             "The training rows: a fraction in (0, 1) or a count; None: the rows the test part\n"
             "leaves."},
            {"random_state", "int or None",
             "Seed of the shuffles; None draws one from the system, so each call splits anew."},
            {"shuffle", "bool", "Shuffle the rows before splitting; False keeps their order."},
            {"stratify", "array-like of labels or None",
             "Class labels, one per row (integers, or anything whose str() names its class):\n"
             "each class is split in the proportions of the whole."},
        },
    .returns = {{"", "tuple of 2 * len(arrays) arrays",
                 "(a_train, a_test, b_train, b_test, ...), each indexed by the chosen rows."}},
    .notes = train_test_split_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import train_test_split\n"
        ">>> X = np.arange(10.0).reshape(5, 2)\n"
        ">>> y = np.array([0, 0, 1, 1, 1])\n"
        ">>> X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=2, random_state=0)\n"
        ">>> X_train.shape, X_test.shape\n"
        "((3, 2), (2, 2))\n"
        ">>> train_test_split(np.arange(5), test_size=2, shuffle=False)\n"
        "(array([2, 3, 4]), array([0, 1]))\n",
};

}  // namespace velmoran::bind
