"""Gradient boosting and histogram gradient boosting."""

import ctypes
import math
import os
import pickle
import re
import struct
import subprocess
import sys

import numpy as np
import pytest

import velmoran._core as core
from test_tree_compiler import build_library, run_rows

NAN, INF = float("nan"), float("inf")
BIGGEST = float(np.finfo(np.float64).max)

REGRESSORS = [core.GradientBoostingRegressor, core.HistGradientBoostingRegressor]
CLASSIFIERS = [core.GradientBoostingClassifier, core.HistGradientBoostingClassifier]
HIST = [core.HistGradientBoostingRegressor, core.HistGradientBoostingClassifier]
ALL = REGRESSORS + CLASSIFIERS


def by_name(cls):
    return cls.__name__


def data(seed=0, rows=1500, cols=4):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, cols)) * [1.0, 1e6, 1e-6, 3.0][:cols]
    signal = X[:, 0] + np.sin(X[:, 1] / 1e6) * 2 + (X[:, 2] > 0)
    return X, signal + rng.normal(size=rows) * 0.2, np.where(signal > 0.5, 7.0, 3.0)


def fitted(cls, rows=1500, **params):
    X, value, label = data(rows=rows)
    model = cls(**{"n_estimators": 20, "max_depth": 3, "random_state": 1, **params})
    model.fit(X, label if cls in CLASSIFIERS else value)
    return model


# ---- main paths ------------------------------------------------------------------------------


@pytest.mark.parametrize("cls", REGRESSORS, ids=by_name)
def test_regressors_learn_and_predict_their_training_scores_again(cls):
    X, y, _ = data()
    model = cls(60, 0.2, 3, 0)
    model.fit(X, y)
    predicted = model.predict(X)
    assert 1 - np.mean((predicted - y) ** 2) / np.var(y) > 0.8
    assert model.predict(X).tobytes() == predicted.tobytes()
    assert model.predict(np.ones((0, 4))).shape == (0,)


@pytest.mark.parametrize("cls", CLASSIFIERS, ids=by_name)
def test_classifiers_label_with_their_classes(cls):
    X, _, y = data()
    model = cls(40, 0.3, 3, 0)
    model.fit(X, y)
    labels = model.predict(X)
    assert set(labels) == {3.0, 7.0} and np.mean(labels == y) > 0.9
    proba = model.predict_proba(X)
    assert proba.shape == (len(X), 2) and proba.flags.c_contiguous
    np.testing.assert_array_equal(proba.sum(axis=1), 1.0)
    np.testing.assert_array_equal(labels, np.where(proba[:, 1] >= 0.5, 7.0, 3.0))
    assert model.predict_proba(np.ones((0, 4))).shape == (0, 2)


def test_stage_updates_follow_the_residuals():
    # init 5; stage 0 fits residuals -5/5 and adds half of them; stage 1 the rest's half.
    X, y = np.arange(4.0).reshape(4, 1), np.array([0.0, 0.0, 10.0, 10.0])
    model = core.GradientBoostingRegressor(2, 0.5, 1, 0)
    model.fit(X, y)
    np.testing.assert_array_equal(model.predict(X), [1.25, 1.25, 8.75, 8.75])
    text = model.compile("c")
    assert "    double sum = 5.0;\n" in text and "    sum += 0.5 * tree_1(X);\n" in text


def test_classifier_starts_from_the_log_odds():
    # One constant column: no stage can split, and each stage's single leaf, the
    # mean residual from the start, is 0, so the start is what predictions show.
    X = np.zeros((4, 1))
    model = core.GradientBoostingClassifier(3, 0.5)
    model.fit(X, np.array([0.0, 0.0, 0.0, 1.0]))
    np.testing.assert_allclose(model.predict_proba(X)[:, 1], 0.25)
    assert "double sum = " + repr(math.log(0.25 / (1 - 0.25))) + ";" in model.compile("c")
    # balanced labels: raw score exactly 0, so every row gets the second class
    model.fit(X, np.array([2.0, 5.0, 2.0, 5.0]))
    np.testing.assert_array_equal(model.predict_proba(X), 0.5)
    np.testing.assert_array_equal(model.predict(X), 5.0)


@pytest.mark.parametrize("cls", ALL, ids=by_name)
def test_seed_only_changes_the_stored_stage_seeds(cls):
    X = data()[0]
    a, b = fitted(cls, random_state=0), fitted(cls, random_state=2**64 - 1)  # seeds wrap past 2^64 - 1
    assert a.predict(X).tobytes() == b.predict(X).tobytes()
    assert a.__getstate__() != b.__getstate__()


