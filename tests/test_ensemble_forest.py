import ctypes
import hashlib
import pickle
import struct

import numpy as np
import pytest

import velmoran._core as core
from pool_runs import output_with_pool
from test_tree_compiler import build_library, run_rows
from tree_data import wide_ragged_data

FORESTS = [core.RandomForestClassifier, core.RandomForestRegressor]
forests = pytest.mark.parametrize("cls", FORESTS, ids=lambda c: c.__name__)


def data(n=400, seed=0, labels=(0.0, 1.0)):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 5))
    signal = X[:, 0] + X[:, 1] * X[:, 2]
    y_class = np.where(signal > 0, labels[1], labels[0])
    return X, y_class, signal + rng.normal(size=n) * 0.1


def target(cls, seed=0, n=400):
    X, y_class, y_value = data(n, seed)
    return X, (y_class if cls is core.RandomForestClassifier else y_value)


def r2(y, predicted):
    return 1 - np.sum((predicted - y) ** 2) / np.sum((y - y.mean()) ** 2)


def tree_arrays(tree):
    return (tree.children_left, tree.children_right, tree.feature, tree.threshold)


# ---- registration and the constructor ---------------------------------------------------


def test_registered_before_the_isolation_forest():
    names = core.__all__
    at = names.index("RandomForestClassifier")
    # the boosting classes come between the forests and the isolation forest
    assert names[at : at + 7] == [
        "RandomForestClassifier",
        "RandomForestRegressor",
        "GradientBoostingClassifier",
        "GradientBoostingRegressor",
        "HistGradientBoostingClassifier",
        "HistGradientBoostingRegressor",
        "IsolationForest",
    ]


@forests
def test_fit_signature_and_no_class_outputs(cls):
    assert cls.fit.__text_signature__ == "($self, X, y, categorical_features=None)"
    assert not hasattr(cls, "predict_proba") and not hasattr(cls, "classes_")


DEFAULT_REGRESSOR = bytes.fromhex("6400000000000000" "00" "0200000000000000" "0100000000000000" "00" "00") + bytes(
    8 + 8 + 4
) + b"\x01"
DEFAULT_CLASSIFIER = DEFAULT_REGRESSOR[:-13] + b"\x00" + DEFAULT_REGRESSOR[-13:]


def test_default_state_records():
    assert core.RandomForestRegressor().__getstate__() == DEFAULT_REGRESSOR
    assert core.RandomForestClassifier().__getstate__() == DEFAULT_CLASSIFIER


@pytest.mark.parametrize(
    "kwargs, tail",
    [
        ({"device": "cuda"}, b"\x01\x00\x00\x00\x01"),
        ({"device": "CUDA"}, b"\x01\x00\x00\x00\x01"),
        ({"device": " gpu"}, b"\x00\x00\x00\x00\x01"),
        ({"bootstrap": False}, b"\x00\x00\x00\x00\x00"),
        ({"bootstrap": np.bool_(False)}, b"\x00\x00\x00\x00\x00"),
    ],
)
def test_device_and_bootstrap_in_the_record(kwargs, tail):
    assert core.RandomForestClassifier(**kwargs).__getstate__()[-5:] == tail


def test_settings_are_kept_as_given():
    state = core.RandomForestClassifier(3, 4, 0, 0, 1, 2**64 - 1).__getstate__()
    assert state[:8 + 9 + 16 + 9 + 9] == (
        struct.pack("<Q", 3) + b"\x01" + struct.pack("<QQQ", 4, 0, 0) + b"\x01" + struct.pack("<Q", 1)
        + b"\x01" + struct.pack("<Q", 2**64 - 1)
    )


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"n_estimators": None}, TypeError),
        ({"device": None}, TypeError),
        ({"bootstrap": 1}, TypeError),
        ({"random_state": -1}, ValueError),
        ({"min_samples_leaf": 2**64}, OverflowError),
    ],
)
def test_constructor_refuses(kwargs, error):
    with pytest.raises(error):
        core.RandomForestRegressor(**kwargs)


# ---- fitting and predicting -----------------------------------------------------------------


def test_classifier_and_regressor_learn():
    X, y_class, y_value = data(2000)
    X_test, c_test, v_test = data(500, seed=1)
    c = core.RandomForestClassifier(n_estimators=30, random_state=0)
    c.fit(X, y_class)
    assert np.mean(c.predict(X_test) == c_test) > 0.85
    r = core.RandomForestRegressor(n_estimators=30, random_state=0)
    r.fit(X, y_value)
    predicted = r.predict(X_test)
    assert predicted.dtype == np.float64 and predicted.shape == (500,)
    assert r2(v_test, predicted) > 0.8


