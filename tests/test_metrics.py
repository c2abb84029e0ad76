"""The metric functions: classification scores, ranking, probability and
regression scores, and pairwise distances."""
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import velmoran._core as vm

EPS = np.finfo(float).eps
A = np.array

FLOAT_SCORES = [
    "accuracy_score", "precision_score", "recall_score", "f1_score", "roc_auc_score",
    "mean_squared_error", "r2_score", "log_loss", "mean_absolute_percentage_error",
]


def test_text_signatures_and_order():
    names = FLOAT_SCORES[:5] + ["mean_squared_error", "r2_score", "log_loss", "mean_absolute_percentage_error"]
    assert [n for n in vm.__all__ if n in names + ["pairwise_distances"]] == names + ["pairwise_distances"]
    for name in ("precision_score", "recall_score", "f1_score"):
        assert getattr(vm, name).__text_signature__ == '(y_true, y_pred, average="binary")'
    assert vm.roc_auc_score.__text_signature__ == "(y_true, y_score)"
    assert vm.pairwise_distances.__text_signature__ == "(x, y, metric)"


# ---- classification ----

@pytest.mark.parametrize(
    "y_true, y_pred, average, precision, recall, f1",
    [
        # 0.6 shares the key of 1.0, so it counts as a hit of class 1
        ([1, 1, 0], [0.6, 1, 0], "binary", 1.0, 1.0, 1.0),
        ([0, 1, 1, 0], [1, 1, 0, 0], "binary", 0.5, 0.5, 0.5),
        # one class: it is the positive one
        ([0, 0, 0], [0, 1, 0], "binary", 1.0, 2 / 3, 0.8),
        ([-1, 1], [1, 1], "binary", 0.5, 1.0, 2 / 3),
        # the prediction 2 adds a false positive no average reads
        ([0, 1], [0, 2], "binary", 0.0, 0.0, 0.0),
        # class 2 is never predicted: precision 0, still divided by 3
        ([0, 1, 2], [0, 1, 1], "macro", (1 + 0.5 + 0) / 3, (1 + 1 + 0) / 3, (1 + 2 / 3 + 0) / 3),
        # supports 3 and 1
        ([0, 0, 0, 1], [0, 0, 1, 1], "weighted", (3 * 1 + 0.5) / 4, (3 * 2 / 3 + 1) / 4, (3 * 0.8 + 2 / 3) / 4),
        # 0.2 and 0.4 are two classes sharing key 0: macro visits key 0 twice
        ([0.2, 0.4, 1], [0, 0, 0], "macro", 4 / 9, 2 / 3, 1.6 / 3),
        # 0.4 is the positive class, scored with key 0's counts
        ([0.2, 0.4], [0, 1], "binary", 1.0, 0.5, 2 / 3),
    ],
)
def test_averaged_scores(y_true, y_pred, average, precision, recall, f1):
    t, p = A(y_true, float), A(y_pred, float)
    assert vm.precision_score(t, p, average) == pytest.approx(precision, abs=1e-15)
    assert vm.recall_score(t, p, average=average) == pytest.approx(recall, abs=1e-15)
    assert vm.f1_score(t, p, average) == pytest.approx(f1, abs=1e-15)


def test_nan_labels_are_classes_of_their_own_with_key_zero():
    # Two NaNs give two classes, so binary refuses; one NaN sorts after 1 and scores key 0.
    with pytest.raises(ValueError, match="binary average requires at most 2 classes"):
        vm.f1_score(A([np.nan, np.nan, 1.0]), A([0.0, 0.0, 1.0]))
    assert vm.recall_score(A([np.nan, 1.0]), A([0.0, 0.0])) == 1.0
    # The classes 0.0 and NaN both read key 0: macro averages its precision twice.
    assert vm.precision_score(A([0.0, np.nan, 1.0]), A([0.0, 0.0, 0.0]), "macro") == pytest.approx(2 / 3 * 2 / 3)


