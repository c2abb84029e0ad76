"""One NaN or one infinity (either sign) in what a class fits, through every
method that fits or updates from X, found on the class itself (fit,
partial_fit, fit_transform, fit_predict, fit_sparse, ...), and in what a
fitted object reads, through every method that reads a matrix (predict,
predict_proba, transform, score, search, ...). A class uses the value as it
documents (the imputer fills it, trees route it, linear models take the column
mean) and then answers with no more NaN than the clean call; any other class
refuses it and keeps the model it had, to the byte."""

import numpy as np
import pytest

from registry import ENTRIES, NOT_FINITE, by_name, first_parameter, fitting_methods, methods_reading_a_matrix
from test_bad_input import of_width, read_call
from test_overflow import floats

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

BAD = {"NaN": np.nan, "inf": np.inf, "-inf": -np.inf}


def not_covered(entry):
    """Why the class has no values to fit, or None."""
    if entry.constructed_from:
        return None
    if not entry.fit_args:
        return "fits no data"
    if not entry.fit_takes_X and not entry.series:
        return "fits strings, labels or a graph, not values"
    return None


def cases():
    for entry in ENTRIES:
        reason = not_covered(entry)
        methods = ["__init__"] if entry.constructed_from else fitting_methods(entry.cls)
        if reason:
            yield pytest.param(entry, None, None, None, marks=pytest.mark.skip(reason=reason), id=entry.name)
            continue
        for method in methods:
            if entry.fit_calls.get(method, ...) is None:
                continue  # fits no values of X (labels, strings)
            for label in BAD:
                for start in ("fresh", "fitted"):
                    yield pytest.param(entry, method, label, start, id=f"{entry.name}.{method}-{label}-{start}")


def holding(X, value):
    X = X.copy()
    row = min(3, X.shape[0] - 1)
    if X.ndim == 1:
        X[row] = value
    else:
        X[row, min(1, X.shape[1] - 1)] = value
    return X


def arguments(entry, method, X):
    args = (X, *entry.fit_args()[1:]) if entry.fit_args else (X,)
    make = entry.fit_calls.get(method)
    return make(*args) if make else args


def nan_count(result):
    return int(np.isnan(floats(result)).sum())


def results(entry, model, fit_result, X):
    """What a fit gives: its own result, the class's usual reads, and its reads
    of the clean training rows (a refused read gives its message)."""
    out = [fit_result]
    for read in [lambda: entry.use(model)] + [lambda m=m: getattr(model, m)(X) for m in entry.bad_input.reads_X]:
        try:
            out.append(read())
        except (ValueError, RuntimeError, AttributeError) as error:  # not fitted
            out.append(str(error))
    return out


# The library's texts for these values.
SAYS = {"NaN": {NOT_FINITE}, "inf": {NOT_FINITE, "Input contains infinity values", "Input contains infinity"}}


def assert_says_what_is_wrong(entry, label, message):
    """The refusal says what the main fit (or the reads) say of the value, or one
    of the library's texts for it (a value met where the main fit's check does not look)."""
    case = label.lstrip("-")
    stated = {entry.bad_input.says.get(f"{case} in X"), entry.bad_input.says.get(f"{case} to read")}
    assert message in stated or message in SAYS[case], message


def exact(value):
    """The value with every array as its dtype, shape and bytes: equal only to the bit."""
    if isinstance(value, np.ndarray):
        return value.dtype.str, value.shape, value.tobytes()
    if isinstance(value, (list, tuple)):
        return [exact(item) for item in value]
    if isinstance(value, dict):
        return {key: exact(item) for key, item in value.items()}
    return repr(value)


def snapshot(entry, model, X):
    """The state record, and what the object gives, to the bit."""
    return model.__getstate__() if entry.pickles else None, exact(results(entry, model, None, X))


def fresh_model(entry, start):
    if start == "fitted":
        return entry.fitted()
    return entry.make() if entry.make else entry.cls()


@pytest.mark.parametrize("entry, method, label, start", list(cases()))
def test_non_finite_fit_data_is_used_as_documented_or_refused(entry, method, label, start):
    if entry.constructed_from:
        clean = entry.constructed_from()
        baseline = entry.use(entry.cls(clean))
        try:
            got = entry.use(entry.cls(holding(clean, BAD[label])))
        except entry.bad_input.error as error:
            assert_says_what_is_wrong(entry, label, str(error))
            return
        name = entry.name
        assert label in entry.uses_in_X.get(method, ()), f"{name} takes {label} without documenting it: refuse it"
        assert nan_count(got) <= nan_count(baseline)
        return

    X = entry.fit_args()[0]
    if "NaN" not in entry.uses_in_X.get(method, ()):
        X = np.nan_to_num(X, nan=0.0)  # the gaps of data made for the main fit
    clean_model = fresh_model(entry, start)
    baseline = results(entry, clean_model, getattr(clean_model, method)(*arguments(entry, method, X)), X)

    model = fresh_model(entry, start)
    before = snapshot(entry, model, X)
    try:
        got = results(entry, model, getattr(model, method)(*arguments(entry, method, holding(X, BAD[label]))), X)
    except entry.bad_input.error as error:
        assert_says_what_is_wrong(entry, label, str(error))
        assert snapshot(entry, model, X) == before, "a refused fit changed the object"
        return
    name = entry.name
    assert label in entry.uses_in_X.get(method, ()), f"{name}.{method} takes {label} without documenting it: refuse it"
    assert nan_count(got) <= nan_count(baseline), "more NaN than the clean fit"


# ---- the reads of a fitted object -------------------------------------------------------


def value_reads(entry):
    """The methods of a fitted object that read the values of a float matrix:
    not the fits (above), nor reads of string columns, nor reads the object
    refuses for their kind whatever the values."""
    return [
        name
        for name in methods_reading_a_matrix(entry)
        if name != "partial_fit"
        and first_parameter(getattr(entry.cls, name)).name != "X_cols"
        and name not in entry.bad_input.read_refusals
    ]


def read_cases():
    for entry in ENTRIES:
        for method in value_reads(entry):
            for label in BAD:
                yield pytest.param(entry, method, label, id=f"{entry.name}.{method}-{label}")


def non_finite_count(result):
    return int((~np.isfinite(floats(result))).sum())


@pytest.mark.parametrize("entry, method, label", list(read_cases()))
def test_non_finite_values_to_read_are_used_as_documented_or_refused(entry, method, label):
    call, width = read_call(entry, method)
    clean = of_width(entry, width, width)
    bad = clean.copy()
    bad[0, min(1, width - 1)] = BAD[label]  # row 0: some reads take the first row alone
    baseline = call(entry.fitted(), clean)

    model = entry.fitted()
    before = snapshot(entry, model, clean)
    try:
        got = call(model, bad)
    except entry.bad_input.error as error:
        assert_says_what_is_wrong(entry, label, str(error))
        assert snapshot(entry, model, clean) == before, "a refused read changed the object"
        return
    assert label in entry.uses_in_X.get(method, ()), f"{entry.name}.{method} takes {label} without documenting it: refuse it"
    assert non_finite_count(got) <= non_finite_count(baseline), "non-finite results for a documented value"


@pytest.mark.parametrize("entry", [e for e in ENTRIES if e.uses_in_X], ids=by_name)
def test_what_a_class_makes_of_the_values_it_uses_is_in_its_help(entry):
    text = " ".join(entry.cls.__doc__.split())
    used = {value.lstrip("-") for values in entry.uses_in_X.values() for value in values}
    assert "NaN" not in used or "NaN" in text
    assert "inf" not in used or "nfinit" in text