def test_results_do_not_depend_on_the_pool_size():
    script = (
        "import pickle, sys; sys.path.insert(0, %r); import test_ensemble_boosting as t; "
        "sys.stdout.buffer.write(pickle.dumps(t.states_on_many_rows()))"
    ) % os.path.dirname(__file__)
    env = {**os.environ, "VELMORAN_NUM_THREADS": "1"}
    alone = pickle.loads(subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, check=True).stdout)
    assert alone == states_on_many_rows()


def states_on_many_rows():
    # enough rows that binning, bin codes, split search and stage sums all split their work
    return [fitted(cls, rows=40_000, n_estimators=3).__getstate__() for cls in ALL]


@pytest.mark.parametrize("plain, hist", [REGRESSORS, CLASSIFIERS], ids=["regressor", "classifier"])
def test_plain_model_in_binned_mode_grows_the_histogram_model_stages(plain, hist):
    # Whole numbers spanning 0..254 in every column are their own equal-width
    # bins, so both models grow their stages on the same codes.
    rng = np.random.default_rng(3)
    X = rng.integers(0, 255, size=(3000, 4)).astype(float)
    X[0], X[1] = 0.0, 254.0
    y = X[:, 0] * 0.01 + (X[:, 1] > 90) + rng.normal(size=3000) * 0.1
    if plain in CLASSIFIERS:
        y = (y > np.median(y)).astype(float)
    histogram = hist(8, 0.3, 4, 5)
    histogram.fit(X, y)
    binned = plain(8, 0.3, 4, 5)
    binned.__setstate__(binned.__getstate__()[:-9] + b"\x01" + struct.pack("<Q", 255))  # is_binned, max_bins
    binned.fit(X, y)
    assert histogram.__getstate__().startswith(binned.__getstate__())
    assert binned.predict(X).tobytes() == histogram.predict(X).tobytes()


# ---- messages and the faults mended --------------------------------------------------------------

@pytest.mark.parametrize("cls", CLASSIFIERS, ids=by_name)
@pytest.mark.parametrize("y", [[1.0, 1.0], [5.0], [0.0, 1.0, 2.0]])
def test_classifiers_are_binary_only_and_say_so_by_name(cls, y):
    # Each classifier names itself: the histogram one used to name the other.
    with pytest.raises(ValueError, match=f"^{cls.__name__} currently only supports binary classification$"):
        cls().fit(np.zeros((len(y), 1)), np.array(y))


@pytest.mark.parametrize("cls", CLASSIFIERS, ids=by_name)
def test_signed_zeros_are_one_class(cls):
    model = cls(2)
    model.fit(np.arange(3.0).reshape(3, 1), np.array([0.0, -0.0, 1.0]))
    assert set(model.predict(np.arange(3.0).reshape(3, 1))) <= {0.0, 1.0}


@pytest.mark.parametrize("cls", ALL, ids=by_name)
@pytest.mark.parametrize(
    "n_estimators, learning_rate, message",
    [
        (0, 0.1, "n_estimators must be at least 1, got 0"),
        (20, 0.0, "learning_rate must be a finite number above 0, got 0"),
        (20, -1.0, "learning_rate must be a finite number above 0, got -1"),
        (20, NAN, "learning_rate must be a finite number above 0, got NaN"),
        (20, INF, "learning_rate must be a finite number above 0, got inf"),
        (20, -INF, "learning_rate must be a finite number above 0, got -inf"),
    ],
)
def test_settings_without_meaning_are_refused_at_fit_and_keep_the_fit(cls, n_estimators, learning_rate, message):
    # The constructor keeps any value; fit refuses no stages, and a step that
    # does not move towards the target, before it changes anything.
    X, value, label = data()
    restored = fitted(cls)
    restored.__setstate__(struct.pack("<Qd", n_estimators, learning_rate) + restored.__getstate__()[16:])
    predicted = restored.predict(X)
    for model in (restored, cls(n_estimators, learning_rate)):
        before = model.__getstate__()
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            model.fit(X, label if cls in CLASSIFIERS else value)
        assert model.__getstate__() == before
    assert restored.predict(X).tobytes() == predicted.tobytes()