@pytest.mark.parametrize("labels", [(0.1, 0.2), (1e8, 1e8 + 1), (-3.3, 7e-300)])
def test_labels_come_back_exactly(labels):
    X, y, _ = data(300, labels=labels)
    forest = core.RandomForestClassifier(n_estimators=15, random_state=1)
    forest.fit(X, y)
    predicted = forest.predict(X)
    assert set(predicted.tolist()) == set(labels)
    assert np.mean(predicted == y) > 0.9


def test_predict_on_no_rows_and_on_too_narrow_x():
    X, y = target(core.RandomForestRegressor)
    forest = core.RandomForestRegressor(n_estimators=3, random_state=0)
    forest.fit(X, y)
    assert forest.predict(np.empty((0, 5))).shape == (0,)
    with pytest.raises(ValueError, match="^X has 1 features, but the tree splits on feature"):
        forest.predict(X[:, :1].copy())


@forests
def test_unfitted_forests(cls):
    forest = cls()
    assert forest.estimators_ == []
    with pytest.raises(ValueError, match="^Unsupported language: C$"):
        forest.compile("C")


@forests
def test_no_trees_are_refused_at_fit_and_keep_the_fit(cls):
    # The constructor keeps n_estimators 0; fit refuses it before it changes anything.
    X, y = target(cls)
    restored = cls(n_estimators=3, random_state=0)
    restored.fit(X, y)
    restored.__setstate__(struct.pack("<Q", 0) + restored.__getstate__()[8:])
    predicted = restored.predict(X)
    for forest in (restored, cls(n_estimators=0)):
        before = forest.__getstate__()
        with pytest.raises(ValueError, match="^n_estimators must be at least 1, got 0$"):
            forest.fit(X, y)
        assert forest.__getstate__() == before
    np.testing.assert_array_equal(restored.predict(X), predicted)


def test_estimators_are_tree_views():
    X, y = target(core.RandomForestClassifier)
    forest = core.RandomForestClassifier(n_estimators=3, max_depth=4, random_state=0)
    forest.fit(X, y)
    trees = forest.estimators_
    assert [type(t).__name__ for t in trees] == ["PyTree"] * 3
    assert all(t.node_count == len(t.children_left) and 1 <= t.max_depth <= 4 for t in trees)
    assert forest.estimators_ is not trees


def test_categorical_features_follow_each_fit():
    X, y = target(core.RandomForestRegressor)
    X[:, 3] = np.round(np.abs(X[:, 3]) * 2)
    forest = core.RandomForestRegressor(n_estimators=2, random_state=0)
    forest.fit(X, y, categorical_features=[3])
    assert forest.__getstate__().endswith(struct.pack("<QQ", 1, 3) + bytes(4) + b"\x01")
    before = forest.__getstate__()
    with pytest.raises(TypeError, match="categorical_features"):
        forest.fit(X, y, categorical_features="3")
    assert forest.__getstate__() == before
    forest.fit(X, y)
    assert forest.__getstate__().endswith(struct.pack("<Q", 0) + bytes(4) + b"\x01")


def test_infinite_features_are_accepted():
    X, y = target(core.RandomForestRegressor)
    X[::7, 0] = np.inf
    X[::5, 1] = -np.inf
    X[::3, 2] = np.nan
    forest = core.RandomForestRegressor(n_estimators=5, random_state=0)
    forest.fit(X, y)
    assert np.isfinite(forest.predict(X)).all()


def with_cells(X, cells, values):
    return np.where(cells, values, X)


@forests
def test_infinite_cells_are_missing_values(cls):
    # An infinity at the top of a column once made the midpoint threshold +inf: the
    # split parted nothing and the node became a leaf (all 6 rows below predicted 0).
    for fill in (np.inf, -np.inf):
        toy = np.array([[0, 0], [1, fill], [2, 0], [3, fill], [4, 0], [5, fill]])
        forest = cls(n_estimators=50, random_state=0)
        forest.fit(toy, np.array([0.0, 1, 0, 1, 0, 1]))
        assert forest.predict(toy).round().tolist() == [0, 1, 0, 1, 0, 1]
    # 5 % of the cells infinite, of either sign: the same trees as with NaN there.
    X, y = target(cls)
    rng = np.random.default_rng(1)
    cells = rng.random(X.shape) < 0.05
    signed = np.where(rng.random(X.shape) < 0.5, np.inf, -np.inf)
    infinite, missing = cls(n_estimators=10, random_state=0), cls(n_estimators=10, random_state=0)
    infinite.fit(with_cells(X, cells, signed), y)
    missing.fit(with_cells(X, cells, np.nan), y)
    assert infinite.__getstate__() == missing.__getstate__()
    assert infinite.predict(with_cells(X, cells, signed)).tolist() == missing.predict(with_cells(X, cells, np.nan)).tolist()