def test_classes_within_epsilon_are_one_even_out_of_order():
    # 1 + eps/2 ... each value is compared with every kept value, not only the last.
    t = A([1.0, 5.0, 1.0 + EPS / 2, 5.0, 3.0])
    assert vm.precision_score(t, t, "macro") == 1.0  # three classes, all perfect
    with pytest.raises(ValueError, match="binary average requires at most 2 classes"):
        vm.precision_score(t, t)
    assert vm.recall_score(A([0.0, -0.0, 1.0]), A([0.0, 0.0, 1.0])) == 1.0  # -0.0 and 0.0 are one class
    # an infinity is never within epsilon of anything, another infinity included
    with pytest.raises(ValueError, match="binary average requires at most 2 classes"):
        vm.recall_score(A([np.inf, np.inf, 1.0]), A([1.0, 1.0, 1.0]))


def test_accuracy_uses_epsilon_not_keys():
    assert vm.accuracy_score(A([0.1 + 0.2, 1.0]), A([0.3, 1.0 + 1e-7])) == 0.5
    assert vm.accuracy_score(A([1.0, 1.0, 0.0]), A([0.6, 1.0, 0.0])) == pytest.approx(2 / 3)
    assert vm.accuracy_score(A([np.nan]), A([np.nan])) == 0.0


@pytest.mark.parametrize("average", ["Binary", "MACRO", "micro", ""])
def test_unsupported_average(average):
    with pytest.raises(ValueError) as error:
        vm.f1_score(A([0.0, 1.0]), A([0.0, 1.0]), average)
    assert str(error.value) == f"Unsupported average: '{average}'. Use 'binary', 'macro', or 'weighted'."


@pytest.mark.parametrize("name", FLOAT_SCORES)
def test_length_check_precedes_everything_else(name):
    second = "y_score" if name == "roc_auc_score" else "y_pred"
    extra = ("nonsense",) if name in ("precision_score", "recall_score", "f1_score") else ()
    with pytest.raises(ValueError) as error:
        getattr(vm, name)(A([1.0, 0.0, 1.0]), A([1.0, 0.0]), *extra)
    assert str(error.value) == f"Length mismatch: y_true has 3 elements, {second} has 2"
    expected = "R\u00b2 score requires at least 2 samples" if name == "r2_score" else "Input arrays are empty"
    with pytest.raises(ValueError) as error:
        getattr(vm, name)(A([]), A([]), *extra)
    assert str(error.value) == expected


@pytest.mark.parametrize("name", FLOAT_SCORES)
def test_argument_types_then_contiguity(name):
    f = getattr(vm, name)
    good = A([1.0, 0.0, 1.0, 0.0])
    with pytest.raises(TypeError, match="^argument 'y_true': "):
        f(good.astype(np.int64), good)
    with pytest.raises(TypeError, match="^argument 'y_true': "):
        f(good.reshape(2, 2), good)
    # contiguity is tested after conversion, before the lengths
    for strided in (good[::-1], A([1.0, 0, 1, 0, 1, 0])[::2]):
        with pytest.raises(TypeError, match="^The given array is not contiguous$"):
            f(strided, good[:3])
        with pytest.raises(TypeError, match="^The given array is not contiguous$"):
            f(good[:3], strided)
    one = A([1.0, 0.0])[::-2]  # one element, any stride, is contiguous
    try:
        f(one, one)
    except ValueError as error:
        assert name in ("r2_score", "roc_auc_score") and "contiguous" not in str(error)


def test_average_must_be_a_str_and_is_read_before_contiguity():
    with pytest.raises(TypeError, match="^argument 'average': "):
        vm.f1_score(A([1.0, 0.0])[::-1], A([1.0, 0.0]), None)
    with pytest.raises(TypeError, match="missing 1 required argument: 'y_pred'"):
        vm.f1_score(A([1.0]))


# ---- ranking, probability, regression ----

