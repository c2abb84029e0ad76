"""Ordinary bad input, run through every class of the registry: calls before
fit, empty data, X without columns, narrow and wide X, lengths that disagree,
NaN and infinite values, settings that would make every result NaN, counts no
memory holds, and each class's own refusals. Each call either gives the class's
error with the message its entry states and leaves the object as it was, to
the byte, or succeeds with a result that is not all NaN (any result, where the
class takes such values as they are). The internal fault, a BaseException,
fails the test as it is."""

import inspect
import re

import numpy as np
import pytest

import velmoran._core as core
from registry import (
    ENTRIES,
    MATRIX_PARAMETERS,
    OTHER_PARAMETERS,
    by_name,
    fitting_methods,
    first_parameter,
    methods_reading_a_matrix,
    parameters,
)
from registry import _csr as csr

TAKES_X = [e for e in ENTRIES if e.fit_takes_X and e.fit_args]

# The caller's estimators of the meta-estimators meet the bad values in NumPy.
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

def for_entries(entries):
    return pytest.mark.parametrize("entry", entries, ids=by_name)


def unfitted(entry):
    return entry.make() if entry.make else entry.cls()


def snapshot(entry, obj):
    """What must not change when a call is refused: the state bytes, or what the object gives."""
    if entry.pickles:
        return obj.__getstate__()
    try:
        return repr(entry.use(obj))
    except (ValueError, RuntimeError, AttributeError) as error:  # not fitted
        return repr(error)


def all_nan(result):
    if isinstance(result, np.ndarray) and result.dtype.kind == "f" and result.size:
        return bool(np.isnan(result).all())
    if isinstance(result, (list, tuple)):
        return any(all_nan(r) for r in result)
    return False


def assert_says(message, expected, fields):
    if isinstance(expected, re.Pattern):
        pattern = expected.pattern.format(**fields)
        assert re.fullmatch(pattern, message), f"{message!r} does not match {pattern!r}"
    elif expected is not None:
        assert message == expected.format(**fields)
    assert message, "the error says what is wrong"


def assert_refused(entry, obj, call, error, expected=None, fields={}):
    before = snapshot(entry, obj)
    with pytest.raises(error) as caught:
        call()
    assert type(caught.value) is error
    assert_says(str(caught.value), expected, fields)
    assert snapshot(entry, obj) == before, "a refused call changed the object"
    return str(caught.value)


def assert_refused_or_sound(entry, obj, call, values_pass=False, says_any=True):
    """Refused cleanly, or a result that is not all NaN and an object that still
    works (unless the class passes the values it is given to its arithmetic)."""
    before = snapshot(entry, obj)
    try:
        result = call()
    except entry.bad_input.error as error:
        assert says_any, f"state what this refusal says: {error}"
        assert str(error), "the error says what is wrong"
        assert snapshot(entry, obj) == before, "a refused call changed the object"
        return
    if values_pass:
        return
    assert not all_nan(result), "an all-NaN result returned as success"
    try:
        answers = entry.use(obj)
    except entry.bad_input.error:  # fitted on other columns than it is read with
        return
    assert not all_nan(answers), "an accepted call left a model that answers only NaN"


MUST_REFUSE = ("before fit", "empty", "short y", "long y")


def check(entry, obj, case, call, **fields):
    """The call is refused as the entry says for the case, or answered."""
    bad = entry.bad_input
    expected = bad.says.get(case)
    try:
        if expected is not None:
            assert_refused(entry, obj, call, bad.error, expected, fields)
        elif case in bad.accepts:
            assert_refused_or_sound(entry, obj, call, values_pass=True)
        else:
            assert case not in MUST_REFUSE, f"state what {entry.name} says to this, or accept it"
            assert_refused_or_sound(entry, obj, call, says_any=False)
    except BaseException as error:
        error.add_note(case)
        raise


def test_every_class_is_in_the_table():
    assert [e.name for e in ENTRIES if e.bad_input is None] == []


def test_stated_cases_are_known():
    known = {"before fit", "narrow", "wide", "no width", "NaN to read", "inf to read", "empty", "short y", "long y",
             "no columns", "NaN in X", "inf in X", "NaN in y", "inf in y"}
    for e in ENTRIES:
        assert not (set(e.bad_input.says) | set(e.bad_input.accepts)) - known, e.name


# ---- bad fit data -----------------------------------------------------------------------


def with_arg(args, k, value):
    return tuple(value if i == k else a for i, a in enumerate(args))


def targets(args):
    """Positions of the per-row arrays after X (y, times, events ...)."""
    n = args[0].shape[0]
    return [k for k, a in enumerate(args) if k > 0 and isinstance(a, np.ndarray) and a.shape[:1] == (n,)]