@forests
def test_drawn_columns_constant_at_the_node_do_not_end_it(cls):
    # One live column of 100 (the classifier draws 10 a node): nodes whose drawn columns were
    # all zero became leaves, and held-out accuracy was 0.5.
    X = np.zeros((1000, 100))
    X[:, 0] = np.random.default_rng(0).normal(size=1000)
    y = (X[:, 0] > 0).astype(float)
    forest = cls(n_estimators=20, random_state=0, max_features=None if cls is core.RandomForestClassifier else 10)
    forest.fit(X[:800], y[:800])
    assert np.mean(np.abs(forest.predict(X[800:]) - y[800:])) < 0.02


# ---- seeds and threads ----------------------------------------------------------------------


@forests
def test_absent_seed_is_seed_zero(cls):
    X, y = target(cls)
    a, b = cls(n_estimators=4), cls(n_estimators=4, random_state=0)
    a.fit(X, y)
    b.fit(X, y)
    assert [tree_arrays(t) for t in a.estimators_] == [tree_arrays(t) for t in b.estimators_]


@pytest.mark.parametrize("seed", [5, 2**64 - 1])
def test_tree_seeds_are_base_plus_index(seed):
    X, y = target(core.RandomForestClassifier)
    first = core.RandomForestClassifier(n_estimators=3, random_state=seed)
    shifted = core.RandomForestClassifier(n_estimators=2, random_state=(seed + 1) % 2**64)
    first.fit(X, y)
    shifted.fit(X, y)
    assert [tree_arrays(t) for t in first.estimators_[1:]] == [tree_arrays(t) for t in shifted.estimators_]


def test_without_bootstrap_a_tree_is_the_decision_tree_of_its_seed():
    X, y = target(core.RandomForestRegressor)
    forest = core.RandomForestRegressor(n_estimators=3, max_features=2, random_state=7, bootstrap=False)
    forest.fit(X, y)
    for i, tree in enumerate(forest.estimators_):
        alone = core.DecisionTreeRegressor(max_features=2, random_state=7 + i)
        alone.fit(X, y)
        assert tree_arrays(tree) == tree_arrays(alone.tree_)
    every_feature = core.RandomForestRegressor(n_estimators=3, bootstrap=False)
    every_feature.fit(X, y)
    assert len({repr(tree_arrays(t)) for t in every_feature.estimators_}) == 1


REPRODUCE = """
import hashlib, numpy as np, velmoran._core as core
rng = np.random.default_rng(3)
X = rng.normal(size=(3000, 6))
y = (X[:, 0] + X[:, 1] > 0) * 2.5 + (X[:, 2] > 1)
X[::11, 3] = np.nan
for cls in (core.RandomForestClassifier, core.RandomForestRegressor):
    forest = cls(n_estimators=24, max_depth=10, random_state=11)
    forest.fit(X, y, categorical_features=[5] if cls is core.RandomForestRegressor else None)
    print(hashlib.sha256(forest.__getstate__() + forest.predict(X).tobytes()).hexdigest())
"""


def test_results_do_not_depend_on_the_pool_size():
    one = output_with_pool(REPRODUCE, 1)
    assert len(one.split()) == 2
    assert output_with_pool(REPRODUCE, None) == one
    assert output_with_pool(REPRODUCE, 3) == one


# ---- faults mended ----------------------------------------------------------------------------


def fitted(cls):
    X, y = target(cls)
    forest = cls(n_estimators=3, random_state=0)
    forest.fit(X, y)
    return forest, X, y


@forests
@pytest.mark.parametrize(
    "bad, message",
    [
        (lambda X, y: (X, y[:-1].copy()), "^Sample count mismatch: X has 400 rows, y has 399 elements$"),
        (lambda X, y: (X[:-1].copy(), y), "^Sample count mismatch: X has 399 rows, y has 400 elements$"),
    ],
    ids=["short y", "long y"],
)
def test_bad_targets_are_value_errors_and_change_nothing(cls, bad, message):
    forest, X, y = fitted(cls)
    before = forest.__getstate__()
    with pytest.raises(ValueError, match=message):
        forest.fit(*bad(X, y))
    assert forest.__getstate__() == before


