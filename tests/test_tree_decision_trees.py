import hashlib
import math
import struct
import threading

import numpy as np
import pytest

import velmoran._core as core
from reference_rng import SeededStream
from tree_data import wide_ragged_data
from tree_records import LEAF, classifier_state, leaf, nodes_of, regressor_state, split

TREES = [core.DecisionTreeClassifier, core.DecisionTreeRegressor]
NAN = float("nan")


def col(*values):
    return np.array(values, dtype=float).reshape(-1, 1)


def fitted(cls, X, y, **kwargs):
    categorical = kwargs.pop("categorical_features", None)
    model = cls(**kwargs)
    model.fit(np.asarray(X, dtype=float), np.asarray(y, dtype=float), categorical)
    return model


# ---- records -------------------------------------------------------------------------


def test_default_regressor_state_is_44_bytes():
    expected = bytes([0]) + bytes([2] + [0] * 7) + bytes([1] + [0] * 7) + bytes(2) + bytes(8) + bytes(8)
    expected += bytes([0]) + bytes([0, 1] + [0] * 6)
    assert core.DecisionTreeRegressor().__getstate__() == expected


def test_default_classifier_state_is_51_bytes():
    state = core.DecisionTreeClassifier().__getstate__()
    assert len(state) == 51
    assert state[:27] == core.DecisionTreeRegressor().__getstate__()[:27]
    assert state[27:] == bytes(24)


@pytest.mark.parametrize("cls", TREES)
@pytest.mark.parametrize(
    "kwargs, prefix",
    [
        ({"max_depth": 5}, bytes([1, 5, 0, 0, 0, 0, 0, 0, 0, 2])),
        ({"min_samples_split": 0, "min_samples_leaf": 0}, bytes([0, 2] + [0] * 7 + [1])),
        ({"min_samples_split": 1}, bytes([0, 2])),
        ({"min_samples_split": 3}, bytes([0, 3])),
    ],
)
def test_constructor_clamps_and_encodes_settings(cls, kwargs, prefix):
    assert cls(**kwargs).__getstate__().startswith(prefix)


@pytest.mark.parametrize("cls", TREES)
def test_fitted_tree_invariants(cls):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(300, 4))
    X[rng.random(X.shape) < 0.1] = NAN
    y = (X[:, 0] > 0).astype(float) + (X[:, 1] > 0.5)
    nodes = nodes_of(fitted(cls, X, y, max_depth=6, categorical_features=[3]))
    assert nodes[0].n_samples == 300 and len(nodes) > 3
    for i, node in enumerate(nodes):
        if node.left == LEAF:
            assert node.right == LEAF and node.feature_idx == 0 and node.threshold == 0.0
            assert not node.is_categorical and not node.nan_go_left and node.left_categories == []
        else:
            assert node.left == i + 1 and i < node.right < len(nodes)
            assert node.n_samples == nodes[node.left].n_samples + nodes[node.right].n_samples
        if cls is core.DecisionTreeClassifier:
            assert len(node.value) == 3 and math.isclose(sum(node.value), 1.0)


# ---- split choice ---------------------------------------------------------------------


def test_regressor_splits_halfway_with_missing_side_left():
    model = fitted(core.DecisionTreeRegressor, col(1, 2, 3, 4), [0, 0, 10, 10])
    root, left, right = nodes_of(model)
    assert (root.threshold, root.nan_go_left, root.value) == (2.5, True, [5.0])
    assert (left.value, right.value) == ([0.0], [10.0])
    assert model.predict(col(NAN, 2.4, 2.6)).tolist() == [0.0, 0.0, 10.0]


@pytest.mark.parametrize(
    "y, nan_go_left",
    [
        ([0, 0, 1, 1], False),  # the NaN row belongs with the 3: right scores strictly better
        ([0, 0, 1, 0], True),  # with the 1s and 2s: missing rows left wins
    ],
)
def test_missing_rows_go_to_the_better_side(y, nan_go_left):
    model = fitted(core.DecisionTreeClassifier, col(1, 2, 3, NAN), y)
    root = nodes_of(model)[0]
    assert (root.threshold, root.nan_go_left) == (2.5, nan_go_left)


def test_values_closer_than_1e_12_are_never_separated():
    model = fitted(core.DecisionTreeRegressor, col(1.0, 1.0 + 1e-13, 1.0, 1.0 + 1e-13), [0, 1, 0, 1])
    assert len(nodes_of(model)) == 1