@pytest.mark.parametrize(
    "y_true, y_score, expected",
    [
        ([1, 0], [0.9, 0.1], 1.0),
        ([1, 0], [0.1, 0.9], 0.0),
        ([1, 0, 1, 0], [0.5, 0.5, 0.5, 0.5], 0.5),
        ([1, 0, 1, 0], [0.8, 0.8, 0.3, 0.1], 0.625),
        # one unit in the last place (exactly epsilon apart): one tie group
        ([1, 0], [1.0000000000000002, 1.0], 0.5),
        ([1, 0], [1.0000000000000004, 1.0], 1.0),
        # a chain of scores each within epsilon of its neighbour is one group
        ([1, 0, 0], [1.0 + 2 * EPS, 1.0 + EPS, 1.0], 0.5),
        # labels 2 and -1 are negatives
        ([1, 2, -1], [0.9, 0.5, 0.1], 1.0),
        ([1, 0], [np.inf, 1e308], 1.0),
        # a positive NaN score ranks first, a negative one last; no threshold
        # closes next to a NaN, so it ties with its neighbour
        ([0, 1, 0], [np.nan, 3.0, 2.0], 0.75),
        ([0, 1, 0], [-np.nan, 3.0, 2.0], 1.0),
        ([1, 0], [np.nan, np.inf], 0.5),
    ],
)
def test_roc_auc(y_true, y_score, expected):
    assert vm.roc_auc_score(A(y_true, float), A(y_score, float)) == pytest.approx(expected, abs=1e-15)


@pytest.mark.parametrize("y_true", [[0, 2, 0], [1, 1]])
def test_roc_auc_needs_both_kinds(y_true):
    with pytest.raises(ValueError, match="^ROC AUC requires both positive and negative samples$"):
        vm.roc_auc_score(A(y_true, float), np.zeros(len(y_true)))


def test_roc_auc_matches_pair_counting_on_random_scores():
    rng = np.random.default_rng(3)
    y = (rng.random(3000) < 0.3).astype(float)
    s = np.round(rng.normal(size=3000), 1)  # many ties
    pos, neg = s[y == 1], s[y == 0]
    pairs = (pos[:, None] > neg[None, :]).sum() + 0.5 * (pos[:, None] == neg[None, :]).sum()
    assert vm.roc_auc_score(y, s) == pytest.approx(pairs / (len(pos) * len(neg)), rel=1e-12)


@pytest.mark.parametrize(
    "name, y_true, y_pred, expected",
    [
        ("log_loss", [1], [0], -math.log(1e-15)),
        ("log_loss", [0.5], [0.5], math.log(2)),
        ("log_loss", [0], [1.0], -math.log(1 - 0.999999999999999)),
        ("log_loss", [1, 0], [0.8, 0.4], -(math.log(0.8) + math.log(0.6)) / 2),
        ("mean_squared_error", [1, 2, 3], [1, 2, 5], 4 / 3),
        ("r2_score", [1, 1, 1], [1, 1, 1], 0.0),
        ("r2_score", [1, 2, 3], [1, 2, 3], 1.0),
        ("r2_score", [1, 2, 3], [3, 2, 1], -3.0),
        ("mean_absolute_percentage_error", [100], [110], 0.1),
        ("mean_absolute_percentage_error", [0], [1], 4503599627370496.0),
        ("mean_absolute_percentage_error", [1e-17], [1], (1 - 1e-17) / EPS),
    ],
)
def test_probability_and_regression_scores(name, y_true, y_pred, expected):
    assert getattr(vm, name)(A(y_true, float), A(y_pred, float)) == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize("name", ["mean_squared_error", "r2_score", "log_loss", "mean_absolute_percentage_error"])
def test_nan_in_y_true_gives_nan(name):
    assert math.isnan(getattr(vm, name)(A([np.nan, 1.0]), A([1.0, 0.5])))


