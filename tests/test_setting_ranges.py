"""Every number setting of every class declares the values that mean something,
and a value outside them is refused with ValueError naming the setting, the
range and the value: by the constructor, or, where the class keeps any value at
construction, by every method that fits (and the splitters' split). The edge
values inside are accepted."""

import inspect
import math
import re
import struct

import numpy as np
import pytest

import velmoran._core as core
from registry import ENTRIES, by_name, fitting_methods, parameters

SEEDS = {"random_state"}


def declared(cls):
    """name -> (text, integer, low, low_open, high, high_open, at_fit)."""
    return {row[0]: row[1:] for row in core._setting_ranges(cls)}


def number_defaults(cls):
    """The constructor parameters whose default is a number (not a bool)."""
    if cls.__text_signature__ is None:
        return []
    return [
        p.name
        for p in inspect.signature(cls).parameters.values()
        if isinstance(p.default, (int, float)) and not isinstance(p.default, bool)
    ]


def takes_numbers(entry, name):
    """Whether a None-defaulted parameter is a number setting: it takes 1 or 0.5
    and refuses a text (a parameter taking any object takes the text too)."""
    def accepts(value):
        try:
            construct(entry, name, value)
        except (TypeError, ValueError, OverflowError):
            return False
        return True

    return (accepts(1) or accepts(0.5)) and not accepts("text")


def none_defaults(entry):
    """The constructor parameters whose default is None that take numbers."""
    if entry.cls.__text_signature__ is None:
        return []
    return [
        p.name
        for p in inspect.signature(entry.cls).parameters.values()
        if p.default is None and takes_numbers(entry, p.name)
    ]


def outside(integer, low, low_open, high, high_open, at_fit):
    """Values that miss the range; an at-fit integer takes no negatives (the
    constructor refuses those as unsigned overflows)."""
    values = []
    if integer:
        if math.isfinite(low) and (low - 1 >= 0 or not at_fit):
            values.append(int(low) - 1)
        if math.isfinite(high):
            values.append(int(high) + 1)
        return values
    values += [math.nan, math.inf, -math.inf]
    if math.isfinite(low):
        values.append(low if low_open else low - 0.5)
    if math.isfinite(high):
        values.append(high if high_open else high + 0.5)
    return values


def inside(integer, low, low_open, high, high_open):
    """The edge values that the range takes."""
    if integer:
        return [int(low)] + ([int(high)] if math.isfinite(high) else [])
    values = []
    if math.isfinite(low):
        values.append(math.nextafter(low, math.inf) if low_open else low)
    if math.isfinite(high):
        values.append(math.nextafter(high, -math.inf) if high_open else high)
    return values or [0.0]


def construct(entry, name, value):
    kwargs = entry.base_kwargs() if entry.base_kwargs else {}
    return entry.cls(**kwargs, **{name: value})


def fit_with(entry, obj):
    """Runs the entry's fit (or, without fit data, its use: the splitters' split)."""
    if entry.fit_args:
        return getattr(obj, entry.fit)(*entry.fit_args())
    return entry.use(obj)


def cases():
    for entry in ENTRIES:
        for name, (text, integer, low, low_open, high, high_open, at_fit) in declared(entry.cls).items():
            for value in outside(integer, low, low_open, high, high_open, at_fit):
                yield pytest.param(entry, name, text, value, at_fit, id=f"{entry.name}-{name}={value}")


def edge_cases():
    for entry in ENTRIES:
        for name, (text, integer, low, low_open, high, high_open, at_fit) in declared(entry.cls).items():
            for value in inside(integer, low, low_open, high, high_open):
                yield pytest.param(entry, name, value, at_fit, id=f"{entry.name}-{name}={value!r}")


def shown(value):
    if isinstance(value, float):
        if math.isnan(value):
            return "NaN"
        if math.isinf(value):
            return "inf" if value > 0 else "-inf"
    return str(value)