def test_feature_with_one_present_value_is_skipped():
    X = np.array([[5.0, 0], [NAN, 1], [NAN, 2], [NAN, 3]])
    root = nodes_of(fitted(core.DecisionTreeRegressor, X, [0, 0, 1, 1]))[0]
    assert (root.feature_idx, root.threshold) == (1, 1.5)


def test_min_samples_leaf_counts_missing_rows_on_their_side():
    X = col(1, 2, 3, NAN)
    nodes = nodes_of(fitted(core.DecisionTreeClassifier, X, [0, 1, 1, 0], min_samples_leaf=2))
    assert all(n.n_samples >= 2 for n in nodes)
    root = nodes[0]
    assert (root.threshold, root.nan_go_left) == (1.5, True)


def test_categorical_regression_sweeps_categories_by_mean():
    # category means: 7 -> 10, 3 -> 0, 5 -> 1; sorted keys put 3, 5, then 7
    X = col(7, 7, 3, 3, 5, 5)
    model = fitted(core.DecisionTreeRegressor, X, [10, 10, 0, 0, 1, 1], categorical_features=[0])
    root = nodes_of(model)[0]
    assert root.is_categorical and root.threshold == 0.0 and not root.nan_go_left
    assert root.left_categories == [3.0, 5.0]
    assert model.predict(col(3, 5, 7, 4, NAN)).tolist() == [0.0, 1.0, 10.0, 10.0, 10.0]
    assert model.tree_.threshold[0] == 0.0 and model.tree_.feature[0] == 0


def test_categorical_classifier_key_is_share_of_node_majority():
    # root: majority class 1, whose share per category is 2 -> 1.0, 4 -> 0.0, 6 -> 0.5;
    # its left child: majority class 0, share 4 -> 1.0, 6 -> 0.5, so the order flips
    X = col(2, 2, 2, 4, 4, 6, 6)
    model = fitted(core.DecisionTreeClassifier, X, [1, 1, 1, 0, 0, 1, 0], categorical_features=[0])
    nodes = nodes_of(model)
    assert nodes[0].left_categories == [4.0, 6.0]
    assert nodes[1].left_categories == [6.0]


def test_categorical_single_value_is_skipped_and_signed_zeros_are_two_categories():
    single = fitted(core.DecisionTreeRegressor, col(1, 1, 1), [0, 1, 2], categorical_features=[0])
    assert len(nodes_of(single)) == 1
    # -0.0 and 0.0 are two categories in the search but meet in the partition: a leaf
    zeros = fitted(core.DecisionTreeRegressor, col(-0.0, -0.0, 0.0, 0.0), [0, 0, 5, 5], categorical_features=[0])
    assert len(nodes_of(zeros)) == 1


def test_no_split_when_every_gain_is_zero():
    X = col(1, 1, 2, 2)
    model = fitted(core.DecisionTreeClassifier, X, [0, 1, 0, 1], categorical_features=[0])
    assert len(nodes_of(model)) == 1


def test_tie_between_features_keeps_the_first():
    X = np.array([[1, 1], [2, 2], [3, 3], [4, 4]], dtype=float)
    assert nodes_of(fitted(core.DecisionTreeRegressor, X, [0, 0, 1, 1]))[0].feature_idx == 0


@pytest.mark.parametrize("bad", [NAN, np.inf, -np.inf])
def test_a_target_that_is_not_finite_is_refused(bad):
    # Every mean taken over it would be NaN.
    with pytest.raises(ValueError, match="^Input y contains NaN or infinity$"):
        core.DecisionTreeRegressor().fit(col(1, 2, 3), np.array([0, bad, 1]))


# ---- seeded feature subsets -------------------------------------------------------------


def feature_subset(stream, F, k):
    items = list(range(F))
    stream.shuffle(items)
    return items[:k]