# The loadtxt pattern: the last column of one array is the target.
@forests
def test_a_strided_target_fits_as_its_copy(cls):
    X, y = target(cls)
    table = np.column_stack([X, y])
    strided, copied = cls(n_estimators=4, random_state=3), cls(n_estimators=4, random_state=3)
    strided.fit(table[:, :-1], table[:, -1])
    copied.fit(X.copy(), y.copy())
    assert strided.__getstate__() == copied.__getstate__()


def test_nan_labels_are_a_value_error():
    forest, X, y = fitted(core.RandomForestClassifier)
    before = forest.__getstate__()
    for labels in ([np.nan] * len(y), np.where(X[:, 0] > 1, np.nan, y)):
        with pytest.raises(ValueError, match="^Labels must not be NaN$"):
            forest.fit(X, np.asarray(labels, dtype=float))
    assert forest.__getstate__() == before


@forests
def test_failed_fit_keeps_the_fitted_state(cls):
    forest, X, y = fitted(cls)
    before = forest.__getstate__()
    with pytest.raises(ValueError, match="^Cannot fit on empty data$"):
        forest.fit(np.empty((0, 5)), np.empty(0))
    assert forest.__getstate__() == before
    # Infinity matches no class, and makes every mean NaN.
    message = "^Labels must not be infinite$" if cls is core.RandomForestClassifier else "^Input y contains NaN or infinity$"
    with pytest.raises(ValueError, match=message):
        forest.fit(X, np.where(X[:, 0] > 0, np.inf, 1.0))
    assert forest.__getstate__() == before


# ---- persistence -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "state, message",
    [
        (DEFAULT_REGRESSOR[:47], "io error: unexpected end of file"),
        (DEFAULT_REGRESSOR[:-5] + b"\x02\x00\x00\x00\x01", "invalid value: integer `2`, expected variant index 0 <= i < 2"),
        (DEFAULT_REGRESSOR[:-1] + b"\x02", "invalid u8 while decoding bool, expected 0 or 1, found 2"),
        (DEFAULT_REGRESSOR[:8] + b"\x05" + DEFAULT_REGRESSOR[9:], "tag for enum is not valid, found 5"),
    ],
)
def test_damaged_states_are_refused(state, message):
    forest = core.RandomForestRegressor(n_estimators=7)
    before = forest.__getstate__()
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        forest.__setstate__(state)
    assert forest.__getstate__() == before


def test_records_carry_no_class_name():
    # The regressor's default record fails as a classifier's by its contents
    # (its bootstrap byte lands in the device index).
    with pytest.raises(RuntimeError, match="^invalid value: integer `16777216`, expected variant index 0 <= i < 2$"):
        core.RandomForestClassifier().__setstate__(DEFAULT_REGRESSOR)


# ---- C export ------------------------------------------------------------------------------------


def compiled(tmp_path, forest, restype):
    library = build_library(tmp_path, "#include <math.h>\n" + forest.compile("c"))
    library.predict.restype = restype
    return library.predict


def test_compiled_classifier_matches_predict(tmp_path):
    X, y, _ = data(600, labels=(0.1, 0.2))
    X[::9, 1] = np.nan
    forest = core.RandomForestClassifier(n_estimators=9, max_depth=6, random_state=2)  # two classes, no ties
    forest.fit(X, y)
    rows = np.ascontiguousarray(data(300, seed=5)[0])
    rows[::7, 1] = np.nan
    positions = run_rows(compiled(tmp_path, forest, ctypes.c_int), rows)
    assert np.array([0.1, 0.2])[positions].tolist() == forest.predict(rows).tolist()


def test_vote_ties_go_to_the_lowest_class_as_in_the_compiled_c(tmp_path):
    rng = np.random.default_rng(4)
    X = rng.normal(size=(1500, 4))
    labels = np.array([-2.5, 0.1, 3.0, 1e8 + 1])
    y = labels[np.digitize(X[:, 0] + X[:, 1] + rng.normal(size=1500), [-1.0, 0.0, 1.0])]
    # Two trees that disagree on a row tie there.
    forest = core.RandomForestClassifier(n_estimators=2, max_depth=5, random_state=0)
    forest.fit(X[:1000], y[:1000])
    rows = np.ascontiguousarray(X[1000:])
    from_c = labels[run_rows(compiled(tmp_path, forest, ctypes.c_int), rows)]
    assert from_c.tolist() == forest.predict(rows).tolist()