@pytest.mark.parametrize("entry", ENTRIES, ids=lambda e: e.name)
def test_every_number_setting_declares_its_range(entry):
    ranged = declared(entry.cls)
    unranged = set(entry.unranged)
    assert not (set(ranged) & unranged), "a setting is both ranged and said to take any value"
    settings = number_defaults(entry.cls) + none_defaults(entry)
    missing = [name for name in settings if name not in ranged and name not in unranged | SEEDS]
    assert missing == [], f"declare the meaningful values of {missing} or say in `unranged` why every value means something"
    if entry.cls.__text_signature__ is not None:
        parameters = inspect.signature(entry.cls).parameters
        assert set(ranged) | unranged <= set(parameters)


@pytest.mark.parametrize("entry, name, text, value, at_fit", list(cases()))
def test_a_value_outside_the_range_is_refused(entry, name, text, value, at_fit):
    message = f"^{re.escape(f'{name} must be {text}, got ')}"
    if not at_fit:
        with pytest.raises(ValueError, match=message):
            construct(entry, name, value)
        return
    obj = construct(entry, name, value)
    before = obj.__getstate__() if entry.pickles else None
    with pytest.raises(ValueError, match=message) as refused:
        fit_with(entry, obj)
    assert str(refused.value).endswith(f"got {shown(value)}") or isinstance(value, float)
    if before is not None:
        assert obj.__getstate__() == before


@pytest.mark.parametrize("entry, name, value, at_fit", list(edge_cases()))
def test_the_edges_of_the_range_are_taken(entry, name, value, at_fit):
    obj = construct(entry, name, value)
    if at_fit:
        fit_with(entry, obj)


def test_a_negative_count_names_the_range_not_an_overflow():
    with pytest.raises(ValueError, match=r"^factor must be at least 2, got -2$"):
        core.SuccessiveHalvingSearchCV(None, [], factor=-2)
    # No member holds a negative count, so one checked at fit is refused at construction.
    with pytest.raises(ValueError, match=r"^n_estimators must be at least 1, got -1$"):
        core.RandomForestClassifier(n_estimators=-1)


def numpy_cases():
    for entry in ENTRIES:
        for name, (text, integer, low, low_open, high, high_open, at_fit) in declared(entry.cls).items():
            values = outside(integer, low, low_open, high, high_open, False)
            if at_fit:  # only negative counts are refused at construction there
                values = [v for v in values if integer and v < 0]
            for value in values:
                as_numpy = np.int64(value) if integer else np.float64(value)
                yield pytest.param(entry, name, text, as_numpy, id=f"{entry.name}-{name}=np({value})")