def test_seeded_subsets_follow_the_stream_in_pre_order():
    rng = np.random.default_rng(7)
    X = rng.normal(size=(64, 6))
    y = rng.normal(size=64)
    model = fitted(core.DecisionTreeRegressor, X, y, max_features=1, random_state=42, max_depth=2)
    nodes = nodes_of(model)
    stream = SeededStream(42)
    # max_depth 2: the root and its two children draw, in pre-order
    internal = [n for n in nodes if n.left != LEAF]
    assert len(internal) == 3
    assert [n.feature_idx for n in internal] == [feature_subset(stream, 6, 1)[0] for _ in range(3)]
    again = fitted(core.DecisionTreeRegressor, X, y, max_features=1, random_state=42, max_depth=2)
    assert again.__getstate__() == model.__getstate__()


@pytest.mark.parametrize("max_features", [6, 10])
def test_max_features_at_or_above_columns_examines_all(max_features):
    X = np.zeros((8, 6))
    X[:, 5] = np.arange(8)
    model = fitted(core.DecisionTreeRegressor, X, X[:, 5] > 3, max_features=max_features)
    assert model.get_depth() > 0


@pytest.mark.parametrize("cls", TREES)
@pytest.mark.parametrize("categorical", [None, list(range(1, 40))], ids=["numeric", "categorical"])
def test_drawn_columns_constant_at_the_node_do_not_end_it(cls, categorical):
    # With one live column of 40 and max_features=1 the root drew a constant column
    # and stayed a leaf: it now draws on along its shuffle until a column varies.
    X = np.zeros((400, 40))
    X[:, 7] = np.random.default_rng(0).normal(size=400)
    y = (X[:, 7] > 0).astype(float)
    model = fitted(cls, X, y, max_features=1, random_state=0, categorical_features=categorical)
    assert model.get_depth() == 1 and (model.predict(X) == y).all()


# Digests of the trees grown by keeping every column sorted and partitioning it at every
# split: sorting only the drawn columns at each node must grow the same trees, bit for bit.
WIDE_TREES = {
    (60, 3000, 4): ("4770213e49516996", "f95cc2e766cdc726"),
    (150, 2000, 10): ("5415b01c1253bbed", "98b2255811d35417"),
    (300, 1000, 3): ("36b9f5eec9b0116d", "b7d3fdb6af3f5bc7"),
}


@pytest.mark.parametrize("n, d, max_features", list(WIDE_TREES))
def test_few_drawn_of_many_columns_grow_the_same_tree(n, d, max_features):
    X, y = wide_ragged_data(n, d, n)
    classifier = fitted(core.DecisionTreeClassifier, X, y, max_features=max_features, random_state=5)
    regressor = fitted(core.DecisionTreeRegressor, X, y * 1.5 + np.nan_to_num(X[:, 5]), max_features=max_features,
                       random_state=5, min_samples_leaf=2)
    digests = tuple(hashlib.sha256(m.__getstate__()).hexdigest()[:16] for m in (classifier, regressor))
    assert digests == WIDE_TREES[(n, d, max_features)]


@pytest.mark.parametrize("cls", TREES)
@pytest.mark.parametrize("max_features", [0, -1])
def test_max_features_that_examines_no_column_is_refused(cls, max_features):
    # No column to examine could only ever grow a single leaf.
    with pytest.raises(ValueError, match=f"^max_features must be at least 1, got {max_features}$"):
        cls(max_features=max_features)


# ---- growth limits ----------------------------------------------------------------------


@pytest.fixture
def noisy():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(200, 3))
    return X, rng.integers(0, 3, size=200).astype(float)


@pytest.mark.parametrize("cls", TREES)
def test_depth_limits(cls, noisy):
    X, y = noisy
    assert len(nodes_of(fitted(cls, X, y, max_depth=0))) == 1
    assert len(nodes_of(fitted(cls, X, y, max_depth=1))) == 3
    assert fitted(cls, X, y, max_depth=4).get_depth() == 4


@pytest.mark.parametrize("cls", TREES)
def test_sample_limits(cls, noisy):
    X, y = noisy
    nodes = nodes_of(fitted(cls, X, y, min_samples_leaf=7, min_samples_split=30))
    assert min(n.n_samples for n in nodes) >= 7
    assert all(n.n_samples >= 30 for n in nodes if n.left != LEAF)
    assert all(n.left == LEAF for n in nodes_of(fitted(cls, X[:1], y[:1])))


@pytest.mark.parametrize("cls", TREES)
def test_pure_root_is_one_leaf(cls):
    assert len(nodes_of(fitted(cls, col(1, 2, 3, 4), [2, 2, 2, 2], max_depth=9))) == 1


