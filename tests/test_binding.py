"""The binding layer's own behaviours, shown on the first classes: argument
reading, conversions, NumPy views and results, borrows and pickling errors."""
import re

import numpy as np
import pytest

import velmoran._core as vm


@pytest.fixture
def fitted():
    s = vm.StandardScaler()
    s.fit(np.arange(12, dtype=np.float64).reshape(4, 3))
    return s


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.fit(), "missing 1 required argument: 'X'"),
        (lambda s: s.fit(np.ones((2, 2)), np.ones(2)), "takes 1 positional argument but 2 were given"),
        (lambda s: s.fit(Y=np.ones((2, 2))), "unexpected keyword argument 'Y'"),
        (lambda s: s.fit(np.ones((2, 2)), X=np.ones((2, 2))), "multiple values for argument 'X'"),
        (lambda s: s.fit([[1.0]]), "argument 'X': "),
        (lambda s: s.fit(np.ones((2, 2), dtype=np.float32)), "argument 'X': type mismatch"),
        (lambda s: s.fit(np.ones(3)), "argument 'X': dimensionality mismatch"),
        (lambda s: s.fit(np.ones((2, 2), dtype=">f8")), "argument 'X': type mismatch"),
        (lambda s: vm.StandardScaler(with_mean=1), "argument 'with_mean': "),
        (lambda s: vm.StandardScaler(True, True, True), "takes 2 positional arguments but 3 were given"),
        (lambda s: s.__setstate__("state"), "argument 'state': "),
    ],
)
def test_argument_errors_are_type_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call(vm.StandardScaler())


def test_numpy_bool_counts_by_truth_value():
    s = vm.StandardScaler(with_mean=np.bool_(False), with_std=np.True_)
    X = np.array([[1.0], [3.0]])
    s.fit(X)
    np.testing.assert_array_equal(s.transform(X), X / 1.0)


@pytest.mark.parametrize(
    "make",
    [
        lambda X: X[:, ::2],
        lambda X: X[::-1],
        lambda X: X[::2, ::-1],
        lambda X: np.asfortranarray(X),
        lambda X: X.T.copy().T,
    ],
    ids=["column-slice", "reversed-rows", "both-strided", "fortran", "transposed"],
)
def test_any_strides_read_the_logical_values(make):
    X = make(np.random.default_rng(1).normal(size=(9, 6)))
    strided, dense = vm.StandardScaler(), vm.StandardScaler()
    strided.fit(X)
    dense.fit(np.ascontiguousarray(X))
    # Columns lying in one run of memory are summed in a different order, so
    # the values agree up to rounding.
    np.testing.assert_allclose(strided.mean, dense.mean, rtol=1e-14)
    np.testing.assert_allclose(strided.transform(X), dense.transform(np.ascontiguousarray(X)), rtol=1e-12)


def test_misaligned_input_is_read_correctly():
    raw = np.zeros(8 * 6 + 1, dtype=np.uint8)
    X = raw[1:].view(np.float64).reshape(3, 2)  # data one byte off alignment
    X[:] = [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]
    s = vm.StandardScaler()
    s.fit(X)
    np.testing.assert_array_equal(s.mean, [3.0, 4.0])


def test_results_are_handed_over_without_a_copy(fitted):
    out = fitted.transform(np.ones((5, 3)))
    assert out.flags.c_contiguous and out.flags.writeable
    assert not out.flags.owndata and out.base is not None  # the engine's buffer, owned by its base
    out[0, 0] = 42.0  # a fresh array: writing to it changes nothing else
    assert fitted.transform(np.ones((5, 3)))[0, 0] != 42.0


def test_getters_return_copies(fitted):
    mean = fitted.mean
    mean[:] = 0
    assert fitted.mean[0] == 4.5


def test_fortran_input_gives_fortran_output(fitted):
    X = np.asfortranarray(np.ones((4, 3)))
    assert fitted.transform(X).flags.f_contiguous