@forests
def test_compiled_forests_take_infinities_as_missing(tmp_path, cls):
    X, y = target(cls, n=600)
    X[::6, 0], X[::7, 1], X[::8, 2] = np.inf, -np.inf, np.nan
    forest = cls(n_estimators=5, max_depth=6, random_state=0)
    forest.fit(X, y)
    rows = np.ascontiguousarray(data(300, seed=5)[0])
    rng = np.random.default_rng(5)
    rows = with_cells(rows, rng.random(rows.shape) < 0.2, rng.choice([np.inf, -np.inf, np.nan], size=rows.shape))
    from_c = run_rows(compiled(tmp_path, forest, ctypes.c_int if cls is core.RandomForestClassifier else ctypes.c_double),
                      np.ascontiguousarray(rows))
    if cls is core.RandomForestClassifier:
        from_c = [[0.0, 1.0][p] for p in from_c]
    assert np.array(from_c).tolist() == forest.predict(rows).tolist()


def test_compiled_regressor_matches_predict_bit_for_bit(tmp_path):
    X, _, y = data(600)
    forest = core.RandomForestRegressor(n_estimators=7, max_depth=8, random_state=2)
    forest.fit(X, y)
    rows = np.ascontiguousarray(data(200, seed=5)[0])
    from_c = np.array(run_rows(compiled(tmp_path, forest, ctypes.c_double), rows))
    assert from_c.view(np.uint64).tolist() == forest.predict(rows).view(np.uint64).tolist()


def test_a_target_with_a_large_offset_keeps_its_spread(tmp_path):
    # Times near 1.7e9 s with a spread of minutes: float32 steps there are 128 s apart.
    X, _, signal = data(2000, seed=3)
    y = 1.7e9 + 60 * signal
    forest = core.RandomForestRegressor(n_estimators=20, random_state=0)
    forest.fit(X[:1500], y[:1500])
    rows = np.ascontiguousarray(X[1500:])
    predicted = forest.predict(rows)
    assert predicted.tolist() == run_rows(compiled(tmp_path, forest, ctypes.c_double), rows)
    assert r2(y[1500:], predicted) > 0.5


@forests
def test_unfitted_export_compiles(cls, tmp_path):
    assert "[0]" not in cls().compile("c")  # C compilers differ on arrays of length zero
    predict = compiled(tmp_path, cls(), ctypes.c_double if cls is core.RandomForestRegressor else ctypes.c_int)
    result = predict(np.zeros(2).ctypes.data_as(ctypes.POINTER(ctypes.c_double)))
    assert result == 0 if cls is core.RandomForestClassifier else np.isnan(result)


# Digests of the forests grown by partitioning every column at every split: sorting only
# the drawn columns at each node must grow the same trees, bit for bit.
WIDE_FORESTS = {
    (60, 3000, 4, True): ("a577a26583d1ec67", "2660845ce86c1732"),
    (60, 3000, 4, False): ("d097d9a40159471d", "dcaa7ecb82aaf0c2"),
    (150, 2000, 10, True): ("2d561f28a6163ab4", "36dff6b489b94475"),
    (150, 2000, 10, False): ("d1ff0082e1f112a7", "3bef9f7ea9f3c9ad"),
    (300, 1000, 3, True): ("c5e0c778c67e024e", "3cb4d7b601a9a576"),
    (300, 1000, 3, False): ("51e630d4847b1638", "51d06d01060569d4"),
}


@pytest.mark.parametrize("n, d, max_features, bootstrap", list(WIDE_FORESTS))
def test_few_drawn_of_many_columns_grow_the_same_trees(n, d, max_features, bootstrap):
    X, y = wide_ragged_data(n, d, n, infinities=True)
    classifier = core.RandomForestClassifier(n_estimators=6, max_features=max_features, random_state=5,
                                             bootstrap=bootstrap)
    classifier.fit(X, y)
    regressor = core.RandomForestRegressor(n_estimators=6, max_features=max_features, random_state=5,
                                           bootstrap=bootstrap, min_samples_leaf=2)
    regressor.fit(X, y * 1.5 + np.nan_to_num(X[:, 5]))
    digests = tuple(hashlib.sha256(pickle.dumps(m)).hexdigest()[:16] for m in (classifier, regressor))
    assert digests == WIDE_FORESTS[(n, d, max_features, bootstrap)]