def test_classifier_counts_every_class_in_every_leaf():
    model = fitted(core.DecisionTreeClassifier, col(1, 2, 3, 4, 5, 6), [0, 0, 1, 1, 2, 2])
    assert model.classes_.tolist() == [0.0, 1.0, 2.0]
    proba = model.predict_proba(col(1.5, 3.5, 5.5))
    assert proba.tolist() == [[1, 0, 0], [0, 1, 0], [0, 0, 1]]


def test_labels_within_1e_7_code_as_the_first_class():
    model = fitted(core.DecisionTreeClassifier, col(1, 2, 3, 4), [1.0, 1.00000005, 1.0, 2.0])
    assert model.classes_.tolist() == [1.0, 1.00000005, 2.0]
    assert {tuple(v.value) for v in nodes_of(model)} >= {(1.0, 0.0, 0.0)}
    assert all(n.value[1] == 0.0 for n in nodes_of(model))


@pytest.mark.parametrize("cls", TREES)
def test_deep_tree_grows_without_recursion(cls):
    # alternating labels along one column: every split peels one row off the end
    n = 5_000
    X = col(*range(n))
    y = (np.arange(n) % 2).astype(float)
    model = fitted(cls, X, y)
    assert model.get_depth() == n - 1
    assert np.array_equal(model.predict(X), y)


# ---- prediction routing --------------------------------------------------------------


def test_routing_of_missing_infinite_and_signed_zero_values():
    nodes = [
        split(0, 0.5, 1, 2, [0], nan_go_left=True),
        leaf(1.0),
        split(1, 0, 3, 4, [0], categories=[0.0, 7.0]),
        leaf(2.0),
        leaf(3.0),
    ]
    model = core.DecisionTreeRegressor()
    model.__setstate__(regressor_state(nodes))
    X = np.array([[NAN, 0], [-np.inf, 0], [np.inf, -0.0], [np.inf, 7], [9, NAN], [9, 1], [0.5, 9]])
    assert model.predict(X).tolist() == [1.0, 1.0, 2.0, 2.0, 3.0, 3.0, 1.0]
    assert model.predict(np.asfortranarray(X)).tolist() == model.predict(X).tolist()


@pytest.mark.parametrize(
    "layout",
    [np.asfortranarray, lambda X: np.hstack([X, X])[:, : X.shape[1]], lambda X: np.repeat(X, 2, axis=0)[::2]],
    ids=["fortran", "rows-apart", "every-other-row"],
)
def test_predictions_read_any_memory_layout(layout):
    X = np.random.default_rng(2).normal(size=(101, 3))
    model = fitted(core.DecisionTreeRegressor, X, X[:, 0] * X[:, 1])
    assert np.array_equal(model.predict(layout(X)), model.predict(X))


def test_classifier_picks_first_largest_proportion():
    model = core.DecisionTreeClassifier()
    model.__setstate__(classifier_state([leaf(0.5, 0.5)], [3.0, 8.0]))
    assert model.predict(np.zeros((2, 1))).tolist() == [3.0, 3.0]
    assert model.predict_proba(np.zeros((0, 1))).shape == (0, 2)
    assert model.predict(np.zeros((0, 1))).shape == (0,)
    # a decoded record whose class count disagrees with its classes must not size the result
    state = bytearray(classifier_state([leaf(0.5, 0.5)], [3.0, 8.0]))
    state[-40:-32] = struct.pack("<Q", 2**60)  # n_classes
    model.__setstate__(bytes(state))
    with pytest.raises(core.InternalFault, match="the record holds 2 classes but n_classes is 1152921504606846976"):
        model.predict_proba(np.zeros((1, 1)))


def test_depth_of_single_leaf_and_one_split():
    model = core.DecisionTreeRegressor()
    model.__setstate__(regressor_state([leaf(4.0)]))
    assert model.get_depth() == 0 and model.predict(np.ones((3, 2))).tolist() == [4.0] * 3
    model.__setstate__(regressor_state([split(0, 1.0, 1, 2, [0]), leaf(1.0), leaf(2.0)]))
    assert model.get_depth() == 1


def test_concurrent_predictions_share_the_tree():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(2000, 5))
    model = fitted(core.DecisionTreeRegressor, X, X[:, 0].copy())
    expected = model.predict(X)
    results = []
    threads = [threading.Thread(target=lambda: results.append(model.predict(X))) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(r, expected) for r in results)