def refused_fits(args):
    """(case, fit arguments, message fields) that a fit must refuse."""
    yield "empty", tuple(a[:0] if k == 0 or k in targets(args) else a for k, a in enumerate(args)), {}
    rows = args[0].shape[0]
    for k in targets(args):
        yield "short y", with_arg(args, k, args[k][:-1]), dict(rows=rows, length=rows - 1)
        yield "long y", with_arg(args, k, np.concatenate([args[k], args[k][:1]])), dict(rows=rows, length=rows + 1)


def questionable_fits(args):
    """(case, fit arguments) that a fit may refuse or use, never turn into NaN results."""
    yield "no columns", with_arg(args, 0, args[0][:, :0])
    for bad in (np.nan, np.inf, -np.inf):
        name = "NaN" if np.isnan(bad) else "inf"
        X = args[0].copy()
        X[0, 0] = bad
        yield f"{name} in X", with_arg(args, 0, X)
        for k in targets(args):
            if args[k].dtype.kind == "f":
                y = args[k].copy()
                y[1] = bad
                yield f"{name} in y", with_arg(args, k, y)


@for_entries(TAKES_X)
@pytest.mark.parametrize("start", ["fresh", "fitted"])
def test_bad_fit_data_is_refused_and_changes_nothing(entry, start):
    obj = unfitted(entry) if start == "fresh" else entry.fitted()
    for case, args, fields in refused_fits(entry.fit_args()):
        check(entry, obj, case, lambda: getattr(obj, entry.fit)(*args), **fields)


@for_entries(TAKES_X)
def test_questionable_fit_data_is_refused_or_used_soundly(entry):
    for case, args in questionable_fits(entry.fit_args()):
        obj = entry.fitted()
        check(entry, obj, case, lambda: getattr(obj, entry.fit)(*args))


# ---- bad matrices to a fitted object -----------------------------------------------------


def reading_calls():
    return [pytest.param(e, name, id=f"{e.name}-{name}") for e in ENTRIES for name in e.bad_input.reads_X]


@pytest.mark.parametrize("entry, method", reading_calls())
def test_reading_a_bad_matrix(entry, method):
    X = entry.fit_args()[0]
    obj = entry.fitted()
    width = X.shape[1]
    for case, bad in [("no width", X[:, :0]), ("narrow", X[:, :-1]), ("wide", np.hstack([X, X[:, :1]]))]:
        check(entry, obj, case, lambda: getattr(obj, method)(bad), expected=width, got=bad.shape[1])
    for case, bad in [("NaN to read", np.nan), ("inf to read", np.inf), ("inf to read", -np.inf)]:
        holding = X.copy()
        holding[0, 0] = bad
        check(entry, obj, case, lambda: getattr(obj, method)(holding))
    assert_refused_or_sound(entry, obj, lambda: getattr(obj, method)(X[:0]))
    fresh = unfitted(entry)
    check(entry, fresh, "before fit", lambda: getattr(fresh, method)(X))


# ---- settings and calls of each class's own ---------------------------------------------


def cases(field):
    return [
        pytest.param(entry, k, id=f"{entry.name}-{k}")
        for entry in ENTRIES
        for k in range(len(getattr(entry.bad_input, field)))
    ]


def fit_as_usual(entry, obj):
    return getattr(obj, entry.fit)(*(entry.fit_args() if entry.fit_args else ()))


@pytest.mark.huge_allocation
@pytest.mark.parametrize("entry, k", cases("huge"))
def test_counts_no_memory_holds_fail_at_once(entry, k):
    obj = entry.bad_input.huge[k]()
    assert_refused(entry, obj, lambda: fit_as_usual(entry, obj), MemoryError)


@pytest.mark.parametrize("entry, k", cases("bad_settings"))
def test_settings_that_make_every_result_nan_are_refused(entry, k):
    make, expected = entry.bad_input.bad_settings[k]
    obj = make()
    assert_refused(entry, obj, lambda: fit_as_usual(entry, obj), entry.bad_input.error, expected)


@pytest.mark.parametrize("entry, k", cases("refused"))
def test_calls_of_the_class_own_are_refused(entry, k):
    label, call, expected = entry.bad_input.refused[k]
    obj = entry.fitted()
    try:
        assert_refused(entry, obj, lambda: call(obj), entry.bad_input.error, expected)
    except BaseException as error:
        error.add_note(label)
        raise


@pytest.mark.parametrize("entry, k", cases("refused_before_fit"))
def test_calls_before_fit_are_refused(entry, k):
    label, call, expected = entry.bad_input.refused_before_fit[k]
    obj = unfitted(entry)
    try:
        assert_refused(entry, obj, lambda: call(obj), entry.bad_input.error, expected)
    except BaseException as error:
        error.add_note(label)
        raise