def test_scores_against_numpy_on_random_data():
    rng = np.random.default_rng(0)
    t, p = rng.normal(size=1001), rng.normal(size=1001)
    assert vm.mean_squared_error(t, p) == pytest.approx(np.mean((t - p) ** 2), rel=1e-12)
    assert vm.r2_score(t, p) == pytest.approx(1 - np.sum((t - p) ** 2) / np.sum((t - t.mean()) ** 2), rel=1e-12)
    assert vm.mean_absolute_percentage_error(t, p) == pytest.approx(np.mean(np.abs((t - p) / t)), rel=1e-12)
    labels = (rng.random(1001) < 0.5).astype(float)
    probs = rng.random(1001)
    expected = -np.mean(labels * np.log(probs) + (1 - labels) * np.log(1 - probs))
    assert vm.log_loss(labels, probs) == pytest.approx(expected, rel=1e-12)


# ---- pairwise distances ----

def test_pairwise_worked_examples():
    cos = vm.pairwise_distances(A([[1.0, 0.0]]), A([[1.0, 0], [0, 1], [-1, 0], [0, 0]]), "cosine")
    np.testing.assert_array_equal(cos, [[0.0, 1.0, 2.0, 1.0]])
    assert vm.pairwise_distances(A([[0.0, 0.0]]), A([[1.0, -2.0]]), "manhattan")[0, 0] == 3.0
    hav = vm.pairwise_distances(A([[0.0, 0.0]]), A([[0.0, np.pi / 2], [0.0, 0.0]]), "haversine")
    np.testing.assert_allclose(hav, [[np.pi / 2, 0.0]], atol=1e-15)


@pytest.mark.parametrize(
    "x_shape, y_shape, metric, fill",
    [((2, 0), (3, 0), "manhattan", 0.0), ((2, 0), (3, 0), "cosine", 1.0), ((0, 3), (4, 3), "cosine", None),
     ((4, 3), (0, 3), "manhattan", None), ((0, 2), (0, 2), "haversine", None)],
)
def test_pairwise_empty_shapes(x_shape, y_shape, metric, fill):
    d = vm.pairwise_distances(np.ones(x_shape), np.ones(y_shape), metric)
    assert d.shape == (x_shape[0], y_shape[0]) and d.dtype == np.float64
    if fill is not None:
        assert (d == fill).all()


def reference_distances(x, y, metric):
    if metric == "manhattan":
        return np.abs(x[:, None, :] - y[None, :, :]).sum(axis=2)
    if metric == "cosine":
        return 1 - (x @ y.T) / np.outer(np.linalg.norm(x, axis=1), np.linalg.norm(y, axis=1))
    lat_a, lon_a = x[:, None, 0], x[:, None, 1]
    lat_b, lon_b = y[None, :, 0], y[None, :, 1]
    h = np.sin((lon_b - lon_a) / 2) ** 2 * np.cos(lat_a) * np.cos(lat_b) + np.sin((lat_b - lat_a) / 2) ** 2
    return 2 * np.arcsin(np.sqrt(h))


@pytest.mark.parametrize("shape", [(130, 64, 64), (70, 21, 7), (3, 40, 128), (64, 9, 17), (200, 401, 33)])
def test_cosine_inner_products_are_summed_in_feature_order(shape):
    rng = np.random.default_rng(sum(shape))
    n_x, n_y, d = shape
    x, y = rng.normal(size=(n_x, d)), rng.normal(size=(n_y, d))
    x[1] = 0.0
    x[2] = -y[0]
    products, norm_x, norm_y = np.zeros((n_x, n_y)), np.zeros(n_x), np.zeros(n_y)
    for k in range(d):  # each sum in feature order from +0.0
        products = products + x[:, k : k + 1] * y[:, k]
        norm_x, norm_y = norm_x + x[:, k] * x[:, k], norm_y + y[:, k] * y[:, k]
    norms = np.outer(np.sqrt(norm_x), np.sqrt(norm_y))
    with np.errstate(invalid="ignore", divide="ignore"):
        want = np.where(norms == 0.0, 1.0, 1.0 - (0.0 + products) / norms)
    np.testing.assert_array_equal(vm.pairwise_distances(x, y, "cosine"), want)