# A tree keeps its router and leaf table beside its nodes, and the ensembles read
# their trees' tables: whatever replaces the nodes must replace those too.
TABLE_READERS = TREES + [
    core.RandomForestClassifier,
    core.RandomForestRegressor,
    core.GradientBoostingClassifier,
    core.GradientBoostingRegressor,
    core.HistGradientBoostingClassifier,
    core.HistGradientBoostingRegressor,
]


@pytest.mark.parametrize("cls", TABLE_READERS)
def test_predictions_follow_refits_restored_states_and_failed_fits(cls):
    rng = np.random.default_rng(5)
    X = rng.normal(size=(300, 4))
    labels = [np.where(X[:, 0] > 0, 0.0, 1.0), np.where(X[:, 1] * X[:, 2] > 0, 4.0, 9.0)]
    values = [X[:, 0] ** 2, np.sin(3 * X[:, 1]) + X[:, 3]]
    targets = labels if "Classifier" in cls.__name__ else values
    small = {"n_estimators": 5} if "Tree" not in cls.__name__ else {}

    def model_on(y):
        model = cls(max_depth=6, random_state=0, **small)
        model.fit(X, y)
        return model

    first, second = model_on(targets[0]), model_on(targets[1])
    expected_first, expected_second = first.predict(X), second.predict(X)
    assert not np.array_equal(expected_first, expected_second)
    first.__setstate__(second.__getstate__())
    assert np.array_equal(first.predict(X), expected_second)
    first.fit(X, targets[0])
    assert np.array_equal(first.predict(X), expected_first)
    with pytest.raises(ValueError):
        first.fit(X, np.full(len(X), np.nan))
    assert np.array_equal(first.predict(X), expected_first)


@pytest.mark.parametrize(
    "cls, state, message",
    [
        (
            core.DecisionTreeRegressor,
            regressor_state([split(0, 0.5, 1, 2, [0]), leaf(1.0), leaf()]),
            "the len is 0 but the index is 0",
        ),
        (
            core.DecisionTreeClassifier,
            classifier_state([split(0, 0.5, 1, 2, [0.5, 0.5]), leaf(0.0, 1.0), leaf(0.0, 0.0, 1.0)], [3.0, 8.0]),
            "the len is 2 but the index is 2",
        ),
    ],
)
def test_a_damaged_leaf_faults_only_when_a_row_reaches_it(cls, state, message):
    model = cls()
    model.__setstate__(state)
    assert model.predict(col(0.0, 0.5)).tolist() == [8.0 if cls is core.DecisionTreeClassifier else 1.0] * 2
    with pytest.raises(core.InternalFault, match=message):
        model.predict(col(0.0, 0.7))


# ---- PyTree ------------------------------------------------------------------------------


def test_tree_view_of_leaf_split_and_empty_tree():
    model = fitted(core.DecisionTreeRegressor, col(1, 1), [3, 3])
    t = model.tree_
    assert (t.node_count, t.children_left, t.children_right, t.feature, t.threshold, t.max_depth) == (
        1, [-1], [-1], [-2], [-2.0], 0,
    )
    model.__setstate__(regressor_state([split(3, 0.5, 1, 2, [0]), leaf(0), leaf(1)]))
    t = model.tree_
    assert (t.children_left, t.children_right, t.feature, t.threshold, t.max_depth) == (
        [1, -1, -1], [2, -1, -1], [3, -2, -2], [0.5, -2.0, -2.0], 1,
    )
    empty = core.DecisionTreeClassifier().tree_
    assert (empty.node_count, empty.children_left, empty.threshold, empty.max_depth) == (0, [], [], 0)


def test_tree_view_is_a_snapshot_without_constructor():
    model = fitted(core.DecisionTreeRegressor, col(1, 2), [0, 1])
    view = model.tree_
    model.fit(col(1, 1), np.array([0.0, 0.0]))
    assert view.node_count == 3 and view.children_left is not view.children_left
    with pytest.raises(TypeError, match="No constructor defined"):
        core.PyTree()


# ---- state records ---------------------------------------------------------------------