# ---- a matrix of another width to every method that reads one after a fit -----------------


def test_every_first_parameter_is_sorted():
    unsorted = {
        (e.name, name, first.name)
        for e in ENTRIES
        for name in dir(e.cls)
        if not name.startswith("_") and getattr(getattr(e.cls, name), "__text_signature__", None)
        for first in [first_parameter(getattr(e.cls, name))]
        if first is not None and first.name not in MATRIX_PARAMETERS | OTHER_PARAMETERS
    }
    assert unsorted == set()


def width_calls():
    return [pytest.param(e, name, id=f"{e.name}-{name}") for e in ENTRIES for name in methods_reading_a_matrix(e)]


def read_call(entry, method):
    """call(obj, M) reading the float64 matrix M through `method`, and the width it expects."""
    bad = entry.bad_input
    width = bad.read_widths.get(method)
    if width is None:
        assert entry.fit_takes_X and entry.fit_args, f"state the width {method} reads in the entry"
        width = entry.fit_args()[0].shape[1]
    if method in bad.read_calls:
        return bad.read_calls[method], width
    taken = parameters(getattr(entry.cls, method))
    if taken[0].name == "data":
        return (lambda obj, M: getattr(obj, method)(*csr(M))), width
    required = [p.name for p in taken[1:] if p.default is inspect.Parameter.empty]
    assert not required, f"state how {method} is called with {required} in the entry's read_calls"
    return (lambda obj, M: getattr(obj, method)(M)), width


def of_width(entry, width, n_cols):
    """Rows of the fit's X (NaN as 0; or ones) cut or padded to n_cols columns."""
    X = np.nan_to_num(entry.fit_args()[0], nan=0.0) if entry.fit_takes_X and entry.fit_args else np.ones((4, width))
    if X.shape[1] != width:
        X = np.ones((X.shape[0], width))
    return np.hstack([X, X[:, :1] + 0.5])[:, :n_cols] if n_cols > width else X[:, :n_cols].copy()


@pytest.mark.parametrize("entry, method", width_calls())
def test_a_matrix_of_another_width_is_refused_by_every_read(entry, method):
    bad = entry.bad_input
    call, width = read_call(entry, method)
    right = of_width(entry, width, width)
    refused_anyway = bad.read_refusals.get(method)
    if refused_anyway is None:
        call(entry.fitted(), right)  # the call itself reads the right width
    else:
        with pytest.raises(bad.error, match=f"^{re.escape(refused_anyway)}$"):
            call(entry.fitted(), right)
    obj = entry.fitted()
    for case, n_cols in [("narrow", width - 1), ("wide", width + 1)]:
        if n_cols < 0:
            continue
        M = of_width(entry, width, n_cols)
        expected = bad.says.get(case) if method not in bad.read_widths else None
        if case == "wide" and bad.reads_wider_X:
            np.testing.assert_array_equal(call(obj, M), call(obj, right))
            continue
        try:
            message = assert_refused(entry, obj, lambda: call(obj, M), bad.error, expected, dict(expected=width, got=n_cols))
            assert message != refused_anyway, "refused for its kind, not its width"
        except BaseException as error:
            error.add_note(case)
            raise


# ---- every method that fits or takes targets: no rows, other lengths, non-finite targets ------------


def fits_values(entry, method):
    return entry.fit_calls.get(method, ...) is not None


def method_call(entry, method, args):
    """Calls `method` with the fit's arguments `args`, as the non-finite tests do."""
    make = entry.fit_calls.get(method)
    return lambda obj: getattr(obj, method)(*(make(*args) if make else args))


def starts(method):
    """The objects a method is tried on: fits on a fresh and on a fitted one, scores on a fitted one."""
    return ["fitted"] if method == "score" else ["fresh", "fitted"]


def started(entry, start):
    return entry.fitted() if start == "fitted" else unfitted(entry)


ROWS = [e for e in ENTRIES if e.fit_args and (e.fit_takes_X or e.series)]


def method_cases(with_score):
    for entry in ROWS:
        methods = fitting_methods(entry.cls) + (["score"] if with_score and hasattr(entry.cls, "score") else [])
        for method in methods:
            if fits_values(entry, method):
                yield pytest.param(entry, method, id=f"{entry.name}.{method}")


def targets_cases():
    return [case for case in method_cases(True) if targets(case.values[0].fit_args())]