@pytest.mark.parametrize("cls", ALL, ids=by_name)
@pytest.mark.parametrize(
    "y, message",
    [
        (np.array([0.0, 1.0, 1.0]), "^Sample count mismatch: X has 4 rows, y has 3 elements$"),
        # A regressor's target, or a classifier's label.
        (np.array([0.0, 1.0, NAN, 1.0]), "^(Input y contains NaN|Labels must not be NaN)"),
    ],
)
def test_bad_targets_are_refused_and_change_nothing(cls, y, message):
    model = fitted(cls)
    state = model.__getstate__()
    with pytest.raises(ValueError, match=message):
        model.fit(np.ones((4, 2)), y)
    assert model.__getstate__() == state


@pytest.mark.parametrize("cls", CLASSIFIERS, ids=by_name)
def test_failed_fit_keeps_the_fitted_state(cls):
    model = fitted(cls)
    state = model.__getstate__()
    with pytest.raises(ValueError, match=f"^{cls.__name__} currently only supports binary classification$"):
        model.fit(np.full((3, 7), 9.0), np.array([0.0, 1.0, 2.0]))  # new bounds would have 7 columns
    assert model.__getstate__() == state


def test_categorical_features_argument():
    X, y, _ = data(rows=200)
    X[:, 3] = np.round(X[:, 3])
    model = core.GradientBoostingRegressor(5)
    model.fit(X, y, categorical_features=[3])
    with_list = model.__getstate__()
    with pytest.raises(TypeError, match="categorical_features"):
        model.fit(X, y, categorical_features="3")
    assert model.__getstate__() == with_list
    model.fit(X, y)
    assert model.__getstate__()[-17:-9] == bytes(8)  # the list is empty again


@pytest.mark.parametrize("cls", [core.GradientBoostingRegressor, core.GradientBoostingClassifier], ids=by_name)
def test_categorical_features_as_a_mask_of_bools(cls):
    # One bool per column, as scikit-learn takes it: True used to be read as column 1.
    X, value, label = data(rows=200)
    X[:, 3] = np.round(X[:, 3])
    y = label if cls is core.GradientBoostingClassifier else value
    numbers = cls(5, 0.3, 3, 1)
    numbers.fit(X, y, categorical_features=[3])
    mask = [j == 3 for j in range(X.shape[1])]
    for given in (mask, np.array(mask), [np.bool_(m) for m in mask]):
        model = cls(5, 0.3, 3, 1)
        model.fit(X, y, categorical_features=given)
        assert model.__getstate__() == numbers.__getstate__()
    with pytest.raises(TypeError, match="^argument 'categorical_features': give column numbers or one bool per"):
        model.fit(X, y, categorical_features=[2, True])
    assert model.__getstate__() == numbers.__getstate__()


@pytest.mark.parametrize("cls", ALL, ids=by_name)
def test_unsupported_language(cls):
    with pytest.raises(ValueError, match="^Unsupported language: C$"):
        cls().compile("C")


def test_constructor_arguments():
    a, b = core.HistGradientBoostingRegressor(), core.HistGradientBoostingRegressor(100, 0.1, None, None)
    assert a.__getstate__() == b.__getstate__()
    with pytest.raises(ValueError, match="^n_estimators must be at least 1, got -1$"):
        core.HistGradientBoostingRegressor(n_estimators=-1)
    with pytest.raises(TypeError):
        core.GradientBoostingRegressor(n_estimators=None)
    with pytest.raises(TypeError):
        core.HistGradientBoostingRegressor().fit(np.ones((2, 2)), np.ones(2), None)


@pytest.mark.parametrize("cls", ALL, ids=by_name)
def test_help_says_to_limit_the_depth_and_keeps_the_signature(cls):
    assert "max_depth=3" in cls.__doc__ and "memorises the training rows" in cls.__doc__
    assert cls.__text_signature__ == "(n_estimators=100, learning_rate=0.1, max_depth=None, random_state=None)"


# ---- binning -------------------------------------------------------------------------------------


def bounds(model, columns):
    """mins, maxs and bins from the tail of a histogram model's state."""
    tail = model.__getstate__()[-(8 + 2 * (8 + 8 * columns)) :]
    values = struct.unpack(f"<Q{columns}dQ{columns}dQ", tail)
    assert values[0] == values[columns + 1] == columns
    return list(values[1 : columns + 1]), list(values[columns + 2 : -1]), values[-1]


def test_bounds_ignore_nan_and_keep_the_sentinels():
    X = np.array([[1.0, NAN, 4.0, -1.0], [NAN, NAN, 4.0, 2.0], [-3.0, NAN, 4.0, 5.0]])
    model = core.HistGradientBoostingRegressor(1)
    model.fit(X, np.array([1.0, 2.0, 3.0]))
    mins, maxs, bins = bounds(model, 4)
    assert mins == [-3.0, BIGGEST, 4.0, -1.0] and maxs == [1.0, -BIGGEST, 4.0, 5.0] and bins == 255
    state = model.__getstate__()
    assert state[-(8 + 2 * 40) - 9 :][:9] == b"\x01" + struct.pack("<Q", 255)  # is_binned, max_bins