def test_state_bits_survive_nan_payloads_and_negative_zero():
    weird = struct.unpack("<d", struct.pack("<Q", 0x7FF8_0000_DEAD_BEEF))[0]
    state = regressor_state([split(0, -0.0, 1, 2, [weird], categories=None), leaf(-0.0), leaf(weird)])
    model = core.DecisionTreeRegressor()
    model.__setstate__(state)
    assert model.__getstate__() == state


@pytest.mark.parametrize(
    "mutate, exc, message",
    [
        (lambda s: s[:-1], RuntimeError, "io error: unexpected end of file"),
        (lambda s: b"\x02" + s[1:], RuntimeError, "tag for enum is not valid, found 2"),
        (lambda s: s[:-9] + b"\x07" + s[-8:], RuntimeError, "invalid u8 while decoding bool, expected 0 or 1, found 7"),
        (lambda s: s[:19] + b"\xff" * 8, RuntimeError, "io error: unexpected end of file"),
    ],
)
def test_setstate_failures_leave_the_model(mutate, exc, message):
    model = fitted(core.DecisionTreeRegressor, col(1, 2, 3), [1, 2, 3])
    before = model.__getstate__()
    with pytest.raises(exc, match=message):
        model.__setstate__(mutate(core.DecisionTreeRegressor().__getstate__()))
    assert model.__getstate__() == before


# ---- messages and faults -----------------------------------------------------------


@pytest.mark.parametrize("cls", TREES)
def test_fit_argument_errors(cls):
    model = cls()
    X, y = col(1, 2), np.array([0.0, 1.0])
    with pytest.raises(TypeError, match="categorical_features"):
        model.fit(X, y, categorical_features="01")
    with pytest.raises(ValueError, match="^categorical_features must be at least 0, got -1$"):
        model.fit(X, y, categorical_features=[-1])
    with pytest.raises(TypeError, match="'X'"):
        model.fit(X.astype(np.float32), y)
    model.fit(np.hstack([X, X, X]), y, categorical_features=(0, 2))
    with pytest.raises(ValueError, match="^categorical_features names column 2, but X has 1 features$"):
        model.fit(X, y, categorical_features=[0, 2])
    model.fit(np.asfortranarray(np.hstack([X, X])), y)


# The loadtxt pattern: the last column of one array is the target.
@pytest.mark.parametrize("cls", TREES)
def test_a_strided_target_fits_as_its_copy(cls):
    rng = np.random.default_rng(4)
    table = rng.normal(size=(300, 4))
    table[:, -1] = np.round(table[:, -1]) if cls is core.DecisionTreeClassifier else table[:, -1]
    strided, copied = cls(max_depth=6), cls(max_depth=6)
    strided.fit(table[:, :-1], table[:, -1], categorical_features=[2] if cls is core.DecisionTreeClassifier else None)
    copied.fit(table[:, :-1].copy(), table[:, -1].copy(),
               categorical_features=[2] if cls is core.DecisionTreeClassifier else None)
    assert strided.__getstate__() == copied.__getstate__()
    assert strided.get_depth() >= 5