@pytest.mark.parametrize("entry, method", list(method_cases(False)))
def test_every_fit_refuses_no_rows_and_keeps_its_model(entry, method):
    # A class that keeps nothing of a fit (an embedding computed for the rows given)
    # may answer no rows with an empty result; every other refuses them.
    args = entry.fit_args()
    empty = tuple(a[:0] if k == 0 or k in targets(args) else a for k, a in enumerate(args))
    for start in starts(method):
        obj = started(entry, start)
        call = lambda: method_call(entry, method, empty)(obj)
        try:
            if "empty" not in entry.bad_input.accepts:
                assert_refused(entry, obj, call, entry.bad_input.error)
                continue
            before = snapshot(entry, obj)
            try:
                call()
            except entry.bad_input.error:
                pass
            assert snapshot(entry, obj) == before, "no rows changed the object"
        except BaseException as error:
            error.add_note(start)
            raise


@pytest.mark.parametrize("entry, method", targets_cases())
def test_every_method_taking_targets_refuses_another_length_naming_both(entry, method):
    args = entry.fit_args()
    rows = len(args[0])
    for k in targets(args):
        for length in (rows - 1, rows + 1):
            other = with_arg(args, k, np.resize(args[k], (length, *args[k].shape[1:])))
            for start in starts(method):
                obj = started(entry, start)
                try:
                    message = assert_refused(entry, obj, lambda: method_call(entry, method, other)(obj),
                                             entry.bad_input.error)
                    assert re.search(rf"\b{rows}\b.*\b{length}\b", message), f"{message!r} names both lengths"
                except BaseException as error:
                    error.add_note(f"{start}, target {k} of {length} values")
                    raise


@pytest.mark.parametrize("entry, method", targets_cases())
def test_every_method_taking_targets_refuses_non_finite_ones(entry, method):
    args = entry.fit_args()
    for k in targets(args):
        if args[k].dtype.kind != "f":
            continue
        for bad in (np.nan, np.inf, -np.inf):
            case = "NaN in y" if np.isnan(bad) else "inf in y"
            if case in entry.bad_input.accepts:
                continue
            y = args[k].copy()
            y[1] = bad
            for start in starts(method):
                obj = started(entry, start)
                try:
                    assert_refused(entry, obj, lambda: method_call(entry, method, with_arg(args, k, y))(obj),
                                   entry.bad_input.error)
                except BaseException as error:
                    error.add_note(f"{start}, {bad} in target {k}")
                    raise


def last_column_cases():
    """The reads of a fit's width by the classes that store it (the tree records hold none)."""
    return [case for case in width_calls()
            if case.values[0].fit_takes_X and case.values[0].fit_args and not case.values[0].bad_input.reads_wider_X
            and case.values[1] not in case.values[0].bad_input.read_widths]


@pytest.mark.parametrize("entry, method", last_column_cases())
def test_a_matrix_without_a_column_that_carried_nothing_is_refused(entry, method):
    # Fitted with a constant last column, on which no split or weight depends, the
    # object must still refuse X without it: its width is the fit's.
    args = entry.fit_args()
    X = args[0]
    widened = np.hstack([X, np.ones((X.shape[0], 1))])
    obj = unfitted(entry)
    getattr(obj, entry.fit)(widened, *args[1:])
    call, width = read_call(entry, method)
    bad = entry.bad_input
    expected = bad.says.get("narrow")
    message = assert_refused(entry, obj, lambda: call(obj, of_width(entry, width, width)), bad.error, expected,
                             dict(expected=width + 1, got=width))
    assert message != bad.read_refusals.get(method), "refused for its kind, not its width"


# ---- an argument that takes an object of one of this module's classes ----------------------


def our_class_arguments():
    return [pytest.param(e, name, id=f"{e.name}-{name}") for e in ENTRIES for name in e.takes_ours]


def _stranger_named(cls):
    """An object of a class of another module whose name is cls's."""
    return type(cls.__name__, (), {"__module__": "elsewhere.models"})()


@pytest.mark.parametrize("entry, argument", our_class_arguments())
@pytest.mark.parametrize(
    "make, got",
    [(_stranger_named, "elsewhere.models.{name}"), (lambda cls: object(), "object"),
     (lambda cls: core.Ridge() if cls is not core.Ridge else core.Lasso(), None)],
    ids=["same-name", "plain", "another-of-ours"],
)
def test_an_object_of_another_class_is_refused_naming_both_types(entry, argument, make, got):
    cls, call = entry.takes_ours[argument]
    value = make(cls)
    got = qualified(type(value)) if got is None else got.format(name=cls.__name__)
    obj = entry.fitted()
    before = snapshot(entry, obj)
    parameter = argument.split(".")[-1]
    message = f"argument '{parameter}': expected velmoran._core.{cls.__name__}, got {got}"
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        call(obj, value)
    assert snapshot(entry, obj) == before


def qualified(cls):
    return cls.__qualname__ if cls.__module__ == "builtins" else f"{cls.__module__}.{cls.__qualname__}"