@pytest.mark.parametrize("bad", [INF, -INF])
def test_an_infinite_bound_is_refused(bad):
    # It made every bin of its column infinitely wide: on 2,000 rows whose second
    # column carries a sine of the target, one infinity there took the training
    # R^2 from 1.000 to 0.995, the column's finite values all in one bin.
    model = core.HistGradientBoostingRegressor(1)
    model.fit(np.array([[1.0, 2.0], [3.0, 4.0]]), np.array([1.0, 2.0]))
    before = model.__getstate__()
    with pytest.raises(ValueError, match="^Input contains infinity values$"):
        model.fit(np.array([[1.0, bad], [3.0, 4.0]]), np.array([1.0, 2.0]))
    assert model.__getstate__() == before


@pytest.fixture(scope="module")
def bin_value(tmp_path_factory):
    """The generated C's binning of one value, which the tests below also hold
    against predict on raw rows."""
    library = build_library(tmp_path_factory.mktemp("bins"), "#include <math.h>\n" + fitted(HIST[0]).compile("c"))
    function = library.bin_value
    function.restype = ctypes.c_double
    function.argtypes = [ctypes.c_double] * 4
    return function


@pytest.mark.parametrize(
    "x, expected",
    [(5, 127), (0.04, 1), (9.99, 254), (10, 254), (11, 254), (0, 0), (-1, 0), (NAN, 0), (-INF, 0), (INF, 254)],
)
def test_equal_width_bins(bin_value, x, expected):
    assert bin_value(x, 0.0, 10.0, 25.5) == expected


@pytest.mark.parametrize(
    "lo, hi, x, expected",
    [
        (3.0, 3.0, 3.0, 0),  # a constant column: at or below goes to 0, above to 254
        (3.0, 3.0, 3.5, 254),
        (BIGGEST, -BIGGEST, 1e300, 0),  # a column that was all NaN
        (BIGGEST, -BIGGEST, INF, 254),
        (0.0, 1e-300, 5e-301, 127),  # a tiny range
        (-BIGGEST, BIGGEST, 0.0, 0),  # the range overflows: scale 0
    ],
)
def test_bin_edge_cases(bin_value, lo, hi, x, expected):
    scale = 1.0 / ((hi - lo) / 255) if hi > lo else 1.0
    assert bin_value(x, lo, hi, scale) == expected


# ---- C export --------------------------------------------------------------------------------------


def raw_rows(X, seed=3):
    rng = np.random.default_rng(seed)
    rows = X[rng.integers(0, len(X), size=300)].copy()
    rows[rng.random(rows.shape) < 0.1] = NAN
    rows[:6] = [[INF] * 4, [-INF] * 4, [1e300] * 4, [-1e300] * 4, [0.0] * 4, [-0.0] * 4]
    return np.ascontiguousarray(rows)


@pytest.mark.parametrize("cls", REGRESSORS, ids=by_name)
def test_compiled_regressor_agrees_bit_for_bit_on_raw_rows(cls, tmp_path):
    X, y, _ = data()
    X[::11, 0] = NAN
    X[:, 3] = 2.0  # constant column
    model = cls(15, 0.3, 4, 0)
    model.fit(X, y)
    library = build_library(tmp_path, "#include <math.h>\n" + model.compile("c"))
    library.predict.restype = ctypes.c_double
    rows = raw_rows(X)
    compiled = np.array(run_rows(library.predict, rows))
    assert compiled.tobytes() == model.predict(rows).tobytes()


@pytest.mark.parametrize("cls", CLASSIFIERS, ids=by_name)
def test_compiled_classifier_agrees_on_raw_rows(cls, tmp_path):
    X, _, y = data(1)
    model = cls(15, 0.3, 4, 0)
    model.fit(X, y)
    library = build_library(tmp_path, "#include <math.h>\n" + model.compile("c"))
    library.predict.restype = ctypes.c_int
    library.predict_proba.restype = ctypes.c_double
    rows = raw_rows(X)
    proba = np.array(run_rows(library.predict_proba, rows))
    assert proba.tobytes() == model.predict_proba(rows)[:, 1].copy().tobytes()
    assert np.array([3.0, 7.0])[run_rows(library.predict, rows)].tolist() == model.predict(rows).tolist()


