"""Ordinary bad input, run through every class of the registry that names its
bad inputs: empty data, X without columns, narrow and wide X, lengths that
disagree, NaN and infinite targets, settings that would make every result NaN,
counts no memory holds. Each call either gives ValueError (MemoryError for the
counts) and leaves the object as it was, to the byte, or succeeds with a result
that is not all NaN. The internal fault, a BaseException, fails the test as it is."""

import numpy as np
import pytest

from registry import ENTRIES, by_name

IN_TABLE = [e for e in ENTRIES if e.bad_input is not None]
TAKES_X = [e for e in IN_TABLE if e.fit_takes_X and e.fit_args]


def for_entries(entries):
    return pytest.mark.parametrize("entry", entries, ids=by_name)


def snapshot(entry, obj):
    """What must not change when a call is refused: the state bytes, or what the object gives."""
    if entry.pickles:
        return obj.__getstate__()
    try:
        return repr(entry.use(obj))
    except (ValueError, AttributeError) as error:  # not fitted
        return repr(error)


def all_nan(result):
    if isinstance(result, np.ndarray) and result.dtype.kind == "f" and result.size:
        return bool(np.isnan(result).all())
    if isinstance(result, (list, tuple)):
        return any(all_nan(r) for r in result)
    return False


def assert_refused(entry, obj, call, error=ValueError):
    before = snapshot(entry, obj)
    with pytest.raises(error) as caught:
        call()
    assert str(caught.value), "the error says what is wrong"
    assert snapshot(entry, obj) == before, "a refused call changed the object"


def assert_refused_or_sound(entry, obj, call):
    """Refused cleanly, or a result that is not all NaN and an object that still works."""
    before = snapshot(entry, obj)
    try:
        result = call()
    except ValueError as error:
        assert str(error), "the error says what is wrong"
        assert snapshot(entry, obj) == before, "a refused call changed the object"
        return
    assert not all_nan(result), "an all-NaN result returned as success"
    assert not all_nan(entry.use(obj)), "an accepted call left a model that answers only NaN"


# ---- bad fit data -----------------------------------------------------------------------


def rows_of(args):
    return args[0].shape[0]


def with_arg(args, k, value):
    return tuple(value if i == k else a for i, a in enumerate(args))


def targets(args):
    """Positions of the per-row arrays after X (y, times, events ...)."""
    n = rows_of(args)
    return [k for k, a in enumerate(args) if k > 0 and isinstance(a, np.ndarray) and a.shape[:1] == (n,)]


def refused_fits(args):
    """(label, fit arguments) that every fit must refuse."""
    yield "empty", tuple(a[:0] if k == 0 or k in targets(args) else a for k, a in enumerate(args))
    for k in targets(args):
        yield f"arg {k} one short", with_arg(args, k, args[k][:-1])
        yield f"arg {k} one long", with_arg(args, k, np.append(args[k], args[k][:1]))


def questionable_fits(args):
    """(label, fit arguments) that a fit may refuse or use, never turn into NaN results."""
    yield "no columns", with_arg(args, 0, args[0][:, :0])
    for bad in (np.nan, np.inf, -np.inf):
        X = args[0].copy()
        X[0, 0] = bad
        yield f"X holding {bad}", with_arg(args, 0, X)
        for k in targets(args):
            if args[k].dtype.kind == "f":
                y = args[k].copy()
                y[1] = bad
                yield f"arg {k} holding {bad}", with_arg(args, k, y)


@for_entries(TAKES_X)
def test_bad_fit_data_is_refused_and_changes_nothing(entry):
    fitted, fresh = entry.fitted(), entry.make() if entry.make else entry.cls()
    for obj in (fresh, fitted):
        for label, args in refused_fits(entry.fit_args()):
            try:
                assert_refused(entry, obj, lambda: getattr(obj, entry.fit)(*args))
            except BaseException as error:
                error.add_note(label)
                raise


@for_entries(TAKES_X)
def test_questionable_fit_data_is_refused_or_used_soundly(entry):
    for label, args in questionable_fits(entry.fit_args()):
        obj = entry.fitted()
        try:
            assert_refused_or_sound(entry, obj, lambda: getattr(obj, entry.fit)(*args))
        except BaseException as error:
            error.add_note(label)
            raise


# ---- bad matrices to a fitted object -----------------------------------------------------


def reading_calls(entry):
    return [(entry, name) for entry in IN_TABLE for name in entry.bad_input.reads_X]


@pytest.mark.parametrize("entry, method", reading_calls(IN_TABLE), ids=lambda x: x if isinstance(x, str) else x.name)
def test_reading_a_bad_matrix_is_refused_or_sound(entry, method):
    X = entry.fit_args()[0]
    obj = entry.fitted()
    for label, bad in [
        ("no columns", X[:, :0]),
        ("one column short", X[:, :-1]),
        ("one column more", np.hstack([X, X[:, :1]])),
        ("no rows", X[:0]),
    ]:
        try:
            assert_refused_or_sound(entry, obj, lambda: getattr(obj, method)(bad))
        except BaseException as error:
            error.add_note(label)
            raise
    unfitted = entry.make() if entry.make else entry.cls()
    assert_refused(entry, unfitted, lambda: getattr(unfitted, method)(X))


# ---- settings and calls of each class's own ---------------------------------------------


def cases(field):
    return [
        pytest.param(entry, k, id=f"{entry.name}-{k}")
        for entry in IN_TABLE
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
    obj = entry.bad_input.bad_settings[k]()
    assert_refused(entry, obj, lambda: fit_as_usual(entry, obj))


@pytest.mark.parametrize("entry, k", cases("refused"))
def test_calls_of_the_class_own_are_refused(entry, k):
    label, call = entry.bad_input.refused[k]
    obj = entry.fitted()
    try:
        assert_refused(entry, obj, lambda: call(obj))
    except BaseException as error:
        error.add_note(label)
        raise