def test_properties_are_read_only(fitted):
    with pytest.raises(AttributeError):
        fitted.mean = np.zeros(3)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: vm.IsolationForest(random_state=-1), ValueError, "^random_state must be at least 0, got -1$"),
        (lambda: vm.IsolationForest(random_state=2**64), OverflowError, "too big"),
        (lambda: vm.IsolationForest(n_estimators=1.5), TypeError, "argument 'n_estimators': "),
        (lambda: vm.IsolationForest(n_estimators=None), TypeError, "argument 'n_estimators': "),
        (lambda: vm.IsolationForest(contamination="0.1"), TypeError, "argument 'contamination': "),
        (lambda: vm.CountVectorizer().fit("one two"), TypeError, "argument 'docs': "),
    ],
    ids=["negative-unsigned", "unsigned-too-large", "float-as-int", "none-as-int", "str-as-float", "str-as-sequence"],
)
def test_conversion_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def _stranger(name):
    """An object of a class of another module named like the type a check expects."""
    return type(name, (), {"__module__": "elsewhere"})()


# Each check of an argument's type names both types, with their modules, so that
# a class of another library named like ours never reads as the one expected.
@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: vm.StandardScaler().fit(_stranger("ndarray")), "argument 'X': expected numpy.ndarray, got elsewhere.ndarray"),
        (lambda: vm.StandardScaler().fit([[1.0]]), "argument 'X': expected numpy.ndarray, got list"),
        (lambda: vm.StandardScaler(with_mean=_stranger("bool")), "argument 'with_mean': expected bool, got elsewhere.bool"),
        (lambda: vm.CountVectorizer().fit([_stranger("str")]), "argument 'docs': expected str, got elsewhere.str"),
        (lambda: vm.StandardScaler().__setstate__(_stranger("bytes")), "argument 'state': expected bytes, got elsewhere.bytes"),
        (lambda: vm.Node2Vec().fit(_stranger("dict")), "argument 'adjacency_list_dict': expected dict, got elsewhere.dict"),
        (lambda: vm.MinMaxScaler(feature_range=[0.0, 1.0]), "argument 'feature_range': expected tuple, got list"),
        (lambda: vm.CountVectorizer().fit(_stranger("list")), "argument 'docs': expected a sequence, got elsewhere.list"),
        (lambda: vm.SVC(gamma=None), "argument 'gamma': expected a str or a real number, got NoneType"),
        (lambda: vm.Ridge(alpha=_stranger("float")), "argument 'alpha': expected a real number, got elsewhere.float"),
        (lambda: vm.PCA(n_components=_stranger("int")), "argument 'n_components': expected an integer, got elsewhere.int"),
        (lambda: vm.PCA(n_components=2.0), "argument 'n_components': expected an integer, got float"),
        (lambda: vm._setting_ranges(vm.Ridge()), "expected a class of velmoran._core, got velmoran._core.Ridge"),
    ],
    ids=["ndarray", "list-for-ndarray", "bool", "str", "bytes", "dict", "tuple", "sequence", "gamma", "real", "integer",
         "float-for-integer", "class"],
)
def test_type_checks_name_both_types(call, message):
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        call()


def test_unsigned_arguments_take_index_objects():
    X = np.random.default_rng(0).normal(size=(200, 2))
    queries = np.random.default_rng(1).normal(size=(500, 2)) * 2

    def labels(n_estimators, random_state):
        forest = vm.IsolationForest(n_estimators=n_estimators, random_state=random_state)
        forest.fit(X)
        return forest.predict(queries)

    # The values the index objects stand for, not others: a seed or a tree more labels some rows otherwise.
    taken = labels(np.uint8(3), np.int64(2**40))
    np.testing.assert_array_equal(taken, labels(3, 2**40))
    assert (taken != labels(3, 2**40 + 1)).any() and (taken != labels(4, 2**40)).any()