@pytest.mark.parametrize("entry, name, text, value", list(numpy_cases()))
def test_a_numpy_number_meets_the_same_range(entry, name, text, value):
    with pytest.raises(ValueError, match=f"^{re.escape(f'{name} must be {text}, got ')}"):
        construct(entry, name, value)


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: core.KMeans(n_clusters=np.int64(-3)), "n_clusters must be at least 1, got -3"),
        (lambda: core.PCA(n_components=np.int64(-1)), "n_components must be at least 1, got -1"),
        (lambda: core.SGDRegressor(max_iter=np.int64(-1)), "max_iter must be at least 1, got -1"),
        (lambda: core.RandomForestClassifier(max_features=0), "max_features must be at least 1, got 0"),
    ],
)
def test_numpy_integers_and_none_defaults_name_the_range(make, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        make()


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: core.Ridge(alpha=math.nan), "alpha must be a finite number of 0 or more, got NaN"),
        (lambda: core.DBSCAN(eps=-1.0), "eps must be a finite number of 0 or more, got -1"),
        (lambda: core.MeanShift(bandwidth=-1.0), "bandwidth must be a finite number of 0.000000000000001 or more, got -1"),
        (lambda: core.LocalOutlierFactor(n_neighbors=0), "n_neighbors must be at least 1, got 0"),
        (lambda: core.UMAP(n_neighbors=0), "n_neighbors must be at least 1, got 0"),
        (lambda: core.TSNE(n_components=0), "n_components must be at least 1, got 0"),
        (lambda: core.MiniBatchKMeans(batch_size=0), "batch_size must be at least 1, got 0"),
        (lambda: core.SGDClassifier(alpha=-1.0), "alpha must be in [0, 1), got -1"),
    ],
)
def test_the_settings_users_mistype(make, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        make()


@pytest.mark.parametrize(
    "make",
    [
        lambda: core.RandomForestClassifier(n_estimators=0),
        lambda: core.GradientBoostingRegressor(learning_rate=-1.0),
        lambda: core.HistGradientBoostingRegressor(learning_rate=0.0),
    ],
)
def test_forests_and_boosting_refuse_at_fit_and_keep_their_fit(make):
    X = np.random.default_rng(0).normal(size=(60, 4))
    y = (X[:, 0] > 0).astype(np.float64)
    model = make()
    before = model.__getstate__()
    with pytest.raises(ValueError):
        model.fit(X, y)
    assert model.__getstate__() == before


@pytest.mark.parametrize("entry", [e for e in ENTRIES if declared(e.cls)], ids=lambda e: e.name)
def test_help_lists_every_range(entry):
    doc = entry.cls.__doc__
    late = "when splitting" if hasattr(entry.cls, "split") else "when fitting"
    if "\nParameters\n----------\n" in doc:  # a documented class: each range under its parameter
        for name, (text, *_, at_fit) in declared(entry.cls).items():
            entry_text = re.search(rf"\n{name} : .*?\n(?=\S)", doc + "\nend", re.DOTALL).group(0)
            assert f"    Range: {text}; other values raise ValueError {late if at_fit else 'at construction'}.\n" in entry_text
        return
    assert "Settings and the values they take (others raise ValueError at construction" in doc
    for name, (text, *_, at_fit) in declared(entry.cls).items():
        when = f" (checked {late})"
        assert f"\n    {name}: {text}{when if at_fit else ''}\n" in doc


def at_fit_cases():
    for entry in ENTRIES:
        methods = fitting_methods(entry.cls) + (["split"] if hasattr(entry.cls, "split") else [])
        for name, (text, integer, low, low_open, high, high_open, at_fit) in declared(entry.cls).items():
            if at_fit:
                value = outside(integer, low, low_open, high, high_open, at_fit)[0]
                for method in methods:
                    yield pytest.param(entry, name, text, value, method, id=f"{entry.name}.{method}-{name}={value}")


@pytest.mark.parametrize("entry, name, text, value, method", list(at_fit_cases()))
def test_every_fitting_method_checks_the_settings_first(entry, name, text, value, method):
    # The check runs once the object is held, before any argument is read: placeholders
    # of the right number reach it.
    obj = construct(entry, name, value)
    call = getattr(obj, method)
    required = [p for p in parameters(call) if p.default is inspect.Parameter.empty]
    with pytest.raises(ValueError, match=f"^{re.escape(f'{name} must be {text}, got ')}"):
        call(*[None] * len(required))


def marker(integer, low, low_open, high, high_open):
    """A value inside the range whose bytes stand out in a record."""
    if integer:
        return int(low) + (min(4099, int(high) - int(low)) if math.isfinite(high) else 4099)
    start = low if math.isfinite(low) else 0.0
    width = high - start if math.isfinite(high) else 1.0
    return start + 0.3770812 * width


def record_cases():
    for entry in ENTRIES:
        if not entry.pickles:
            continue
        for name, (text, integer, low, low_open, high, high_open, at_fit) in declared(entry.cls).items():
            if not at_fit:
                value = marker(integer, low, low_open, high, high_open)
                bad = outside(integer, low, low_open, high, high_open, at_fit)[0]
                yield pytest.param(entry, name, text, integer, value, bad, id=f"{entry.name}-{name}={bad}")


@pytest.mark.parametrize("entry, name, text, integer, value, bad", list(record_cases()))
def test_a_record_with_a_setting_outside_its_range_is_corrupt(entry, name, text, integer, value, bad):
    obj = construct(entry, name, value)
    state = obj.__getstate__()
    fmt = "<q" if integer else "<d"
    packed = struct.pack(fmt, value)
    assert state.count(packed) == 1, "the marker must stand once in the record"
    corrupt = state.replace(packed, struct.pack(fmt, bad))
    with pytest.raises(entry.state_error, match=f"^invalid value: {re.escape(f'{name} must be {text}, got ')}"):
        obj.__setstate__(corrupt)
    assert obj.__getstate__() == state


def _fitted_neighbors():
    model = core.KNeighborsClassifier()
    X = np.random.default_rng(0).normal(size=(20, 3))
    model.fit(X, (X[:, 0] > 0).astype(np.int64))
    return model, X


def _forest_with(categorical):
    X = np.random.default_rng(0).normal(size=(30, 3))
    return core.RandomForestRegressor(n_estimators=2).fit(X, X[:, 0], categorical)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: _fitted_neighbors()[0].kneighbors(_fitted_neighbors()[1], n_neighbors=-1),
         "n_neighbors must be at least 0, got -1"),
        (lambda: core.VectorStore(np.ones((4, 2))).search(np.ones(2), k=np.int64(-1)), "k must be at least 0, got -1"),
        (lambda: _forest_with([-1]), "categorical_features must be at least 0, got -1"),
        (lambda: core.StratifiedKFold(n_splits=-2), "n_splits must be at least 2, got -2"),
        (lambda: core.train_test_split(np.arange(10), random_state=np.int64(-5)),
         "random_state must be at least 0, got -5"),
    ],
)
def test_a_negative_count_argument_names_itself_and_its_range(call, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        call()


@pytest.mark.parametrize(
    "cls, says",
    [
        (core.Ridge, '"alpha must be a finite number of 0 or more, got -0.00000001"'),
        (core.MiniBatchKMeans, "tol=0 and tol=1e6 give\nidentical centres"),
        (core.CCA, "scale, max_iter, tol and copy are stored only"),
        (core.SGDClassifier, "Each row shrinks every weight by the factor 1 - alpha, not scaled by the step"),
        (core.LinearSVC, "a smaller C is refused at\nconstruction"),
    ],
)
def test_help_says_what_the_settings_do(cls, says):
    assert says in cls.__doc__
    assert "Matrix is not positive definite" not in cls.__doc__


def test_help_examples_hold():
    # Ridge's help quotes this refusal; CCA's and MiniBatchKMeans' what their stored settings change.
    with pytest.raises(ValueError, match=r"^alpha must be a finite number of 0 or more, got -0\.00000001$"):
        core.Ridge(alpha=-1e-8)
    rng = np.random.default_rng(0)
    X, Y = rng.normal(size=(40, 4)), rng.normal(size=(40, 2))
    a, b = core.CCA(), core.CCA(scale=False, max_iter=1, tol=10)
    a.fit(X, Y)
    b.fit(X, Y)
    np.testing.assert_allclose(a.predict(X), b.predict(X), rtol=0, atol=1e-7)
    low, high = core.MiniBatchKMeans(n_clusters=3, tol=0.0), core.MiniBatchKMeans(n_clusters=3, tol=1e6)
    low.fit(X)
    high.fit(X)
    np.testing.assert_array_equal(low.cluster_centers_, high.cluster_centers_)


# ---- every refusal of a setting names it -----------------------------------------------

ODD_VALUES = ["text", 10**30, -(10**30), 1e30, math.nan, math.inf]


def assert_names(name, message):
    # "weight type" names weights
    assert re.search(rf"\b{re.escape(name.removesuffix('s'))}", message), f"{message!r} does not name {name}"
    assert not re.search(r"\bnan\b", message), "not-a-number is spelt NaN"


def constructor_cases():
    for entry in ENTRIES:
        if entry.cls.__text_signature__ is None:
            continue
        for name in inspect.signature(entry.cls).parameters:
            if f"__init__.{name}" not in entry.any_object:
                yield pytest.param(entry, name, id=f"{entry.name}-{name}")


@pytest.mark.parametrize("entry, name", list(constructor_cases()))
def test_the_constructor_names_the_setting_of_every_value_it_refuses(entry, name):
    for value in ODD_VALUES:
        try:
            construct(entry, name, value)
        except (TypeError, ValueError, OverflowError) as error:
            assert_names(name, str(error))


def set_params_cases():
    for entry in ENTRIES:
        if hasattr(entry.cls, "set_params"):
            for name in inspect.signature(entry.cls).parameters:
                yield pytest.param(entry, name, id=f"{entry.name}-{name}")


@pytest.mark.parametrize("entry, name", list(set_params_cases()))
def test_set_params_names_the_setting_of_every_value_it_refuses(entry, name):
    for value in ODD_VALUES:
        obj = entry.make() if entry.make else entry.cls()
        before = obj.__getstate__()
        try:
            obj.set_params({name: value})
        except (TypeError, ValueError, OverflowError) as error:
            assert_names(name, str(error))
            assert obj.__getstate__() == before


def settable_properties(cls):
    return [name for name, d in vars(cls).items() if type(d).__name__ == "getset_descriptor" and not name.startswith("_")]


@pytest.mark.parametrize("entry", ENTRIES, ids=by_name)
def test_a_property_set_to_a_value_it_refuses_is_named(entry):
    for name in settable_properties(entry.cls):
        for value in ODD_VALUES:
            obj = entry.make() if entry.make else entry.cls()
            try:
                setattr(obj, name, value)
            except AttributeError:  # read-only
                break
            except (TypeError, ValueError, OverflowError) as error:
                assert_names(name, str(error))


# ---- a search sets each boolean setting as a number ------------------------------------

SEARCHABLE = [e for e in ENTRIES if all(hasattr(e.cls, m) for m in ("set_params", "partial_fit", "score"))]


def boolean_cases():
    for entry in SEARCHABLE:
        for p in inspect.signature(entry.cls).parameters.values():
            if isinstance(p.default, bool):
                yield pytest.param(entry, p.name, id=f"{entry.name}-{p.name}")


@pytest.mark.parametrize("entry, name", list(boolean_cases()))
def test_a_search_drives_every_boolean_setting(entry, name):
    # The search hands every setting to a set_params(params) as a float: True as 1.0.
    X, y = entry.fit_args()[:2]
    estimator = entry.make() if entry.make else entry.cls()
    search = core.SuccessiveHalvingSearchCV(estimator, [{name: True}, {name: False}], len(X) // 2, 2)
    search.fit(X, y)
    assert search.best_estimator_ is not None
    for value in (True, False, np.True_, 1.0, 0.0):
        estimator.set_params({name: value})


def test_searches_reach_boolean_settings():
    assert list(boolean_cases()), "no class the search drives has a boolean setting left to test"


# ---- text settings ----------------------------------------------------------------------

UNKNOWN_TEXT = "no such value"


@pytest.mark.parametrize("entry, name", list(constructor_cases()))
def test_every_text_setting_refuses_a_text_it_does_not_know_when_built(entry, name):
    # As a number outside its range: refused before the object exists, not by the first fit.
    try:
        construct(entry, name, UNKNOWN_TEXT)
    except TypeError:  # not a text setting
        assert name not in entry.free_text, "free_text lists the text settings only"
        return
    except ValueError as error:
        assert name not in entry.free_text, f"{name} refuses a text: it is not free"
        assert_names(name, str(error))
        return
    assert name in entry.free_text, f"refuse an unknown {name} when built, or say in free_text why any text means something"