def far_from_zero(offset, n=6000):
    """Targets with a spread of about a minute on top of `offset` (seconds
    since some epoch), in training and held-out halves."""
    rng = np.random.default_rng(11)
    X = rng.normal(size=(n, 3))
    y = 60 * (X[:, 0] + X[:, 1] * X[:, 2]) + rng.normal(size=n) * 30 + offset
    return X[: n // 2], y[: n // 2], X[n // 2:], y[n // 2:]


def r2(y, predicted):
    return 1 - np.sum((predicted - y) ** 2) / np.sum((y - y.mean()) ** 2)


# Sums of squares of targets near 1e9 cancel in the variances unless the split
# search centres them first.
@pytest.mark.parametrize("make", [lambda: core.DecisionTreeRegressor(max_depth=6),
                                  lambda: core.RandomForestRegressor(n_estimators=5, max_depth=6, random_state=0)],
                         ids=["tree", "forest"])
@pytest.mark.parametrize("offset", [1.7e9, -1.7e9])
def test_a_target_far_from_zero_splits_as_well_as_near_it(make, offset):
    scores = []
    for shift in (0.0, offset):
        X, y, X_test, y_test = far_from_zero(shift)
        model = make()
        model.fit(X, y)
        scores.append(r2(y_test, model.predict(X_test)))
    assert scores[0] > 0.4
    assert scores[1] > scores[0] - 0.02


@pytest.mark.parametrize("cls", TREES)
def test_infinity_is_refused_and_the_categorical_list_not_stored(cls):
    model = cls()
    with pytest.raises(ValueError, match="^Input contains infinity$"):
        model.fit(col(1, -np.inf), np.array([0.0, 1.0]), [0])
    assert model.__getstate__() == cls().__getstate__()
    model.fit(col(1, NAN), np.array([0.0, 1.0]))  # NaN is a missing value


@pytest.mark.parametrize("cls", TREES)
def test_failed_fits_change_nothing(cls):
    model = fitted(cls, col(1, 2, 3), [0, 1, 1])
    before = model.__getstate__()
    with pytest.raises(ValueError, match="Sample count mismatch: X has 3 rows, y has 2 elements"):
        model.fit(col(1, 2, 3), np.array([0.0, 1.0]))
    with pytest.raises(ValueError, match="Sample count mismatch: X has 2 rows, y has 3 elements"):
        model.fit(col(1, 2), np.array([0.0, 1.0, 1.0]))
    assert model.__getstate__() == before


def test_classifier_label_faults_change_nothing():
    model = fitted(core.DecisionTreeClassifier, col(1, 2, 3), [0, 1, 1])
    before = model.__getstate__()
    with pytest.raises(ValueError, match="Labels must not be NaN"):
        model.fit(col(1, 2, 3), np.array([0.0, NAN, 1.0]))
    with pytest.raises(ValueError, match="^Labels must not be infinite$"):
        model.fit(col(1, 2, 3), np.array([0.0, np.inf, 1.0]))
    assert model.__getstate__() == before



def test_predict_on_too_few_columns_names_both_numbers():
    model = core.DecisionTreeRegressor()
    model.__setstate__(regressor_state([split(4, 0.5, 1, 2, [0]), leaf(0), leaf(1)]))
    with pytest.raises(ValueError, match="X has 3 features, but the tree splits on feature 4"):
        model.predict(np.zeros((2, 3)))


@pytest.mark.parametrize(
    "nodes",
    [
        [split(0, 0.5, 0, 0, [0])],  # a node that is its own child
        [split(0, 0.5, 1, 2, [0]), split(0, 0.5, 0, 2, [0]), leaf(1)],  # a child before its parent
        [split(0, 0.5, 5, 6, [0])],  # children past the end
    ],
)
def test_damaged_child_links_fault_instead_of_looping(nodes):
    model = core.DecisionTreeRegressor()
    model.__setstate__(regressor_state(nodes))
    with pytest.raises(core.InternalFault):
        model.predict(np.zeros((1, 1)))
    if nodes[0].left < len(nodes):
        with pytest.raises(core.InternalFault, match="not after it"):
            model.get_depth()


def test_walks_of_a_very_deep_record_use_no_recursion():
    # a chain: every internal node keeps a leaf on its left and continues right
    depth = 100_000
    nodes = []
    for k in range(depth):
        nodes += [split(0, float(2 * k), 2 * k + 1, 2 * k + 2, [0]), leaf(float(k))]
    nodes.append(leaf(-1.0))
    model = core.DecisionTreeRegressor()
    model.__setstate__(regressor_state(nodes))
    assert model.get_depth() == depth and model.tree_.max_depth == depth
    assert model.predict(col(1e9, 3.0)).tolist() == [-1.0, 2.0]


# ---- to_onnx ----------------------------------------------------------------------------


def test_to_onnx_writes_the_placeholder(tmp_path):
    path = tmp_path / "model.onnx"
    path.write_bytes(b"x" * 100)
    assert core.DecisionTreeClassifier().to_onnx(str(path)) is None
    assert path.read_bytes() == b"ONNX_DUMMY_BINARY_DATA"
    path.unlink()
    assert core.DecisionTreeClassifier().to_onnx(path) is None
    assert path.read_bytes() == b"ONNX_DUMMY_BINARY_DATA"
    with pytest.raises(OSError, match=r"No such file or directory \(os error 2\)"):
        core.DecisionTreeClassifier().to_onnx(str(tmp_path / "missing" / "m.onnx"))
    with pytest.raises(OSError, match="file name contained an unexpected NUL byte"):
        core.DecisionTreeClassifier().to_onnx(str(tmp_path / "a\0b"))