@pytest.mark.parametrize("metric", ["manhattan", "cosine", "haversine"])
def test_pairwise_against_numpy_and_in_logical_order(metric):
    rng = np.random.default_rng(1)
    cols = 2 if metric == "haversine" else 13
    x, y = rng.normal(size=(70, cols)), rng.normal(size=(19, cols))
    expected = reference_distances(x, y, metric)
    np.testing.assert_allclose(vm.pairwise_distances(x, y, metric), expected, rtol=1e-12, atol=1e-12)
    # Fortran-ordered arrays pass the contiguity test and are read by logical rows.
    got = vm.pairwise_distances(np.asfortranarray(x), np.asfortranarray(y), metric)
    np.testing.assert_array_equal(got, vm.pairwise_distances(x, y, metric))
    np.testing.assert_array_equal(vm.pairwise_distances(y.T.copy().T, x, metric), vm.pairwise_distances(y, x, metric))


def test_pairwise_checks_in_order():
    x3, x2 = np.ones((2, 3)), np.ones((2, 2))
    with pytest.raises(TypeError, match="^argument 'x': "):
        vm.pairwise_distances(x3.ravel(), x3, "cosine")
    with pytest.raises(TypeError, match="^argument 'metric': "):
        vm.pairwise_distances(x3, x3, None)
    with pytest.raises(ValueError, match="^Number of features must match$"):
        vm.pairwise_distances(np.ones((2, 6))[:, ::2], x2, "nonsense")
    with pytest.raises(ValueError, match="^X is not contiguous$"):
        vm.pairwise_distances(np.ones((2, 6))[:, ::2], np.ones((2, 6))[:, ::2], "nonsense")
    with pytest.raises(ValueError, match="^X is not contiguous$"):
        vm.pairwise_distances(np.ones((4, 3))[::2], x3, "cosine")
    with pytest.raises(ValueError, match="^Y is not contiguous$"):
        vm.pairwise_distances(x3, np.ones((4, 3))[::2], "nonsense")
    for metric in ("Cosine", "euclidean", ""):
        with pytest.raises(ValueError) as error:
            vm.pairwise_distances(x3, x3, metric)
        assert str(error.value) == f"Unsupported metric: {metric} (the metrics are manhattan, cosine and haversine)"
    with pytest.raises(ValueError, match="^Haversine requires exactly 2 dimensions$"):
        vm.pairwise_distances(x3, x3, "haversine")


def test_pairwise_results_do_not_depend_on_the_pool_size():
    code = (
        "import sys, numpy as np, velmoran._core as vm\n"
        "rng = np.random.default_rng(5)\n"
        "x, y = rng.normal(size=(300, 40)), rng.normal(size=(150, 40))\n"
        "g = rng.normal(size=(300, 2)), rng.normal(size=(150, 2))\n"
        "out = [vm.pairwise_distances(x, y, m) for m in ('cosine', 'manhattan')]\n"
        "out.append(vm.pairwise_distances(*g, 'haversine'))\n"
        "sys.stdout.write(b''.join(o.tobytes() for o in out).hex())\n"
    )
    runs = []
    for threads in ("1", "3", "8"):
        env = dict(os.environ, VELMORAN_NUM_THREADS=threads)
        runs.append(subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                                   check=True, timeout=120).stdout)
    assert runs[0] == runs[1] == runs[2]


@pytest.mark.huge_allocation
def test_a_result_no_buffer_holds_is_a_memory_error():
    x = np.lib.stride_tricks.as_strided(np.zeros(1), shape=(1 << 31, 0), strides=(0, 8))
    with pytest.raises(MemoryError):
        vm.pairwise_distances(x, x, "manhattan")