@pytest.mark.parametrize("cls", ALL, ids=by_name)
def test_unfitted_text_compiles_to_the_initial_prediction(cls, tmp_path):
    library = build_library(tmp_path, "#include <math.h>\n" + cls().compile("c"))
    function = library.predict_proba if cls in CLASSIFIERS else library.predict
    function.restype = ctypes.c_double
    assert run_rows(function, np.zeros((1, 1))) == [0.5 if cls in CLASSIFIERS else 0.0]


def test_hist_text_thresholds_are_in_bin_units():
    text = fitted(core.HistGradientBoostingRegressor).compile("c")
    thresholds = [float(line.split("<= ")[1].split(")")[0]) for line in text.splitlines() if "<= " in line and "X[" in line]
    assert thresholds and all(t % 1 == 0.5 and 0 < t < 254 for t in thresholds)


# ---- state records -----------------------------------------------------------------------------------


DEFAULT_REGRESSOR = bytes.fromhex("6400000000000000" "9a9999999999b93f" "00" "00" + "00" * 24 + "00" "0001000000000000")


def test_default_records():
    assert core.GradientBoostingRegressor().__getstate__() == DEFAULT_REGRESSOR
    classifier = DEFAULT_REGRESSOR[:26] + b"\x00" + DEFAULT_REGRESSOR[26:]
    assert core.GradientBoostingClassifier().__getstate__() == classifier
    hist_tail = bytes(16) + struct.pack("<Q", 255)
    assert core.HistGradientBoostingRegressor().__getstate__() == DEFAULT_REGRESSOR + hist_tail
    assert core.HistGradientBoostingClassifier().__getstate__() == classifier + hist_tail


def node(feature, left, right, value):
    categories = struct.pack("<Q", 0)
    return struct.pack("<Qd?", feature, 0.5, False) + categories + struct.pack("<QQQdQ?", left, right, 1, value, 1, False)


def one_stage_regressor(nodes):
    tree = b"\x00" + struct.pack("<QQ", 2, 1) + b"\x00\x00" + struct.pack("<Q", len(nodes)) + b"".join(nodes)
    tree += struct.pack("<Q?Q", 0, False, 256)
    head = struct.pack("<Qd", 1, 1.0) + b"\x00\x00" + struct.pack("<dQ", 0.0, 1)
    return head + tree + struct.pack("<Q?Q", 0, False, 256)


def test_restored_stage_on_a_column_past_any_matrix_is_refused():
    model = core.GradientBoostingRegressor()
    leaf = 2**64 - 1
    model.__setstate__(one_stage_regressor([node(2**64 - 1, 1, 2, 0.0), node(0, leaf, leaf, 1.0), node(0, leaf, leaf, 2.0)]))
    with pytest.raises(ValueError, match="^X has 3 features, but the tree splits on feature 18446744073709551615$"):
        model.predict(np.ones((2, 3)))
    model.__setstate__(one_stage_regressor([node(2, 1, 2, 0.0), node(0, leaf, leaf, 1.0), node(0, leaf, leaf, 2.0)]))
    np.testing.assert_array_equal(model.predict(np.array([[0.0, 0.0, 0.0], [0.0, 0.0, 1.0]])), [1.0, 2.0])




@pytest.mark.parametrize("cls", [core.GradientBoostingRegressor, core.GradientBoostingClassifier])
def test_a_split_beside_an_infinity_parts_its_rows(cls, tmp_path):
    # Infinities are values to the stage trees: the threshold between 2 and +inf was
    # +inf, which parted nothing, so every row got the same prediction.
    X = np.array([[0.0, 0], [1, INF], [2, 0], [3, INF], [4, -INF], [5, 0]])
    y = np.array([0.0, 1, 0, 1, 1, 0])
    model = cls(n_estimators=20, learning_rate=0.5, max_depth=1)
    model.fit(X, y)
    predicted = model.predict(X)
    assert (predicted.round() == y).all()
    library = build_library(tmp_path, "#include <math.h>\n" + model.compile("c"))
    function = library.predict_proba if cls is core.GradientBoostingClassifier else library.predict
    function.restype = ctypes.c_double
    rows = np.array([[0.0, 7.0], [0, INF], [0, -INF], [0, NAN], [0, BIGGEST]])
    from_c = np.array(run_rows(function, rows))
    expected = model.predict_proba(rows)[:, 1] if cls is core.GradientBoostingClassifier else model.predict(rows)
    assert from_c.tobytes() == expected.tobytes()
