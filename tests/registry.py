"""Every class of the module, with what the common tests need to know about it.

ADD ONE `Entry` TO `ENTRIES` FOR EACH NEW CLASS. test_protocol.py then checks its
signature, final type, keywords, pickling, state decoding, checkpoints and
memory orders; test_fuzz_state.py feeds damaged records to it;
test_concurrency.py runs it from several threads; test_streams.py runs each
class with partial_fit (a row of `STREAMS`) through a stream of batches;
test_labels.py fits every classifier (a row of `CLASSIFIERS`) on labels as users
write them; test_setting_ranges.py sends
each number setting the values outside its declared range; test_overflow.py fits it
on its X scaled to overflow; and test_non_finite_fits.py fits it, through every
method that fits, on its X holding a NaN or an infinity. test_protocol.py fails
while a class in `velmoran._core.__all__` has no entry.

test_pool_bits.py fits and reads every class on thousands of rows and on wide
data under several pool sizes and requires the same bits; pool_bits.py says how
each class is fitted there, or why it is not.

These module-wide tests, with test_fitted_records.py, test_huge_views.py,
test_module.py and test_binding.py, belong to no family; every other test file
is named after the core family it covers (test_<family>_*.py).

Importing this module builds no data: entries hold factories, called by the
tests that need them.

    Entry(
        core.Ridge,
        "(alpha=1.0)",                                  # its __text_signature__
        make=lambda: core.Ridge(alpha=0.5),             # unfitted, small settings
        fit_args=lambda: (_rows(20, 3), _rows(20, 1)[:, 0]),  # X first: memory orders checked
        use=lambda m: m.predict(_rows(4, 3, seed=1)),   # what a fit determines
        state_error=RuntimeError,                       # None: the class does not pickle
        checkpoints=True,
        lock_free=_ridge_calls,                         # a function returning LockFreeCalls
        bad_input=BadInput(reads_X=("predict",), says=LINEAR_SAYS),
    )

Every class is in the bad-input table of test_bad_input.py: its
bad_input=BadInput(...) names the methods that read a matrix X (test_protocol.py
reads through them in every memory order too), what each refusal says, counts
no memory holds, settings that would make every result NaN, and refusals of its own.

A fit that takes no X (strings, graphs) sets fit_takes_X=False; one under another
name sets fit="fit_str". A method parameter that takes any object (the splitters'
unused `_X`) is named in any_object=("split._X",).
Where an argument must be an object of one of this module's classes, the entry
names it in takes_ours=, so that test_bad_input.py has its refusals name both types.
"""

import inspect
import re
from dataclasses import dataclass, field
from typing import Callable, Mapping, Optional, Union

import numpy as np

import velmoran._core as core
from conftest import UNDER_SANITIZER


@dataclass(frozen=True)
class LockFreeCalls:
    """Calls that run without the interpreter lock, long enough (a tenth of a
    second or more) for other threads to run into them."""

    # A fitted object.
    make: Callable[[], object]
    # A call that changes the object (takes it exclusively), e.g. a fit on enough data.
    exclusive: Callable[[object], object]
    # A call that reads it (takes it shared), e.g. a predict on enough rows; None
    # for a class whose lock-free calls all take the object exclusively.
    shared: Optional[Callable[[object], object]]


@dataclass(frozen=True)
class BadInput:
    """What the bad-input table needs beyond the fit data: every refusal gives
    `error` (MemoryError for the huge calls) and leaves the object as it was."""

    # Methods of a fitted object that take a sample matrix X of the fit's width as their only argument.
    reads_X: tuple[str, ...] = ()
    # What the refusals say, by case: a text or a compiled pattern, matching the
    # whole message once {expected} and {got} (the widths fitted and given) or
    # {rows} and {length} (X's rows and the other array's length) are filled in.
    # The cases:
    #   "before fit"                       a reads_X method of an unfitted object
    #   "narrow", "wide", "no width"       a reads_X method given a column less, a column more, none
    #   "NaN to read", "inf to read"       a reads_X method given X holding one (inf: either sign)
    #   "empty"                            a fit on no rows
    #   "short y", "long y"                a fit whose per-row array after X has a row less, a row more
    #   "no columns"                       a fit on X without columns
    #   "NaN in X", "inf in X", "NaN in y", "inf in y"    a fit holding one (inf: either sign)
    # A stated case must be refused so; "before fit", "empty" and the lengths
    # must be stated or accepted. An unstated case must be answered with results
    # that are not all NaN.
    says: Mapping[str, Union[str, re.Pattern]] = field(default_factory=dict)
    # Cases the class answers by design, with whatever values its arithmetic
    # gives (fits that check nothing), or refuses with any message.
    accepts: tuple[str, ...] = ()
    # The exception type of the refusals.
    error: type = ValueError
    # Unfitted objects whose fit on the usual data asks for more memory than any machine has.
    huge: tuple[Callable[[], object], ...] = ()
    # Unfitted objects with a setting that would make every result NaN, and what the fit's refusal says.
    bad_settings: tuple[tuple[Callable[[], object], Union[str, re.Pattern]], ...] = ()
    # Calls of the class's own on a fitted object, and on an unfitted one:
    # (label, call(obj), what the refusal says, as in `says`).
    refused: tuple[tuple[str, Callable[[object], object], Union[str, re.Pattern]], ...] = ()
    refused_before_fit: tuple[tuple[str, Callable[[object], object], Union[str, re.Pattern]], ...] = ()
    # The width test finds every method that reads a matrix after a fit by its
    # first parameter's name and calls it with a float64 matrix M of the fit's
    # width, a column less and a column more. Where a method reads another width
    # (inverse transforms read the components), or the entry's fit takes no X:
    # that width. Where it takes more than M (a y, a radius) or M in another form:
    # call(obj, M).
    read_widths: Mapping[str, int] = field(default_factory=dict)
    read_calls: Mapping[str, Callable[[object, np.ndarray], object]] = field(default_factory=dict)
    # What a method says to a matrix of the right width where the fitted object
    # refuses its kind anyway (integers to an encoder fitted on strings): the
    # refusals of the other widths must then say something else.
    read_refusals: Mapping[str, str] = field(default_factory=dict)
    # The models whose pickled records hold no fit width (the tree records, whose
    # byte layout has no room for one): a wider X is read on the columns their
    # trees split on and must answer as X cut to the fit's width does. A
    # narrower X is still refused.
    reads_wider_X: bool = False


# Settings that each value means something for, or that a class stores only.
_SGD_STORED = {"l1_ratio": "stored only: the penalty is always the weight decay alpha"}
_SGD_TEXTS = {"loss": "stored only: the loss is always the model's own", "penalty": "stored only: the weight decay alpha"}
_DEVICE = {"device": "every text names a device kind (cuda, wgpu and gpu the GPU, any other the CPU); all run on the CPU"}
_SAMPLE_MINIMUMS = {
    "min_samples_split": "values below 2 act as 2",
    "min_samples_leaf": "0 acts as 1",
}
_DEPTH = {"max_depth": "0 keeps the root alone, as a leaf; None grows until the leaves are pure"}


def _widths(message):
    """The same refusal for X of any other width at the reads."""
    return {"narrow": message, "wide": message, "no width": message}


FEATURE_MISMATCH = _widths("Feature mismatch: expected {expected}, got {got}")


def _with_targets(fit_args, *methods):
    """read_calls for methods that take the fit's per-row arrays after X (partial fits, scores)."""
    return {method: lambda obj, M, method=method: getattr(obj, method)(M, *fit_args()[1:]) for method in methods}
SAMPLE_COUNTS = "Sample count mismatch: X has {rows} rows, y has {length} elements"
NOT_FINITE = "Input contains NaN or infinity values"
# The reads of a class that takes finite X only.
NOT_FINITE_TO_READ = {"NaN to read": NOT_FINITE, "inf to read": NOT_FINITE}


def finite_dense_says(before_fit):
    """The refusals of a class that takes finite, non-empty dense X only."""
    return {
        "before fit": before_fit,
        **FEATURE_MISMATCH,
        "NaN to read": NOT_FINITE,
        "inf to read": NOT_FINITE,
        "empty": "Input array is empty",
        "no columns": "Input array is empty",
        "NaN in X": NOT_FINITE,
        "inf in X": NOT_FINITE,
    }


@dataclass(frozen=True)
class Entry:
    cls: type
    # The class's __text_signature__; None for a class without a constructor.
    signature: Optional[str]
    # Reads a fitted object the way users do (predict, transform, properties,
    # compile, ...) and returns the results; two objects fitted alike must give
    # equal results. A class that draws from the unseeded generator returns only
    # what every draw agrees on (shapes, vocabularies).
    use: Callable[[object], object]
    # An unfitted object, small settings; None: the constructor's defaults.
    make: Optional[Callable[[], object]] = None
    # Small deterministic data for the fit method; None: make() is used as it is.
    fit_args: Optional[Callable[[], tuple]] = None
    # The method fit_args are for.
    fit: str = "fit"
    # fit_args()[0] is a float64 sample matrix X: a fit on it in Fortran order or
    # strided must give the same model as in C order.
    fit_takes_X: bool = True
    # The fit reads X only in C or Fortran order and refuses any other layout
    # with ValueError "X is not contiguous".
    refuses_strided_X: bool = False
    # The exception __setstate__ raises for a record it refuses; None for a
    # class that does not pickle.
    state_error: Optional[type] = None
    checkpoints: bool = False
    # Builds the calls that release the interpreter lock (lazily: they need big data).
    lock_free: Optional[Callable[[], LockFreeCalls]] = None
    # InternalFault messages the class raises on purpose for a decoded state
    # that does not fit together, as patterns that match the whole message
    # (re.fullmatch). Keep this short: a fault is a bug otherwise.
    deliberate_faults: tuple[str, ...] = ()
    # Method parameters ("method.parameter", "__init__.parameter" for the
    # constructor) that take any object: unused, or
    # measured with len(), whose failure reaches the caller unchanged. No
    # argument error names them, so the keyword tests look past them.
    any_object: tuple[str, ...] = ()
    # How the bad-input table reaches the class; test_bad_input.py fails while it is None.
    bad_input: Optional[BadInput] = None
    # By method that fits from X or reads a matrix after a fit, the non-finite
    # values ("NaN", "inf", "-inf") in it that the method uses by design (imputed,
    # routed, replaced by the column mean, counted as missing), e.g.
    # {"fit": ("NaN",), "predict": ("NaN",)}; test_non_finite_fits.py has every
    # other one refused by every method that fits from X or reads its values.
    uses_in_X: Mapping[str, tuple[str, ...]] = field(default_factory=dict)
    # How the methods that fit from X other than by fit_args are called: a
    # function of fit_args (X holding the value) giving the method's arguments,
    # or None for a method that fits no values (labels, strings).
    fit_calls: Mapping[str, Optional[Callable[..., tuple]]] = field(default_factory=dict)
    # The fit's X is a 1-D series.
    series: bool = False
    # For a class built on its values by the constructor: those values.
    constructed_from: Optional[Callable[[], np.ndarray]] = None
    # Number settings of the constructor that declare no range, each with why:
    # every value has a meaning, or the class stores the setting without reading
    # it. test_setting_ranges.py has every other number setting declare the
    # values that mean something (a seed, random_state, needs no entry).
    unranged: Mapping[str, str] = field(default_factory=dict)
    # Text settings of the constructor that take any text, each with why (the
    # class stores it only, or every text has a meaning); test_setting_ranges.py
    # has every other one refuse, when the object is built, a text it does not know.
    free_text: Mapping[str, str] = field(default_factory=dict)
    # The constructor arguments that tests changing one setting start from: the
    # required ones, and those the fit on fit_args needs.
    base_kwargs: Optional[Callable[[], dict]] = None
    # For a class that drives an estimator object written in Python (its
    # constructor takes an `estimator`): an unfitted object around the given
    # estimator, and every callback that the fit on fit_args and `use` make
    # ("deepcopy", a method's name, "{method} signature" for the inspection of
    # its parameters). test_meta_callbacks.py raises every kind of exception from each.
    drives: Optional[Callable[[object], object]] = None
    callbacks: tuple[str, ...] = ()
    # Arguments that must be objects of one of this module's classes, by
    # "method.parameter": that class, and call(obj, value) passing value through
    # the argument. test_bad_input.py gives each an object of another module's
    # class of the same name, a plain object and another class of ours.
    takes_ours: Mapping[str, tuple[type, Callable[[object, object], object]]] = field(default_factory=dict)

    @property
    def name(self):
        return self.cls.__name__

    @property
    def pickles(self):
        return self.state_error is not None

    def default(self):
        """A fresh object, as the constructor leaves it."""
        return self.cls()

    def fitted(self):
        return self.fitted_on(lambda X: X)

    def fitted_on(self, layout):
        """A fitted object, with X passed through `layout` when fit takes X."""
        obj = self.make() if self.make else self.cls()
        if self.fit_args:
            args = list(self.fit_args())
            if self.fit_takes_X:
                args[0] = layout(args[0])
            getattr(obj, self.fit)(*args)
        return obj


# ---- the methods of a class, found from their text signatures ----------------------------

# The first parameters that take a sample matrix (sparse: `data`, then the CSR
# arrays and the shape), and every other first parameter of the module's
# methods; a new name must be sorted into one or the other.
MATRIX_PARAMETERS = {"X", "x", "X_cols", "X_candidates", "query", "data"}
OTHER_PARAMETERS = {"y", "filepath", "language", "params", "docs", "sentences", "adjacency_list_dict", "steps",
                    "models", "R", "user_id", "_X"}


def parameters(callable_):
    """The parameters after self (or cls), read from the text signature."""
    return [p for p in inspect.signature(callable_).parameters.values() if p.name not in ("self", "cls")]


def first_parameter(method):
    found = parameters(method)
    return found[0] if found else None


def fitting_methods(cls):
    """Every method that fits or updates the model from data."""
    return sorted(m for m in dir(cls) if m == "fit" or m.startswith(("fit_", "partial_fit")))


def methods_reading_a_matrix(entry):
    """The methods of a fitted object that read a matrix: every one whose first
    parameter takes one, but the fits that start afresh and parameters that take
    any object."""
    cls = entry.cls
    found = []
    for name in dir(cls):
        method = getattr(cls, name)
        if name.startswith("_") or not callable(method) or not getattr(method, "__text_signature__", None):
            continue
        if "$cls" in method.__text_signature__ or (name.startswith("fit") and name != "partial_fit"):
            continue
        first = first_parameter(method)
        if first is not None and first.name in MATRIX_PARAMETERS and f"{name}.{first.name}" not in entry.any_object:
            found.append(name)
    return found


def by_name(entry):
    return entry.name


def _rows(n_rows, n_cols, seed=0):
    return np.random.default_rng(seed).normal(size=(n_rows, n_cols))


def _each(*calls):
    """Every call's result, or the message of the ValueError it raised."""
    results = []
    for call in calls:
        try:
            results.append(call())
        except ValueError as error:
            results.append(str(error))
    return results


# ---- scalers and encoders -------------------------------------------------------------


def _quarters(n_rows, n_cols, seed=0):
    # Multiples of a quarter over a power-of-two count of rows: every sum, mean
    # and variance is exact, so summing in another memory order changes nothing.
    return np.round(_rows(n_rows, n_cols, seed) * 8) / 4


def _scaler_use(s):
    X = _rows(4, 3, seed=1)
    return s.transform(X), s.inverse_transform(X)


def _label_encoder_use(e):
    indices = np.array([0, 1, 2])
    return _each(
        lambda: e.transform_int(np.array([1, 3])),
        lambda: e.transform_str(["a", "b"]),
        lambda: e.transform_float(np.array([2.5, 0.0])),
        lambda: e.inverse_transform_int(indices),
        lambda: e.inverse_transform_str(indices),
        lambda: e.inverse_transform_float(indices),
        e.get_classes_int,
        e.get_classes_str,
        e.get_classes_float,
    )


def _one_hot_encoder_use(e):
    encoded = np.eye(5, 6)
    return _each(
        lambda: e.transform_str([["red", "blue", "pink"], ["m", "xl", "s"]]),
        lambda: e.transform_int(np.array([[1, 2], [3, 4]])),
        lambda: e.inverse_transform_str(encoded),
        lambda: e.inverse_transform_int(encoded),
    )


def _set_feature_range(scaler, bounds):
    scaler.feature_range = bounds


def _decoder_of_an_empty_column():
    e = core.OneHotEncoder()
    e.fit_str([["a"], []])
    return e


def _scaler_bad_input(name, **more):
    return BadInput(
        reads_X=("transform", "inverse_transform"),
        says=finite_dense_says(f"{name} is not fitted yet"),
        **more,
    )


_FINITE_BOUNDS = "feature_range must hold finite bounds"

ENTRIES = [
    Entry(
        core.StandardScaler,
        "(with_mean=True, with_std=True)",
        fit_args=lambda: (_quarters(16, 3),),
        use=_scaler_use,
        state_error=ValueError,
        bad_input=_scaler_bad_input("StandardScaler"),
    ),
    Entry(
        core.MinMaxScaler,
        "(feature_range=...)",
        make=lambda: core.MinMaxScaler((-2.0, 3.0)),
        fit_args=lambda: (_rows(20, 3),),
        use=_scaler_use,
        state_error=ValueError,
        bad_input=_scaler_bad_input(
            "MinMaxScaler",
            bad_settings=(
                (lambda: core.MinMaxScaler((np.nan, 1.0)), _FINITE_BOUNDS),
                (lambda: core.MinMaxScaler((0.0, np.inf)), _FINITE_BOUNDS),
            ),
            refused=(("an infinite bound set", lambda s: _set_feature_range(s, (-np.inf, 1.0)), _FINITE_BOUNDS),),
        ),
    ),
    Entry(
        core.LabelEncoder,
        "()",
        fit="fit_float",
        fit_args=lambda: (np.array([2.5, -0.0, 0.0, np.nan, 2.5, -7.0]),),
        fit_takes_X=False,
        use=_label_encoder_use,
        state_error=ValueError,
        bad_input=BadInput(
            refused=(
                ("an index past the classes", lambda e: e.inverse_transform_float(np.array([9])), "y contains out-of-bounds index: 9"),
                ("a negative index", lambda e: e.inverse_transform_float(np.array([-1])), "y contains out-of-bounds index: -1"),
                ("an unseen label", lambda e: e.transform_float(np.array([9.0])), "y contains previously unseen labels: 9"),
                ("integers to an encoder of floats", lambda e: e.transform_int(np.array([1])), "LabelEncoder not fitted on integers"),
                ("strings to an encoder of floats", lambda e: e.inverse_transform_str(np.array([0])), "LabelEncoder not fitted on strings"),
            ),
            refused_before_fit=tuple(
                (f"{method} before fit", lambda e, method=method, arg=arg: getattr(e, method)(arg), f"LabelEncoder not fitted on {noun}")
                for kind, noun, labels in [
                    ("int", "integers", np.array([], dtype=np.int64)),
                    ("str", "strings", []),
                    ("float", "floats", np.array([])),
                ]
                for method, arg in [(f"transform_{kind}", labels), (f"inverse_transform_{kind}", np.array([], dtype=np.int64))]
            ),
        ),
    ),
    Entry(
        core.OneHotEncoder,
        '(handle_unknown="error")',
        make=lambda: core.OneHotEncoder("ignore"),
        fit="fit_str",
        # The inverse transforms take each block's first largest value, compared as numbers.
        uses_in_X={method: ("NaN", "inf", "-inf") for method in ("inverse_transform_str", "inverse_transform_int")},
        fit_args=lambda: ([["red", "green", "red", "blue"], ["s", "m", "l", "m"]],),
        fit_takes_X=False,
        use=_one_hot_encoder_use,
        state_error=ValueError,
        bad_input=BadInput(
            refused=(
                ("a row of another width", lambda e: e.inverse_transform_str(np.ones((1, 2))),
                 "Feature mismatch: expected 6 one-hot encoded columns, got 2"),
                ("integer rows of another width", lambda e: e.inverse_transform_int(np.zeros((1, 3))),
                 "Feature mismatch: expected 6 one-hot encoded columns, got 3"),
                ("another count of columns", lambda e: e.transform_str([["red"], ["s"], ["m"]]), "Feature mismatch: expected 2, got 3"),
                ("another count of integer columns", lambda e: e.transform_int(np.zeros((1, 3), dtype=np.int64)),
                 "Feature mismatch: expected 2, got 3"),
                ("a column fitted on nothing", lambda e: _decoder_of_an_empty_column().inverse_transform_str(np.ones((1, 1))),
                 "Column 1 was fitted on no values: it has no category to give"),
            ),
            refused_before_fit=(
                ("a column before fit", lambda e: e.transform_int(np.zeros((3, 1), dtype=np.int64)), "Feature mismatch: expected 0, got 1"),
            ),
            read_widths={"transform_str": 2, "transform_int": 2, "inverse_transform_str": 6, "inverse_transform_int": 6},
            read_calls={
                "transform_str": lambda e, M: e.transform_str([["red"] * len(M)] * M.shape[1]),
                "transform_int": lambda e, M: e.transform_int(M.astype(np.int64)),
            },
            read_refusals={
                "transform_int": "Expected integer category, found string categories",
                "inverse_transform_int": "Expected integer categories",
            },
        ),
    ),
]


# ---- linear models -------------------------------------------------------------------------


def _least_squares_fit_args():
    X = _rows(40, 3, seed=4)
    X[::5, 1] = np.nan
    return X, X[:, 0] - 2.0 * np.nan_to_num(X[:, 1])


def _least_squares_use(model):
    X = _rows(6, 3, seed=5)
    X[0, 2] = np.nan
    return _each(lambda: model.predict(X), lambda: model.predict(X[:, :2]), lambda: model.coef_,
                 lambda: model.intercept_)


def _least_squares_calls(cls):
    def calls():
        X, y = _lock_free_data(600_000, cols=40)
        model = cls()
        model.fit(X[:1000], y[:1000])
        return LockFreeCalls(lambda: model, lambda m: m.fit(X, y), lambda m: [m.predict(X) for _ in range(3)])

    return calls


def _csr(X):
    """X as the arguments of a sparse method: data, indices, indptr, rows, cols."""
    rows, cols = np.nonzero(X)
    indptr = np.searchsorted(rows, np.arange(X.shape[0] + 1)).astype(np.uint64)
    return X[rows, cols], cols.astype(np.uint64), indptr, X.shape[0], X.shape[1]


def _sparse_fit_call(X, *rest):
    """The arguments of fit_sparse for the dense fit's arguments."""
    return (*_csr(X), *rest)


# NaN in X is replaced by column means; infinity is refused.
INFINITY_TO_READ = {"inf to read": "Input contains infinity values"}
LINEAR_SAYS = {
    "before fit": "Model is not fitted yet",
    **FEATURE_MISMATCH,
    "empty": "Input array is empty",
    "short y": SAMPLE_COUNTS,
    "long y": SAMPLE_COUNTS,
    "no columns": "Input array is empty",
    "inf in X": "Input contains infinity values",
    "NaN in y": "Input contains NaN or infinity values",
    "inf in y": "Input contains NaN or infinity values",
}


def _dense_linear_entry(cls, signature, make=None):
    return Entry(
        cls,
        signature,
        make=make,
        fit_args=_least_squares_fit_args,
        use=_least_squares_use,
        state_error=RuntimeError,
        checkpoints=True,
        lock_free=_least_squares_calls(cls),
        bad_input=BadInput(reads_X=("predict",), says={**LINEAR_SAYS, **INFINITY_TO_READ}),
        # NaN at predict takes the column mean stored at fit.
        uses_in_X={"fit": ("NaN",), "predict": ("NaN",)},
    )


ENTRIES += [
    _dense_linear_entry(core.LinearRegression, "(fit_intercept=True)"),
    _dense_linear_entry(core.Ridge, "(alpha=1.0, fit_intercept=True)", make=lambda: core.Ridge(alpha=0.5)),
    _dense_linear_entry(core.Lasso, "(alpha=1.0, fit_intercept=True, max_iter=1000, tol=1e-4)",
                        make=lambda: core.Lasso(alpha=0.05)),
]


def _logistic_fit_args():
    X = _rows(40, 3, seed=8)
    X[::6, 2] = np.nan
    return X, _classes_of(X[:, 0] + X[:, 1])


def _logistic_use(model):
    X = _rows(6, 3, seed=9)
    X[1, 0] = np.nan
    return _each(lambda: model.predict(X), lambda: model.predict_proba(X), lambda: model.coef_,
                 lambda: model.intercept_)


def _logistic_calls():
    X, y = _lock_free_data(300_000, cols=20)
    y = _classes_of(y)
    model = core.LogisticRegression(max_iter=5)
    model.fit(X[:1000], y[:1000])
    return LockFreeCalls(lambda: model, lambda m: m.fit(X, y), lambda m: [m.predict_proba(X) for _ in range(3)])


ENTRIES.append(
    Entry(
        core.LogisticRegression,
        '(C=1.0, max_iter=100, tol=1e-4, penalty="l2")',
        make=lambda: core.LogisticRegression(max_iter=20),
        fit_args=_logistic_fit_args,
        use=_logistic_use,
        state_error=RuntimeError,
        checkpoints=True,
        lock_free=_logistic_calls,
        # The dense fits and reads replace NaN by the column means; the sparse ones refuse it.
        uses_in_X={"fit": ("NaN",), "partial_fit": ("NaN",), "predict": ("NaN",), "predict_proba": ("NaN",)},
        fit_calls={"fit_sparse": _sparse_fit_call},
        bad_input=BadInput(
            reads_X=("predict", "predict_proba"),
            says={**LINEAR_SAYS, **INFINITY_TO_READ},
            refused=(
                ("a sparse X of another width", lambda m: m.predict_sparse(*_csr(np.eye(4))), "Feature mismatch: expected 3, got 4"),
                ("a batch of another width", lambda m: m.partial_fit(np.ones((2, 2)), np.array([0.0, 1.0])),
                 "Feature mismatch: expected 3, got 2"),
            ),
            refused_before_fit=tuple(
                (f"{method} before fit", lambda m, method=method: getattr(m, method)(*_csr(np.eye(3))), "Model is not fitted yet")
                for method in ("predict_sparse", "predict_proba_sparse")
            ),
            read_calls=_with_targets(_logistic_fit_args, "partial_fit"),
        ),
    )
)


def _classes_of(y):
    return np.round(np.clip(y, -1.0, 1.0))


def _linear_svc_fit_args():
    X = _rows(40, 3, seed=6)
    return X, _classes_of(X[:, 0] + X[:, 1])


def _linear_classifier_use(model):
    X = _rows(6, 3, seed=7)
    return _each(lambda: model.predict(X), lambda: model.coef_, lambda: model.intercept_, lambda: model.classes_)


def _linear_svc_calls():
    X, y = _lock_free_data(300_000, cols=20)
    y = _classes_of(y)
    model = core.LinearSVC(max_iter=12)
    model.fit(X[:1000], y[:1000])
    return LockFreeCalls(lambda: model, lambda m: m.fit(X, y), lambda m: [m.predict(X) for _ in range(15)])


def _sgd_calls(cls):
    def calls():
        X, y = _lock_free_data(400_000, cols=20)
        predicts = 20
        if cls is core.SGDClassifier:
            # 25 classes: every row trains 25 weight rows in the one pass of a fit.
            y = np.round(np.clip(9.0 * y, -12.0, 12.0))
            predicts = 3
        model = cls(max_iter=30, tol=-1.0)  # the regressor's fit runs every pass
        model.fit(X[:1000], y[:1000])
        return LockFreeCalls(lambda: model, lambda m: m.fit(X, y), lambda m: [m.predict(X) for _ in range(predicts)])

    return calls


def _distinct_labels(y):
    """The classes SGDClassifier.fit finds: distinct values but NaN, ascending,
    the first met of -0.0 and 0.0 standing for both."""
    first = {}
    for v in y.tolist():
        if v == v:
            first.setdefault(v, v)
    return sorted(first.values())


def _sgd_bad_input(fit_args, says, accepts=()):
    # The fits check one label per row of X, at least one row, and that X is finite.
    return BadInput(
        reads_X=("predict",),
        says={
            "before fit": "Not fitted",
            **FEATURE_MISMATCH,
            "empty": "Input array is empty",
            "short y": SAMPLE_COUNTS,
            "long y": SAMPLE_COUNTS,
            "NaN in X": NOT_FINITE,
            "inf in X": NOT_FINITE,
            **NOT_FINITE_TO_READ,
            **says,
        },
        accepts=accepts,
        refused=(
            ("a batch of another width", lambda m: m.partial_fit(np.zeros((2, 4)), np.zeros(2)), "Feature mismatch: expected 3, got 4"),
            ("a score of another width", lambda m: m.score(np.zeros((2, 4)), np.zeros(2)), "Feature mismatch: expected 3, got 4"),
            ("a narrower score", lambda m: m.score(np.zeros((2, 2)), np.zeros(2)), "Feature mismatch: expected 3, got 2"),
            ("a short y to partial_fit", lambda m: m.partial_fit(np.zeros((4, 3)), np.zeros(3)),
             "Sample count mismatch: X has 4 rows, y has 3 elements"),
        ),
        refused_before_fit=(("score before fit", lambda m: m.score(np.zeros((1, 1)), np.zeros(1)), "Not fitted"),),
        read_calls=_with_targets(fit_args, "partial_fit", "score"),
    )


def _sgd_regressor_fit_args():
    X, y = _least_squares_fit_args()
    return np.nan_to_num(X), y


def _sgd_regressor_use(model):
    X, y = _least_squares_fit_args()
    X = np.nan_to_num(X)
    return _each(lambda: model.predict(X), lambda: model.score(X, y), lambda: model.coef_,
                 lambda: model.intercept_)


ENTRIES += [
    Entry(
        core.LinearSVC,
        "(C=1.0, max_iter=1000, tol=1e-4)",
        make=lambda: core.LinearSVC(max_iter=50),
        fit_args=_linear_svc_fit_args,
        use=_linear_classifier_use,
        lock_free=_linear_svc_calls,
        fit_calls={"fit_sparse": _sparse_fit_call},
        bad_input=BadInput(
            reads_X=("predict",),
            # No column means stand in for NaN here.
            says={**LINEAR_SAYS, "NaN in X": NOT_FINITE, "NaN to read": NOT_FINITE, **INFINITY_TO_READ},
            refused=(
                ("a sparse X of another width", lambda m: m.predict_sparse(*_csr(np.eye(5))[:3], 5, 5),
                 "Feature mismatch: expected 3, got 5"),
            ),
            refused_before_fit=(("predict_sparse before fit", lambda m: m.predict_sparse(*_csr(np.eye(2))), "Model is not fitted yet"),),
        ),
    ),
    Entry(
        core.SGDClassifier,
        '(loss="log", penalty="l2", alpha=0.0001, l1_ratio=0.15, fit_intercept=True, max_iter=1000, tol=1e-3, '
        "learning_rate=0.01)",
        unranged={**_SGD_STORED, "max_iter": "stored only: fit makes one pass", "tol": "stored only: fit makes one pass"},
        free_text=_SGD_TEXTS,
        fit_args=_linear_svc_fit_args,
        use=_linear_classifier_use,
        state_error=RuntimeError,
        lock_free=_sgd_calls(core.SGDClassifier),
        # partial_fit is told every label, as fit finds them: a later call must repeat them.
        fit_calls={"partial_fit": lambda X, y: (X, y, _distinct_labels(y))},
        bad_input=_sgd_bad_input(_linear_svc_fit_args, {"NaN in y": NOT_FINITE, "inf in y": NOT_FINITE}),
    ),
    Entry(
        core.SGDRegressor,
        '(loss="squared_error", penalty="l2", alpha=0.0001, l1_ratio=0.15, fit_intercept=True, max_iter=1000, '
        "tol=1e-3, learning_rate=0.01)",
        unranged=_SGD_STORED,
        free_text=_SGD_TEXTS,
        make=lambda: core.SGDRegressor(max_iter=20),
        fit_args=_sgd_regressor_fit_args,
        use=_sgd_regressor_use,
        state_error=RuntimeError,
        lock_free=_sgd_calls(core.SGDRegressor),
        bad_input=_sgd_bad_input(_sgd_regressor_fit_args, {"NaN in y": NOT_FINITE, "inf in y": NOT_FINITE}),
    ),
]


# ---- trees and tree ensembles ---------------------------------------------------------


def _tree_data():
    X = _rows(60, 3, seed=2)
    X[::7, 1] = np.nan
    X[:, 2] = np.round(X[:, 2])
    return X, ((X[:, 0] > 0) + (X[:, 2] > 0.5)).astype(float)


def _tree_fit_args():
    return (*_tree_data(), [2])


def _tree_use(tree):
    X = _tree_data()[0][:10]
    calls = [lambda: tree.predict(X), tree.get_depth, lambda: tree.compile("c")]
    if hasattr(tree, "predict_proba"):
        calls.append(lambda: tree.predict_proba(X))
    return _each(*calls)


def _forest_use(forest):
    X = _tree_data()[0][:10]
    return _each(lambda: forest.predict(X), lambda: forest.compile("c"))


def _py_tree_use(view):
    return [view.node_count, view.max_depth, view.children_left, view.children_right, view.feature, view.threshold]


# A decoded tree is used as it stands: child indices, leaf values and class
# positions that do not fit together stop the walk.
_TREE_FAULTS = (
    r"node \d+ has the child index \d+, which is not after it",
    r"index out of bounds: the len is \d+ but the index is \d+",
    r"the record holds \d+ classes but n_classes is \d+",
)

TREE_SIGNATURE = "(max_depth=None, min_samples_split=2, min_samples_leaf=1, max_features=None, random_state=None)"
FOREST_SIGNATURE = (
    "(n_estimators=100, max_depth=None, min_samples_split=2, min_samples_leaf=1, max_features=None, "
    'random_state=None, device="cpu", bootstrap=True)'
)


def _long_call_size(size):
    """The rows or repeats that make a call long, a quarter of them under the sanitizer
    builds: those run the engine several times slower, so the call still lasts long
    enough for the other threads to meet it running."""
    return max(1, size // 4) if UNDER_SANITIZER else size


def _lock_free_data(rows, cols=8, seed=0):
    if rows >= 20_000:  # fewer rows than this are not what makes a call long
        rows = _long_call_size(rows)
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, cols))
    return X, X[:, 0] + 0.5 * rng.normal(size=rows)


def _tree_calls():
    X, y = _lock_free_data(60_000)
    small = core.DecisionTreeRegressor()
    small.fit(X[:2000], y[:2000])
    return LockFreeCalls(
        make=lambda: small,
        exclusive=lambda tree: tree.fit(X, y),
        shared=lambda tree: [tree.predict(X) for _ in range(20)],
    )


def _forest_calls(cls):
    def calls():
        X, y = _lock_free_data(20_000, cols=10)
        target = (y > 0).astype(float) if cls is core.RandomForestClassifier else y
        X_predict, _ = _lock_free_data(400_000, cols=10, seed=1)

        def make():
            forest = cls(n_estimators=40, max_depth=12, random_state=0)
            forest.fit(X, target)
            return forest

        return LockFreeCalls(make, lambda forest: forest.fit(X, target), lambda forest: forest.predict(X_predict))

    return calls


def _categorical_given(categorical):
    def fit(model):
        X, y, _ = _tree_fit_args()
        return model.fit(X, y, categorical)

    return fit


# A tree reads the columns it splits on: a wider X is read as far as it goes.
_SPLIT_BEYOND_X = re.compile(r"X has {got} features, but the tree splits on feature \d+")
# A list of bools is a mask of one per column (True is never column 1).
_MASK_WIDTH = "categorical_features given as bools is a mask of one per column, but it has {} and X has 3 features; " \
              "or give the column numbers"
_CATEGORICAL_REFUSALS = (
    ("a categorical column X lacks", _categorical_given([3]), "categorical_features names column 3, but X has 3 features"),
    ("a categorical column named twice", _categorical_given([2, 2]), "categorical_features names column 2 twice"),
    ("a mask of another width", _categorical_given([False, True]), _MASK_WIDTH.format(2)),
    ("a NumPy mask of another width", _categorical_given(np.array([0, 0, 1, 1], dtype=bool)), _MASK_WIDTH.format(4)),
)


def _label_messages(cls):
    if "Classifier" in cls.__name__:
        return {"NaN in y": "Labels must not be NaN", "inf in y": "Labels must not be infinite"}
    return {"NaN in y": "Input y contains NaN or infinity", "inf in y": "Input y contains NaN or infinity"}


def _tree_bad_input(cls, not_fitted, huge=(), **says):
    reads = ("predict", "predict_proba") if hasattr(cls, "predict_proba") else ("predict",)
    return BadInput(
        reads_X=reads,
        says={
            "before fit": not_fitted,
            "narrow": _SPLIT_BEYOND_X,
            "no width": _SPLIT_BEYOND_X,
            "empty": "Cannot fit on empty data",
            "short y": SAMPLE_COUNTS,
            "long y": SAMPLE_COUNTS,
            "no columns": "categorical_features names column 2, but X has 0 features",
            **_label_messages(cls),
            **says,
        },
        huge=huge,
        refused=_CATEGORICAL_REFUSALS,
        reads_wider_X=True,
    )


# The reads of a fitted tree model: NaN goes to the side it learnt (a histogram
# model's first bin), infinity is compared as a number (its first or last bin).
_TREE_READS = {method: ("NaN", "inf", "-inf") for method in ("predict", "predict_proba")}


def _tree_entry(cls, lock_free=None):
    return Entry(
        cls,
        TREE_SIGNATURE,
        unranged={**_SAMPLE_MINIMUMS, **_DEPTH},
        make=lambda: cls(max_depth=4, random_state=1),
        fit_args=_tree_fit_args,
        use=_tree_use,
        state_error=RuntimeError,
        lock_free=lock_free,
        deliberate_faults=_TREE_FAULTS,
        bad_input=_tree_bad_input(cls, "Tree is not fitted", **{"inf in X": "Input contains infinity"}),
        # NaN is a missing value, routed down a chosen side; predict compares
        # infinity with the thresholds like any number.
        uses_in_X={"fit": ("NaN",), **_TREE_READS},
    )


def _forest_entry(cls):
    return Entry(
        cls,
        FOREST_SIGNATURE,
        unranged={**_SAMPLE_MINIMUMS, **_DEPTH},
        free_text=_DEVICE,
        make=lambda: cls(n_estimators=3, max_depth=4, random_state=1),
        fit_args=_tree_fit_args,
        use=_forest_use,
        state_error=RuntimeError,
        checkpoints=True,
        lock_free=_forest_calls(cls),
        deliberate_faults=_TREE_FAULTS,
        # The trees of a forest take infinite values as they are.
        bad_input=_tree_bad_input(cls, "Model is not fitted", huge=(lambda: cls(n_estimators=2**62),)),
        uses_in_X={"fit": ("NaN", "inf", "-inf"), **_TREE_READS},
    )


ENTRIES += [
    Entry(
        core.PyTree,
        None,
        make=lambda: ENTRY["DecisionTreeRegressor"].fitted().tree_,
        use=_py_tree_use,
        # A read-only view: no method takes input.
        bad_input=BadInput(),
    ),
    _tree_entry(core.DecisionTreeClassifier),
    _tree_entry(core.DecisionTreeRegressor, lock_free=_tree_calls),
    _forest_entry(core.RandomForestClassifier),
    _forest_entry(core.RandomForestRegressor),
]


# ---- boosting -------------------------------------------------------------------------------


BOOSTING_SIGNATURE = "(n_estimators=100, learning_rate=0.1, max_depth=None, random_state=None)"


def _boosting_data(rows, cols=3, seed=2):
    X = _rows(rows, cols, seed)
    # A value target and a label target with two classes.
    return X, X[:, 0] - X[:, 1] ** 2, np.where(X[:, 2] > 0, 4.0, -1.0)


def _boosting_target(cls):
    return 2 if "Classifier" in cls.__name__ else 1


def _boosting_fit_args(cls):
    def fit_args():
        data = _boosting_data(60)
        return data[0], data[_boosting_target(cls)]

    return fit_args


def _gradient_boosting_use(m):
    X = _rows(5, 3, seed=3)
    return _each(
        lambda: m.predict(X),
        lambda: m.predict_proba(X) if hasattr(m, "predict_proba") else None,
        lambda: m.compile("c"),
    )


def _boosting_fitted(cls, rows, stages):
    X, *targets = _boosting_data(rows, cols=8, seed=0)
    model = cls(stages, 0.1, 6, 0)
    model.fit(X, targets[_boosting_target(cls) - 1])
    return model


def _boosting_calls(cls):
    def calls():
        # The data is made up front, so the long call takes the object at once.
        X, *targets = _boosting_data(30_000, cols=8, seed=0)
        y = targets[_boosting_target(cls) - 1]
        rows = _boosting_data(600_000, cols=8, seed=0)[0]
        return LockFreeCalls(lambda: _boosting_fitted(cls, 2000, 15), lambda m: m.fit(X, y), lambda m: m.predict(rows))

    return calls


# A restored model's stage trees must be whole, a classifier needs two classes for
# its labels, and a histogram model's two lists of bin bounds must be as long.
_DAMAGED_STAGES = ("a stage tree's nodes do not fit together",)
_NO_CLASSES = ("the classifier has fewer than two classes",)
_NO_BOUNDS = ("the bin bounds stored at fit differ in length",)


def _boosting_bad_input(cls):
    reads = ("predict", "predict_proba") if hasattr(cls, "predict_proba") else ("predict",)
    hist = cls.__name__.startswith("Hist")
    if "Classifier" in cls.__name__:
        labels = {"NaN in y": "Labels must not be NaN", "inf in y": "Labels must not be infinite"}
    else:
        labels = {"NaN in y": "Input y contains NaN or infinity", "inf in y": "Input y contains NaN or infinity"}
    return BadInput(
        reads_X=reads,
        says={
            "before fit": "Model is not fitted",
            "narrow": _SPLIT_BEYOND_X,
            "no width": _SPLIT_BEYOND_X,
            # The histogram models bin every column they were fitted on, between finite bounds.
            **({**FEATURE_MISMATCH, "inf in X": "Input contains infinity values"} if hist else {}),
            "empty": "Cannot fit on empty data",
            "short y": SAMPLE_COUNTS,
            "long y": SAMPLE_COUNTS,
            **labels,
        },
        huge=(lambda: cls(n_estimators=2**62),),
        bad_settings=(
            (lambda: cls(8, np.nan), "learning_rate must be a finite number above 0, got NaN"),
            (lambda: cls(8, np.inf), "learning_rate must be a finite number above 0, got inf"),
        ),
        reads_wider_X=not hist,
        # The histogram models take no categorical list.
        refused=() if hist else _CATEGORICAL_REFUSALS,
    )


def _boosting_entry(cls, use, lock_free, deliberate_faults):
    return Entry(
        cls,
        BOOSTING_SIGNATURE,
        unranged=_DEPTH,
        make=lambda: cls(8, 0.3, 3, 5),
        fit_args=_boosting_fit_args(cls),
        use=use,
        state_error=RuntimeError,
        checkpoints=True,
        lock_free=lock_free(cls),
        deliberate_faults=deliberate_faults,
        bad_input=_boosting_bad_input(cls),
        # The stage trees route NaN and take infinite values as they are; the
        # histogram models bin NaN with the column's minimum.
        uses_in_X={"fit": ("NaN",) if cls.__name__.startswith("Hist") else ("NaN", "inf", "-inf"), **_TREE_READS},
    )


ENTRIES += [
    _boosting_entry(core.GradientBoostingClassifier, _gradient_boosting_use, _boosting_calls, _DAMAGED_STAGES + _NO_CLASSES),
    _boosting_entry(core.GradientBoostingRegressor, _gradient_boosting_use, _boosting_calls, _DAMAGED_STAGES),
    _boosting_entry(
        core.HistGradientBoostingClassifier,
        _gradient_boosting_use,
        _boosting_calls,
        _DAMAGED_STAGES + _NO_CLASSES + _NO_BOUNDS,
    ),
    _boosting_entry(
        core.HistGradientBoostingRegressor, _gradient_boosting_use, _boosting_calls, _DAMAGED_STAGES + _NO_BOUNDS
    ),
]


# ---- isolation and survival forests ---------------------------------------------------------


def _isolation_calls():
    # A fit scores every row it was given: enough rows make it long.
    X, _ = _lock_free_data(200_000)
    small = core.IsolationForest(n_estimators=100, random_state=0)
    small.fit(X[:1000])
    return LockFreeCalls(lambda: small, lambda forest: forest.fit(X), lambda forest: forest.predict(X))


def _survival_fit_args(time_at_2=None):
    X = _rows(40, 3, seed=4)
    times = np.exp(X[:, 0]) + 0.5
    if time_at_2 is not None:
        times[2] = time_at_2
    return X, times, (X[:, 1] > -0.5).astype(float)


def _survival_use(forest):
    # The bootstraps are unseeded: before the first event time every curve is 1.
    return forest.predict_survival_function(_rows(5, 3, seed=5), np.array([0.0, 0.25]))


ENTRIES += [
    Entry(
        core.IsolationForest,
        "(n_estimators=100, contamination=0.1, random_state=None)",
        make=lambda: core.IsolationForest(n_estimators=10, random_state=3),
        fit_args=lambda: (_rows(50, 3, seed=6),),
        use=lambda forest: forest.predict(_rows(20, 3, seed=7)),
        lock_free=_isolation_calls,
        bad_input=BadInput(
            reads_X=("predict",),
            says={
                "before fit": "IsolationForest is not fitted",
                **FEATURE_MISMATCH,
                "NaN to read": NOT_FINITE,
                "inf to read": NOT_FINITE,
                "empty": "Input array is empty",
                "no columns": "Cannot fit on data without features",
                "NaN in X": "Input contains NaN or infinity values",
                "inf in X": "Input contains NaN or infinity values",
            },
            huge=(lambda: core.IsolationForest(n_estimators=2**62),),
            refused=(
                ("fit_predict on no columns", lambda f: f.fit_predict(np.ones((3, 0))), "Cannot fit on data without features"),
                ("fit_predict on no rows", lambda f: f.fit_predict(np.ones((0, 3))), "Input array is empty"),
            ),
        ),
    ),
    Entry(
        core.SurvivalForest,
        "(n_estimators=100)",
        make=lambda: core.SurvivalForest(n_estimators=5),
        fit_args=_survival_fit_args,
        use=_survival_use,
        uses_in_X={"fit": ("inf", "-inf"), "predict_survival_function": ("inf", "-inf")},
        bad_input=BadInput(
            says={
                **FEATURE_MISMATCH,
                "empty": "Cannot fit on empty data",
                "short y": re.compile("Sample count mismatch: X has {rows} rows, (times|events) has {length} elements"),
                "long y": re.compile("Sample count mismatch: X has {rows} rows, (times|events) has {length} elements"),
                "NaN in X": "Input contains NaN",
                "NaN in y": re.compile("(times must be finite and not negative|events must be finite): row 1 has NaN"),
                "inf in y": re.compile("(times must be finite and not negative|events must be finite): row 1 has -?inf"),
            },
            huge=(lambda: core.SurvivalForest(2**62),),
            refused=(
                ("a negative time", lambda f: f.fit(*_survival_fit_args(time_at_2=-1.0)),
                 "times must be finite and not negative: row 2 has -1"),
                ("no columns to predict", lambda f: f.predict_survival_function(np.ones((2, 0)), np.ones(1)),
                 "Feature mismatch: expected 3, got 0"),
                ("no trees to fit", lambda f: core.SurvivalForest(0).fit(*_survival_fit_args()),
                 "n_estimators must be at least 1, got 0"),
            ),
            refused_before_fit=(
                ("predict before fit", lambda f: f.predict_survival_function(np.ones((1, 1)), np.ones(1)), "Not fitted"),
            ),
            read_calls={"predict_survival_function": lambda f, M: f.predict_survival_function(M, np.ones(1))},
        ),
    ),
]


# ---- text and graph embeddings ------------------------------------------------------------


def _docs():
    return (["The cat sat", "the dog sat down", "A cat and a DOG"],)


def _vectorizer_use(v):
    out = [v.vocabulary, v.transform(["cat dog bird", "", "sat sat"])]
    return out + ([v.idf] if hasattr(v, "idf") else [])


def _node2vec_calls():
    graph = {i: [(i + 1) % 1000, (i * 7) % 1000, (i + 13) % 1000] for i in range(1000)}
    small = core.Node2Vec(walk_length=20, num_walks=5, embedding_dim=32)
    small.fit({0: [1], 1: [0]})
    # fit is the only method; the embeddings are read under a borrow of their own.
    return LockFreeCalls(make=lambda: small, exclusive=lambda n: n.fit(graph), shared=None)


def _word2vec_use(w):
    # Vectors are drawn unseeded: the words and the vector length are what a fit fixes.
    return sorted((word, vector.shape) for word, vector in w.embeddings.items())


def _many_docs(count=5000, words=20_000, seed=0):
    rng = np.random.default_rng(seed)
    vocabulary = np.array([f"w{i}" for i in range(words)])
    return [" ".join(rng.choice(vocabulary, 30)) for _ in range(count)]


def _vectorizer_calls(cls):
    def calls():
        docs = _many_docs()
        small = cls()
        small.fit(docs[:100])
        return LockFreeCalls(lambda: small, lambda v: v.fit_transform(docs), lambda v: v.transform(docs))

    return calls


ENTRIES += [
    # A vectorizer fitted on no words has an empty vocabulary and encodes every document as no columns.
    Entry(
        cls,
        "(lowercase=True)",
        fit_args=_docs,
        fit_takes_X=False,
        use=_vectorizer_use,
        lock_free=_vectorizer_calls(cls),
        bad_input=BadInput(),
    )
    for cls in (core.CountVectorizer, core.TfidfVectorizer)
] + [
    Entry(
        core.Word2Vec,
        "(vector_size=100, window=5, min_count=5)",
        unranged={"min_count": "0 keeps every word, as 1 does", "window": "stored only"},
        base_kwargs=lambda: {"min_count": 1},
        make=lambda: core.Word2Vec(vector_size=4, min_count=1),
        fit_args=lambda: ([["a", "b", "c"], ["b", "c", "d"]],),
        fit_takes_X=False,
        use=_word2vec_use,
        bad_input=BadInput(
            refused=(
                ("no sentences", lambda w: w.fit([]), "Empty vocabulary"),
                ("only empty sentences", lambda w: w.fit([[]]), "Empty vocabulary"),
            )
        ),
    ),
    Entry(
        core.Node2Vec,
        "(p=1.0, q=1.0, walk_length=80, num_walks=10, embedding_dim=128)",
        unranged={"p": "stored only: the walks are uniform", "q": "stored only: the walks are uniform"},
        make=lambda: core.Node2Vec(walk_length=6, num_walks=3, embedding_dim=8),
        fit_args=lambda: ({0: [1, 3], 1: [0, 2], 2: [1, 3], 3: [2, 0]},),
        fit_takes_X=False,
        # Walks and vectors are drawn unseeded: the table's shape is what a fit fixes.
        use=lambda n: n.embeddings.shape,
        lock_free=_node2vec_calls,
        bad_input=BadInput(
            huge=(lambda: core.Node2Vec(walk_length=2**62, num_walks=1), lambda: core.Node2Vec(walk_length=2, num_walks=2**62)),
            refused=(
                ("an empty graph", lambda n: n.fit({}), "Empty graph"),
                ("a neighbour past the nodes", lambda n: n.fit({0: [5]}),
                 "Neighbour id 5 of node 0 is greater than the largest node id 0"),
            ),
        ),
    ),
]


# ---- kernel machines --------------------------------------------------------------------


def _svc_fit_args():
    # One row per class: each pairwise machine trains on two rows, whose solution
    # does not depend on the unseeded partner draws.
    return np.array([[0.0, 1.0], [1.0, -0.5], [2.0, 2.0]]), np.array([0.0, 1.0, 2.0])


def _svc_use(svc):
    X = _rows(6, 2, seed=8)
    return svc.classes_, svc.predict(X), svc.predict_proba(X)


def _svc_calls():
    # Two overlapping classes: each fit trains one machine on 6,000 rows.
    X, y = _lock_free_data(6_000)
    y = (y > 0).astype(float)
    model = core.SVC()
    model.fit(X[:100], y[:100])
    return LockFreeCalls(lambda: model, lambda m: m.fit(X, y), None)


ENTRIES += [
    Entry(
        core.SVC,
        '(C=1.0, kernel="rbf", degree=3, gamma="scale", coef0=0.0, probability=False, eps=1e-3, max_iter=1000)',
        make=lambda: core.SVC(probability=True),
        fit_args=_svc_fit_args,
        use=_svc_use,
        lock_free=_svc_calls,
        bad_input=BadInput(
            reads_X=("predict", "predict_proba"),
            says={
                "before fit": "Model is not fitted yet",
                **_widths("X has {got} features, but SVC is expecting {expected} features as input"),
                "empty": "Input features X is empty",
                "short y": SAMPLE_COUNTS,
                "long y": SAMPLE_COUNTS,
                "no columns": "Input features X is empty",
                "NaN in X": NOT_FINITE,
                "inf in X": NOT_FINITE,
                **NOT_FINITE_TO_READ,
                "NaN in y": "Input contains NaN or infinity values",
                "inf in y": "Input contains NaN or infinity values",
            },
            refused=(("no targets", lambda m: m.fit(_svc_fit_args()[0], np.zeros(0)), "Input targets y is empty"),),
        ),
    ),
]


# ---- neural network -------------------------------------------------------------------------


def _mlp_fit_args():
    X = _rows(40, 3, seed=9)
    return X, (X[:, 0] > 0).astype(float)


def _mlp_calls():
    X, y = _lock_free_data(100_000, cols=20)
    labels = (y > 0).astype(float)
    model = core.MLPClassifier([32], max_iter=1)
    model.fit(X[:100], labels[:100])
    return LockFreeCalls(
        lambda: model,
        lambda m: m.fit(X, labels),
        lambda m: [m.predict_proba(X) for _ in range(5)],
    )


ENTRIES += [
    Entry(
        core.MLPClassifier,
        '(hidden_layer_sizes=..., learning_rate=0.001, max_iter=200, device="cpu")',
        free_text=_DEVICE,
        make=lambda: core.MLPClassifier([4], learning_rate=0.5, max_iter=20),
        fit_args=_mlp_fit_args,
        # Weights are drawn unseeded: shapes and the messages of bad input are what a fit fixes.
        use=lambda m: _each(lambda: m.predict_proba(_rows(5, 3, seed=1)).shape,
                            lambda: m.predict(_rows(5, 3, seed=1)).shape, lambda: m.predict(_rows(5, 2))),
        lock_free=_mlp_calls,
        bad_input=BadInput(
            reads_X=("predict", "predict_proba"),
            says={
                "before fit": "Model not fitted",
                **FEATURE_MISMATCH,
                # No rows hold no classes.
                "empty": "MLPClassifier only supports binary classification for now",
                "short y": SAMPLE_COUNTS,
                "long y": SAMPLE_COUNTS,
                "NaN in X": NOT_FINITE,
                "inf in X": NOT_FINITE,
                **NOT_FINITE_TO_READ,
                "NaN in y": "Input contains NaN or infinity values",
                "inf in y": "Input contains NaN or infinity values",
            },
        ),
    ),
]


# ---- time series ----------------------------------------------------------------------------


def _series(n, seed=0):
    return np.cumsum(np.random.default_rng(seed).normal(size=n)) * 0.01


def _ar_too_short(n):
    return (f"Not enough data: lags=3 needs at least 7 values, as many windows (values - lags) as unknowns "
            f"(lags + 1); got {n}")


def _auto_regressive_use(model):
    return model.coef, model.intercept, model.predict(5, _series(4, seed=1))


def _auto_regressive_calls():
    steps = _long_call_size(4_000_000)
    y = _series(steps)
    model = core.AutoRegressive(lags=30)
    model.fit(y[:1000])
    return LockFreeCalls(lambda: model, lambda m: m.fit(y), lambda m: m.predict(steps, y[-30:]))


ENTRIES += [
    Entry(
        core.AutoRegressive,
        "(lags=1)",
        unranged={"lags": "0 fits the mean alone"},
        make=lambda: core.AutoRegressive(lags=3),
        fit_args=lambda: (_series(50),),
        fit_takes_X=False,
        series=True,
        use=_auto_regressive_use,
        lock_free=_auto_regressive_calls,
        bad_input=BadInput(
            refused=(
                ("no series", lambda m: m.fit(np.zeros(0)), _ar_too_short(0)),
                ("a series no longer than its lags", lambda m: m.fit(np.ones(3)), _ar_too_short(3)),
                ("fewer windows than unknowns", lambda m: m.fit(_series(6)), _ar_too_short(6)),
                ("a history shorter than the lags", lambda m: m.predict(1, np.ones(2)), "Not enough history: last_y has 2 values, lags is 3"),
                ("a NaN in the last values", lambda m: m.predict(1, np.array([1.0, np.nan, 2.0])), NOT_FINITE),
                ("an infinity in the last values", lambda m: m.predict(1, np.array([1.0, 2.0, -np.inf])), NOT_FINITE),
            ),
            refused_before_fit=(("predict before fit", lambda m: m.predict(1, np.ones(3)), "Not fitted"),),
        ),
    ),
]


# ---- clustering ----------------------------------------------------------------------------


def _kmeans_calls():
    # Every Lloyd iteration assigns every row: many rows and clusters make a fit long.
    X, _ = _lock_free_data(100_000, cols=16)
    small = core.KMeans(n_clusters=32, n_init=1, random_state=0)
    small.fit(X[:2000])
    return LockFreeCalls(
        lambda: small,
        lambda model: model.fit(X),
        lambda model: [model.predict(X) for _ in range(20)],
    )


ENTRIES += [
    Entry(
        core.KMeans,
        "(n_clusters=8, max_iter=300, tol=1e-4, n_init=10, random_state=None)",
        make=lambda: core.KMeans(n_clusters=3, n_init=2, random_state=5),
        fit_args=lambda: (_rows(30, 2, seed=9),),
        fit_calls={"fit_sparse": _sparse_fit_call},
        use=lambda m: (m.labels_, m.inertia_, m.n_iter_, m.cluster_centers_, m.predict(_rows(6, 2, seed=10))),
        lock_free=_kmeans_calls,
        bad_input=BadInput(
            reads_X=("predict",),
            says=finite_dense_says("KMeans is not fitted yet"),
            refused=(
                ("fewer rows than clusters", lambda m: m.fit(np.zeros((2, 2))), "n_samples=2 should be >= n_clusters=3"),
                ("fit_predict on no rows", lambda m: m.fit_predict(np.zeros((0, 2))), "Input array is empty"),
                ("sparse rows of another width", lambda m: m.predict_sparse(*_csr(np.eye(4))), "Feature mismatch: expected 2, got 4"),
            ),
            refused_before_fit=(
                ("sparse rows before fit", lambda m: m.predict_sparse(*_csr(np.eye(4))), "KMeans is not fitted yet"),
            ),
        ),
    ),
]


# ---- clustering besides KMeans -------------------------------------------------------------


def _dbscan_calls():
    X, _ = _lock_free_data(40_000, cols=3)
    small = core.DBSCAN(eps=0.5)
    small.fit(X[:500])
    return LockFreeCalls(lambda: small, lambda model: model.fit(X), None)


def _mini_batch_kmeans_calls():
    X, _ = _lock_free_data(200_000, cols=16)
    small = core.MiniBatchKMeans(n_clusters=16, max_iter=600)
    small.fit(X[:2000])
    return LockFreeCalls(
        lambda: small, lambda model: model.fit(X), lambda model: [model.predict(X) for _ in range(5)]
    )


def _spectral_calls():
    X, _ = _lock_free_data(1500, cols=4)
    small = core.SpectralClustering(n_clusters=4, random_state=0)
    return LockFreeCalls(lambda: small, lambda model: model.fit(X), None)


def _centroid_calls(cls, rows, repeats, **params):
    def calls():
        X, _ = _lock_free_data(rows, cols=4)
        small = cls(**params)
        small.fit(X[:50])
        big = np.repeat(X, 40, axis=0)
        reads = _long_call_size(repeats)
        return LockFreeCalls(
            lambda: small, lambda model: model.fit(X), lambda model: [model.predict(big) for _ in range(reads)]
        )

    return calls


_NOT_PRECOMPUTED = ("affinity='precomputed' is not supported: the similarity is always the negative squared Euclidean "
                    "distance of the rows of X")

ENTRIES += [
    Entry(
        core.DBSCAN,
        "(eps=0.5, min_samples=5)",
        unranged={"min_samples": "0 counts as 1: every row is a core row"},
        make=lambda: core.DBSCAN(eps=0.8, min_samples=3),
        fit_args=lambda: (_rows(40, 2, seed=9),),
        use=lambda m: (m.labels_, m.core_sample_indices_),
        lock_free=_dbscan_calls,
        bad_input=BadInput(
            says={"empty": "Input array is empty", "no columns": "Input array is empty", "NaN in X": NOT_FINITE, "inf in X": NOT_FINITE},
            refused=(("fit_predict on no rows", lambda m: m.fit_predict(np.zeros((0, 2))), "Input array is empty"),),
        ),
    ),
    Entry(
        core.MiniBatchKMeans,
        "(n_clusters=8, max_iter=100, batch_size=1024, tol=0.0)",
        unranged={"tol": "stored only"},
        make=lambda: core.MiniBatchKMeans(n_clusters=3, max_iter=4, batch_size=16),
        fit_args=lambda: (_rows(30, 2, seed=9),),
        use=lambda m: (m.cluster_centers_, m.predict(_rows(6, 2, seed=10))),
        lock_free=_mini_batch_kmeans_calls,
        # The fits check only that X is finite.
        bad_input=BadInput(
            reads_X=("predict",),
            says={"before fit": "Not fitted", **FEATURE_MISMATCH, "NaN in X": NOT_FINITE, "inf in X": NOT_FINITE,
                  **NOT_FINITE_TO_READ, "empty": "Input array is empty"},
            refused=(("a batch of another width", lambda m: m.partial_fit(np.zeros((2, 3))), "Feature mismatch: expected 2, got 3"),),
        ),
    ),
    Entry(
        core.SpectralClustering,
        "(n_clusters=8, gamma=1.0, n_init=10, random_state=None)",
        make=lambda: core.SpectralClustering(n_clusters=3, gamma=0.5, n_init=2, random_state=4),
        fit_args=lambda: (_rows(30, 2, seed=9),),
        # Labels come back only from fit_predict, which refits: nothing to read.
        use=lambda m: None,
        lock_free=_spectral_calls,
        bad_input=BadInput(
            says={"empty": "Input is empty", "NaN in X": NOT_FINITE, "inf in X": NOT_FINITE},
            refused=(
                ("fewer rows than clusters", lambda m: m.fit(np.zeros((2, 2))), "n_samples=2 is less than n_clusters=3"),
                ("fit_predict on no rows", lambda m: m.fit_predict(np.zeros((0, 2))), "Input is empty"),
            ),
        ),
    ),
    Entry(
        core.AffinityPropagation,
        "(damping=0.5, max_iter=200, convergence_iter=15, copy=True, preference=None, affinity=..., "
        "verbose=False, random_state=None)",
        fit_args=lambda: (_rows(30, 2, seed=9),),
        use=lambda m: m.predict(_rows(6, 2, seed=10)),
        lock_free=_centroid_calls(core.AffinityPropagation, 1500, 80, max_iter=30),
        bad_input=BadInput(
            reads_X=("predict",),
            says={
                "before fit": "Model not fitted",
                **FEATURE_MISMATCH,
                "empty": "Input is empty",
                "NaN in X": NOT_FINITE,
                "inf in X": NOT_FINITE,
                **NOT_FINITE_TO_READ,
            },
            refused=(
                ("damping past 1", lambda m: core.AffinityPropagation(damping=1.5), "damping must be in [0.5, 1), got 1.5"),
                ("a similarity matrix as rows", lambda m: core.AffinityPropagation(affinity="precomputed"), _NOT_PRECOMPUTED),
            ),
        ),
    ),
    Entry(
        core.MeanShift,
        "(bandwidth=None, seeds=None, bin_seeding=False, min_bin_freq=1, cluster_all=True, n_jobs=None, "
        "max_iter=300)",
        unranged={"min_bin_freq": "stored only: every row seeds a climb", "n_jobs": "stored only"},
        fit_args=lambda: (_rows(30, 2, seed=9),),
        use=lambda m: m.predict(_rows(6, 2, seed=10)),
        lock_free=_centroid_calls(core.MeanShift, 3000, 100, bandwidth=1.5),
        bad_input=BadInput(
            reads_X=("predict",),
            says={
                "before fit": "Model not fitted",
                **FEATURE_MISMATCH,
                "empty": "Input is empty",
                "no columns": "Estimated bandwidth is zero",
                "NaN in X": NOT_FINITE,
                "inf in X": NOT_FINITE,
                **NOT_FINITE_TO_READ,
            },
        ),
    ),
]


# ---- splitters -----------------------------------------------------------------------------

_SPLIT_LABELS = np.array([0, 1, 0, 1, 2, 2, 0, 1, 2, 0], dtype=np.int64)

ENTRIES += [
    Entry(
        core.StratifiedKFold,
        "(n_splits=5, shuffle=False, random_state=None)",
        make=lambda: core.StratifiedKFold(n_splits=3, shuffle=True, random_state=4),
        use=lambda s: s.split(None, _SPLIT_LABELS),
        any_object=("split._X",),
        bad_input=BadInput(
            refused=(("one split", lambda s: core.StratifiedKFold(n_splits=1).split(None, _SPLIT_LABELS), "n_splits must be at least 2, got 1"),)
        ),
    ),
    Entry(
        core.TimeSeriesSplit,
        "(n_splits=5)",
        use=lambda s: s.split(range(12)),
        any_object=("split.X",),
        bad_input=BadInput(
            refused=(
                ("as many rows as splits", lambda s: s.split(range(5)), "n_samples must be greater than n_splits"),
                ("no rows", lambda s: s.split(range(0)), "n_samples must be greater than n_splits"),
                ("one split", lambda s: core.TimeSeriesSplit(n_splits=1).split(range(12)), "n_splits must be at least 2, got 1"),
            )
        ),
    ),
    Entry(
        core.GroupKFold,
        "(n_splits=5)",
        make=lambda: core.GroupKFold(n_splits=3),
        use=lambda s: s.split(None, None, _SPLIT_LABELS),
        any_object=("split._X", "split._y"),
        bad_input=BadInput(
            refused=(
                ("fewer groups than splits", lambda s: s.split(None, None, _SPLIT_LABELS[:2]),
                 "n_splits cannot be greater than the number of groups"),
                ("no groups", lambda s: s.split(None, None, _SPLIT_LABELS[:0]), "n_splits cannot be greater than the number of groups"),
            )
        ),
    ),
]


# ---- Gaussian mixture and naive Bayes ------------------------------------------------------


def _two_groups():
    # Identical rows per group: whichever row the unseeded seeding draws first, EM
    # reaches the same two components, only perhaps in the other order.
    return (np.repeat([[0.0, 1.0], [4.0, -2.0]], 8, axis=0),)


def _mixture_use(gm):
    # Sorted per row, the probabilities do not depend on the components' order.
    return np.sort(gm.predict_proba(_rows(6, 2, seed=8)), axis=1)


def _mixture_calls():
    X, _ = _lock_free_data(60_000, cols=6)
    rows, _ = _lock_free_data(400_000, cols=6, seed=1)
    small = core.GaussianMixture(n_components=4, max_iter=5)
    small.fit(X[:2000])
    return LockFreeCalls(lambda: small, lambda gm: gm.fit(X), lambda gm: gm.predict_proba(rows))


def _naive_bayes_fit_args():
    X = _rows(60, 3, seed=9)
    return X, np.floor(np.clip(X[:, 0] * 2, -2, 2)) + 2


def _naive_bayes_use(nb):
    X = _rows(8, 3, seed=10)
    return nb.predict_proba(X), nb.predict(X)


def _naive_bayes_calls():
    X, y = _lock_free_data(1_000_000, cols=20)
    labels = np.floor(np.clip(y, -2, 2)) + 2
    small = core.GaussianNB()
    small.fit(X[:2000], labels[:2000])
    return LockFreeCalls(lambda: small, lambda nb: nb.fit(X, labels), lambda nb: nb.predict_proba(X))


ENTRIES += [
    Entry(
        core.GaussianNB,
        "()",
        fit_args=_naive_bayes_fit_args,
        use=_naive_bayes_use,
        lock_free=_naive_bayes_calls,
        bad_input=BadInput(
            reads_X=("predict", "predict_proba"),
            says={
                "before fit": "Model is not fitted",
                **FEATURE_MISMATCH,
                "empty": "No classes: the class list is empty",
                "short y": SAMPLE_COUNTS,
                "long y": SAMPLE_COUNTS,
                "NaN in y": "y contains NaN, which is not a class",
                "inf in y": "y contains infinity, which is not a class",
                "NaN in X": NOT_FINITE,
                "inf in X": NOT_FINITE,
                **NOT_FINITE_TO_READ,
            },
            refused=tuple(
                (f"a batch of {width} columns", lambda nb, width=width: nb.partial_fit(np.zeros((3, width)), np.zeros(3)),
                 f"Feature mismatch: expected 3, got {width}")
                for width in (1, 5)
            ),
            read_calls=_with_targets(_naive_bayes_fit_args, "partial_fit"),
        ),
    ),
    Entry(
        core.GaussianMixture,
        "(n_components=1, max_iter=100, tol=1e-3)",
        make=lambda: core.GaussianMixture(n_components=2),
        fit_args=_two_groups,
        use=_mixture_use,
        lock_free=_mixture_calls,
        bad_input=BadInput(
            reads_X=("predict", "predict_proba"),
            says={"before fit": "Model not fitted", **FEATURE_MISMATCH, "empty": "n_samples < n_components",
                  "NaN in X": NOT_FINITE, "inf in X": NOT_FINITE, **NOT_FINITE_TO_READ},
            refused=(
                ("no components", lambda gm: core.GaussianMixture(n_components=0), "n_components must be at least 1, got 0"),
                ("fewer rows than components", lambda gm: gm.fit(np.eye(3)[:1]), "n_samples < n_components"),
            ),
        ),
    ),
]


# ---- nearest neighbours -------------------------------------------------------------------


K_NEIGHBORS_SIGNATURE = '(n_neighbors=5, weights="uniform", algorithm="brute")'


def _k_neighbors_fit_args(cls):
    def fit_args():
        X = _rows(30, 3, seed=4)
        y = (X[:, 0] > 0).astype(np.int64) if cls is core.KNeighborsClassifier else X[:, 1] * 2.0
        return X, y

    return fit_args


def _k_neighbors_use(m):
    X = _rows(6, 3, seed=5)
    return _each(
        lambda: m.predict(X),
        lambda: m.predict_proba(X) if hasattr(m, "predict_proba") else None,
        lambda: m.kneighbors(X, 4),
        lambda: m.radius_neighbors(X, 1.5),
    )


def _local_outlier_factor_calls():
    X = _lock_free_data(6_000, cols=10)[0]
    small = core.LocalOutlierFactor(n_neighbors=20)
    small.fit(X[:500])
    # Every method takes the object exclusively.
    return LockFreeCalls(make=lambda: small, exclusive=lambda lof: lof.fit_predict(X), shared=None)


def _k_neighbors_calls(cls, query):
    # Wide rows, so that a query on the small model already takes a while and
    # one on the model a hammering fit leaves (ten times the rows) stays short.
    def calls():
        X, y = _lock_free_data(40_000, cols=400)
        target = (y > 0).astype(np.int64) if cls is core.KNeighborsClassifier else y
        queries = X[:1000]
        small = cls(5, "uniform", "brute")
        small.fit(X[:4000], target[:4000])
        return LockFreeCalls(lambda: small, lambda m: m.fit(X, target), lambda m: query(m, queries))

    return calls


def _k_neighbors_bad_input(cls):
    reads = ("predict", "predict_proba") if cls is core.KNeighborsClassifier else ("predict",)
    counts = "X has {rows} samples but y has {length} labels"
    targets = "Input y contains NaN or infinity"
    return BadInput(
        reads_X=reads + ("kneighbors",),
        says={**finite_dense_says(f"{cls.__name__} is not fitted yet"), "short y": counts, "long y": counts,
              **({"NaN in y": targets, "inf in y": targets} if cls is core.KNeighborsRegressor else {})},
        refused=(
            ("infinity to a radius query", lambda m: m.radius_neighbors(np.array([[0.0, np.inf, 0.0]]), 1.0), NOT_FINITE),
            ("a radius query of another width", lambda m: m.radius_neighbors(np.zeros((1, 2)), 1.0), "Feature mismatch: expected 3, got 2"),
            ("more neighbours than rows", lambda m: m.kneighbors(np.zeros((1, 3)), 31), "n_neighbors=31 is greater than n_samples=30"),
        ),
        refused_before_fit=(
            ("a radius query before fit", lambda m: m.radius_neighbors(np.zeros((1, 3)), 1.0), f"{cls.__name__} is not fitted yet"),
        ),
        read_calls={"radius_neighbors": lambda m, M: m.radius_neighbors(M, 1.5)},
    )


ENTRIES += [
    Entry(
        cls,
        K_NEIGHBORS_SIGNATURE,
        make=lambda cls=cls, algorithm=algorithm: cls(3, "distance", algorithm),
        fit_args=_k_neighbors_fit_args(cls),
        use=_k_neighbors_use,
        lock_free=_k_neighbors_calls(cls, query),
        bad_input=_k_neighbors_bad_input(cls),
    )
    for cls, algorithm, query in [
        (core.KNeighborsClassifier, "brute", lambda m, X: m.kneighbors(X)),
        (core.KNeighborsRegressor, "kd_tree", lambda m, X: m.radius_neighbors(X, 2.0)),
    ]
] + [
    Entry(
        core.LocalOutlierFactor,
        "(n_neighbors=20, contamination=0.1)",
        make=lambda: core.LocalOutlierFactor(n_neighbors=3),
        fit_args=lambda: (_rows(30, 3, seed=6),),
        # Nothing of a fit can be read back: the labels come from fit_predict alone.
        use=lambda lof: None,
        lock_free=_local_outlier_factor_calls,
        bad_input=BadInput(
            says={"empty": "Input array is empty", "NaN in X": NOT_FINITE, "inf in X": NOT_FINITE},
            refused=(
                ("fewer rows than neighbours", lambda lof: lof.fit(np.zeros((2, 3))), "n_neighbors=3 must be below n_samples=2"),
                ("fit_predict on no rows", lambda lof: lof.fit_predict(np.zeros((0, 3))), "Input array is empty"),
            ),
        ),
    ),
    Entry(
        core.VectorStore,
        "(vectors)",
        make=lambda: core.VectorStore(_rows(40, 3, seed=7)),
        constructed_from=lambda: _rows(40, 3, seed=7),
        use=lambda store: store.search(_rows(1, 3, seed=8)[0], 5),
        bad_input=BadInput(
            refused=tuple(
                (f"a query of {n} values", lambda store, n=n: store.search(np.zeros(n), 1), "Query dimension does not match vector store")
                for n in (0, 2, 4)
            ),
            read_widths={"search": 3},
            read_calls={"search": lambda store, M: store.search(M[0], 1)},
        ),
    ),
]


# ---- decomposition, cross decomposition and recommenders -------------------------------


def _pca_calls():
    X, _ = _lock_free_data(30_000, cols=400)
    small = core.PCA(n_components=5, random_state=0)
    small.fit(X[:100])
    return LockFreeCalls(lambda: small, lambda p: p.fit(X), lambda p: [p.transform(X) for _ in range(5)])


def _pca_use(pca):
    return (
        pca.transform(_rows(5, 4, seed=1)),
        pca.inverse_transform(_rows(5, 2, seed=2)),
        pca.components_,
        pca.explained_variance_,
        pca.explained_variance_ratio_,
        pca.mean_,
    )


def _low_rank_ratings(users, items, observed, seed=0):
    rng = np.random.default_rng(seed)
    R = rng.random((users, 3)) @ rng.random((3, items))
    R[rng.random((users, items)) >= observed] = 0.0
    return R


def _cross_calls(cls):
    def calls():
        X, _ = _lock_free_data(300_000, cols=40)
        Y = X[:, :3] + 0.1
        model = cls()
        model.fit(X[:100], Y[:100])
        return LockFreeCalls(lambda: model, lambda m: m.fit(X, Y), lambda m: [m.predict(X) for _ in range(3)])

    return calls


def _als_calls():
    R = _low_rank_ratings(4000, 1500, 0.3)
    model = core.ALS(factors=24, iterations=2)
    model.fit(R[:50, :40])
    return LockFreeCalls(lambda: model, lambda m: m.fit(R), None)


def _als_use(als):
    return _each(*(lambda u=u, i=i: als.predict(u, i) for u, i in [(0, 0), (5, 7), (6, 0), (0, 8)]))


CROSS_DECOMPOSITION_SIGNATURE = "(n_components=2, scale=True, max_iter=500, tol=1e-06, copy=True)"

ENTRIES += [
    Entry(
        core.PCA,
        "(n_components=2, random_state=None)",
        make=lambda: core.PCA(n_components=2, random_state=5),
        fit_args=lambda: (_quarters(16, 4),),
        use=_pca_use,
        lock_free=_pca_calls,
        bad_input=BadInput(
            reads_X=("transform",),
            says=finite_dense_says("PCA is not fitted yet"),
            refused=tuple(
                (f"{width} components to invert", lambda p, width=width: p.inverse_transform(np.ones((2, width))),
                 f"Expected 2 components, got {width}")
                for width in (0, 1, 4)
            ),
            refused_before_fit=(("inverse_transform before fit", lambda p: p.inverse_transform(np.ones((2, 2))), "PCA is not fitted yet"),),
            read_widths={"inverse_transform": 2},
        ),
    ),
    Entry(
        core.DictionaryLearning,
        "(n_components=None, alpha=1.0, max_iter=1000, tol=1e-8, fit_algorithm=..., transform_algorithm=..., "
        "transform_alpha=None, n_jobs=None, random_state=None)",
        unranged={"transform_alpha": "stored only", "n_jobs": "stored only"},
        free_text={"fit_algorithm": "stored only", "transform_algorithm": "stored only"},
        make=lambda: core.DictionaryLearning(n_components=3, max_iter=5, random_state=2),
        fit_args=lambda: (_rows(12, 4),),
        use=lambda d: (d.components_, d.transform(_rows(5, 4, seed=1))),
        bad_input=BadInput(
            reads_X=("transform",),
            says={"before fit": "Model not fitted", **FEATURE_MISMATCH, "empty": "Input is empty", "NaN in X": NOT_FINITE,
                  "inf in X": NOT_FINITE, **NOT_FINITE_TO_READ},
        ),
    ),
    # Decompositions start from unseeded draws: results agree only to the solver's tolerance.
    *(
        Entry(
            cls,
            CROSS_DECOMPOSITION_SIGNATURE,
            unranged={
                "max_iter": "stored only",
                "tol": "stored only",
                **({"n_components": "stored only: the coefficients are the least-squares ones"}
                   if cls is core.PLSRegression else {}),
            },
            fit_args=lambda: (_rows(20, 3), _rows(20, 2, seed=1)),
            use=lambda m: m.predict(_rows(4, 3, seed=2)).shape,
            lock_free=_cross_calls(cls),
            bad_input=BadInput(
                reads_X=("predict",),
                says={
                    "before fit": "Model not fitted",
                    **FEATURE_MISMATCH,
                    "NaN in X": NOT_FINITE,
                    "inf in X": NOT_FINITE,
                    **NOT_FINITE_TO_READ,
                    "NaN in y": NOT_FINITE,
                    "inf in y": NOT_FINITE,
                    "empty": "X and Y have no rows",
                    "short y": "X and Y have different numbers of rows: {rows} and {length}",
                    "long y": "X and Y have different numbers of rows: {rows} and {length}",
                },
            ),
        )
        for cls in (core.PLSRegression, core.CCA)
    ),
    Entry(
        core.ALS,
        "(factors=10, iterations=10, regularization=0.1)",
        make=lambda: core.ALS(factors=3, iterations=4),
        # Fits start from unseeded factors; without a positive rating every
        # row solves to zero, so this fit's record is the same every time.
        fit_args=lambda: (-_low_rank_ratings(6, 8, 0.6),),
        # Only ratings above 0 are observed: NaN and -infinity count as missing.
        uses_in_X={"fit": ("NaN", "-inf")},
        use=_als_use,
        state_error=RuntimeError,
        lock_free=_als_calls,
        # Ratings that are not positive, NaN and -infinity among them, count as
        # missing, and +infinity is refused; no users or no items have nothing to fit.
        bad_input=BadInput(
            says={"empty": "Input array is empty", "no columns": "Input array is empty"},
            accepts=("inf in X",),
            refused=(
                ("a user past the ratings", lambda m: m.predict(100, 0), "user_id 100 is out of range for 6 users"),
                ("an item past the ratings", lambda m: m.predict(0, 100), "item_id 100 is out of range for 8 items"),
            ),
            refused_before_fit=(("predict before fit", lambda m: m.predict(0, 0), "Model not fitted"),),
        ),
    ),
]


# ---- manifold learning ----------------------------------------------------------------


def _manifold_groups():
    X = _rows(24, 3, seed=5)
    X[12:] += 10.0
    return (X,)


def _embedding_shape(model):
    # The embeddings are drawn unseeded: their shape is what every call agrees on.
    return model.fit_transform(_manifold_groups()[0]).shape


def _manifold_entry(cls, signature, make, bad_input, free_text={}):
    return Entry(
        cls,
        signature,
        free_text=free_text,
        make=make,
        fit="fit_transform",
        fit_args=_manifold_groups,
        use=_embedding_shape,
        refuses_strided_X=True,
        bad_input=bad_input,
    )


# No rows embed as no rows. The strided view of a column slice is refused, and a
# view with no values taken whatever its strides.
_EMBEDS_NO_ROWS = BadInput(
    says={"NaN in X": NOT_FINITE, "inf in X": NOT_FINITE},
    accepts=("empty",),
    refused=(("a strided X", lambda m: m.fit_transform(_manifold_groups()[0][::2]), "X is not contiguous"),),
)

ENTRIES += [
    _manifold_entry(core.TSNE, "(n_components=2, perplexity=30.0)", lambda: core.TSNE(perplexity=5.0), _EMBEDS_NO_ROWS),
    _manifold_entry(core.UMAP, "(n_components=2, n_neighbors=15)", lambda: core.UMAP(n_neighbors=5), _EMBEDS_NO_ROWS),
    _manifold_entry(core.Isomap, "(n_neighbors=5, n_components=2)", lambda: core.Isomap(n_neighbors=12), _EMBEDS_NO_ROWS),
    _manifold_entry(
        core.LocallyLinearEmbedding,
        "(n_neighbors=5, n_components=2, method=...)",
        lambda: core.LocallyLinearEmbedding(n_neighbors=4),
        _EMBEDS_NO_ROWS,
        free_text={"method": "stored only"},
    ),
]


# ---- meta-estimators over estimator objects written in Python ----


class _MeanRegressor:
    """A small Python estimator for the meta-estimators: predicts the mean of
    its targets plus `bias`; scores by minus the squared error."""

    def __init__(self):
        self.bias, self.total, self.count = 0.0, 0.0, 0

    def set_params(self, params):
        self.bias = params.get("bias", self.bias)

    def partial_fit(self, X, y):
        self.total += float(y.sum())
        self.count += len(y)

    def fit(self, X, y):
        self.total, self.count = float(y.sum()), len(y)

    def predict(self, X):
        return np.full(X.shape[0], self.total / max(self.count, 1) + self.bias) + X[:, 0]

    def score(self, X, y):
        return -float(np.mean((self.predict(X) - y) ** 2))


# _MeanRegressor reads X's first column.
_FAILED_IN_PYTHON = re.compile(r"Python error: IndexError: index 0 is out of bounds for axis 1 with size 0")

ENTRIES += [
    Entry(
        core.SuccessiveHalvingSearchCV,
        "(estimator, param_grid, min_resources=10, factor=3)",
        base_kwargs=lambda: {"estimator": _MeanRegressor(), "param_grid": [{"bias": b} for b in (1.0, 0.0, 2.0)]},
        make=lambda: core.SuccessiveHalvingSearchCV(_MeanRegressor(), [{"bias": b} for b in (1.0, 0.0, 2.0)], 4),
        drives=lambda estimator: core.SuccessiveHalvingSearchCV(estimator, [{"bias": b} for b in (1.0, 0.0, 2.0)], 4),
        callbacks=("deepcopy", "set_params signature", "set_params", "partial_fit signature", "partial_fit", "score"),
        fit_args=lambda: (_rows(30, 3), _rows(30, 1, seed=1)[:, 0]),
        use=lambda m: (m.best_score_, m.best_estimator_.bias),
        any_object=("__init__.estimator",),
        uses_in_X={"fit": ("NaN", "inf", "-inf")},
        # The values reach the caller's estimators as they are; their failures come back as messages.
        bad_input=BadInput(
            says={"short y": SAMPLE_COUNTS, "long y": SAMPLE_COUNTS, "no columns": _FAILED_IN_PYTHON},
            accepts=("empty", "NaN in X", "inf in X", "NaN in y", "inf in y"),
        ),
    ),
    Entry(
        core.MultiOutputRegressor,
        "(estimator=None)",
        make=lambda: core.MultiOutputRegressor(_MeanRegressor()),
        drives=core.MultiOutputRegressor,
        callbacks=("deepcopy", "fit", "predict"),
        fit_args=lambda: (_rows(20, 3), _rows(20, 2, seed=1)),
        use=lambda m: m.predict(_rows(4, 3, seed=2)),
        any_object=("__init__.estimator",),
        uses_in_X={"fit": ("NaN", "inf", "-inf"), "predict": ("NaN", "inf", "-inf")},
        # Values are the caller's estimators' to check; rows and lengths are checked here.
        bad_input=BadInput(
            reads_X=("predict",),
            says={"before fit": "Estimator not fitted", **FEATURE_MISMATCH, "empty": "Input array is empty",
                  "short y": "Sample count mismatch: X has {rows} rows, y has {length} rows",
                  "long y": "Sample count mismatch: X has {rows} rows, y has {length} rows"},
            accepts=("NaN in X", "inf in X", "NaN in y", "inf in y"),
        ),
    ),
]


def _t_learner_args():
    X = _rows(40, 3, seed=6)
    X[::7, 2] = np.nan
    return X, np.tile([0.0, 1.0, np.nan, -0.0], 10), X[:, 0] + np.tile([0.0, 2.0], 20)


def _t_learner_calls():
    X, y = _lock_free_data(300_000, cols=40)
    treatment = np.tile([0.0, 1.0], len(y) // 2)
    model = core.TLearner()
    model.fit(X[:1000], treatment[:1000], y[:1000])
    return LockFreeCalls(lambda: model, lambda m: m.fit(X, treatment, y), lambda m: [m.predict_cate(X) for _ in range(3)])


ENTRIES += [
    Entry(
        core.TLearner,
        "()",
        fit_args=_t_learner_args,
        uses_in_X={"fit": ("NaN",), "predict_cate": ("NaN",)},
        use=lambda m: _each(lambda: m.predict_cate(_rows(6, 3, seed=7)), lambda: m.predict_cate(_rows(2, 2))),
        state_error=RuntimeError,
        lock_free=_t_learner_calls,
        # A NaN or infinite treatment is treated, a NaN or infinite outcome refused
        # with "Input contains NaN or infinity values".
        bad_input=BadInput(
            reads_X=("predict_cate",),
            says={
                "before fit": "Model is not fitted yet",
                **FEATURE_MISMATCH,
                "empty": "Input array is empty",
                "short y": re.compile("Sample count mismatch: x has {rows} rows, (treatment|y) has {length} elements"),
                "long y": re.compile("Sample count mismatch: x has {rows} rows, (treatment|y) has {length} elements"),
                "no columns": "Input array is empty",
                "inf in X": "Input contains infinity values",
                **INFINITY_TO_READ,
            },
            accepts=("NaN in y", "inf in y"),
        ),
    ),
]


def _imputer_args():
    X = _rows(30, 4, seed=8)
    X[::4, 1] = np.nan
    X[1::5, 3] = np.nan
    return (X,)


ENTRIES += [
    Entry(
        core.IterativeImputer,
        "(max_iter=10)",
        unranged={"max_iter": "0 gives the start fill, the column means"},
        make=lambda: core.IterativeImputer(max_iter=3),
        fit="fit_transform",
        fit_args=_imputer_args,
        uses_in_X={"fit_transform": ("NaN",)},
        use=lambda m: m.fit_transform(_imputer_args()[0]),
        # No rows and no columns have nothing to impute.
        bad_input=BadInput(
            says={"inf in X": "Input contains infinity values"},
            accepts=("empty",),
        ),
    ),
]


def _surrogate_use(model):
    probe = _rows(6, 3, seed=9)
    return model.predict_with_uncertainty(probe), model.suggest_next(probe)


def _surrogate_calls():
    X, y = _lock_free_data(600_000, cols=40)
    model = core.SurrogateOptimizer()
    model.fit(X[:1000], y[:1000])
    return LockFreeCalls(lambda: model, lambda m: m.fit(X, y), lambda m: [m.predict(X) for _ in range(3)])


ENTRIES += [
    Entry(
        core.SurrogateOptimizer,
        "(alpha=1.0, kappa=1.96)",
        make=lambda: core.SurrogateOptimizer(alpha=0.5, kappa=0.3),
        uses_in_X={method: ("NaN",) for method in ("fit", "predict", "predict_with_uncertainty", "suggest_next")},
        fit_args=lambda: (_rows(20, 3), _rows(20, 1, seed=1)[:, 0]),
        use=_surrogate_use,
        state_error=RuntimeError,
        lock_free=_surrogate_calls,
        bad_input=BadInput(
            reads_X=("predict", "predict_with_uncertainty"),
            says={**LINEAR_SAYS, **INFINITY_TO_READ},
            error=RuntimeError,
            refused=(
                ("candidates of another width", lambda m: m.suggest_next(np.zeros((2, 4))), "Feature mismatch: expected 3, got 4"),
            ),
            refused_before_fit=(("suggest_next before fit", lambda m: m.suggest_next(np.zeros((2, 3))), "Model is not fitted yet"),),
        ),
    ),
]


def _selector_use(model):
    X = _rows(5, 6, seed=10)
    return _each(lambda: model.transform(X), lambda: model.transform(X[:, :4]), lambda: model.support_)


def _selector_fit_args():
    X = _rows(12, 6, seed=12)
    return X, X @ np.array([0.1, -2.0, 0.0, 1.0, 3.0, -0.5]) + 0.1 * _rows(12, 1, seed=13)[:, 0]


def _selector_calls(cls):
    def calls():
        # The fit sums the products of the columns over every row; the reads transform them.
        X = _rows(_long_call_size(100_000), 60, seed=11)
        y = X[:, :5].sum(axis=1)
        model = cls(n_features_to_select=20)
        model.fit(X, y)
        return LockFreeCalls(lambda: model, lambda m: m.fit(X, y), lambda m: [m.transform(X) for _ in range(20)])

    return calls


ENTRIES += [
    Entry(
        core.RFE,
        "(n_features_to_select=5, step=1)",
        make=lambda: core.RFE(n_features_to_select=3, step=2),
        fit_args=_selector_fit_args,
        use=lambda m: (_selector_use(m), m.ranking_),
        lock_free=_selector_calls(core.RFE),
        bad_input=BadInput(
            reads_X=("transform",),
            says={"before fit": "Not fitted", **FEATURE_MISMATCH, "empty": "Input array is empty",
                  "short y": SAMPLE_COUNTS, "long y": SAMPLE_COUNTS, "NaN in X": NOT_FINITE, "inf in X": NOT_FINITE,
                  **NOT_FINITE_TO_READ, "NaN in y": NOT_FINITE, "inf in y": NOT_FINITE},
        ),
    ),
    Entry(
        core.SequentialFeatureSelector,
        "(n_features_to_select=None, tol=None, direction=..., cv=5, n_jobs=None)",
        unranged={"n_jobs": "stored only"},
        free_text={"direction": "stored only"},
        make=lambda: core.SequentialFeatureSelector(cv=3),
        fit_args=_selector_fit_args,
        use=_selector_use,
        lock_free=_selector_calls(core.SequentialFeatureSelector),
        bad_input=BadInput(
            reads_X=("transform",),
            says={"before fit": "Not fitted", **FEATURE_MISMATCH, "empty": "Cannot split 0 rows into 3 folds",
                  "short y": SAMPLE_COUNTS, "long y": SAMPLE_COUNTS, "NaN in X": NOT_FINITE, "inf in X": NOT_FINITE,
                  **NOT_FINITE_TO_READ, "NaN in y": NOT_FINITE, "inf in y": NOT_FINITE},
        ),
    ),
]


def _server_use(server):
    X = _rows(30, 3, seed=13)
    models = []
    for seed in (1, 2):
        model = core.SGDClassifier(max_iter=5)
        model.fit(X + seed, np.arange(30.0) % 2)
        models.append(model)
    merged = server.aggregate(models)
    return merged.coef_, merged.intercept_, merged.classes_


def _models_of_classes(*class_lists):
    X = _rows(30, 3, seed=14)
    models = []
    for classes in class_lists:
        model = core.SGDClassifier(max_iter=5)
        model.fit(X, np.array(classes)[np.arange(30) % len(classes)])
        models.append(model)
    return models


ENTRIES += [
    Entry(
        core.ParameterServer,
        "()",
        use=_server_use,
        takes_ours={"aggregate.models": (core.SGDClassifier, lambda server, model: server.aggregate([model]))},
        bad_input=BadInput(
            refused=(
                ("no models", lambda server: server.aggregate([]), "No models to aggregate"),
                ("an unfitted first model", lambda server: server.aggregate([core.SGDClassifier()]), "Models are not fitted"),
                ("models of other classes", lambda server: server.aggregate(_models_of_classes([0.0, 1.0], [0.0, 2.0])),
                 "Model classes differ: classes_ [0, 2] against the first model's [0, 1]"),
            )
        ),
    ),
]


ENTRY = {entry.name: entry for entry in ENTRIES}


# ---- units ---------------------------------------------------------------------------------


@dataclass(frozen=True)
class Units:
    """How a class answers X in other units: test_units.py fits it on X, X x 1e-3
    and X x 1e3 and compares the answers, which must agree."""

    # What must not depend on X's unit, read from an object fitted on X x scale:
    # labels, ratios, neighbours, predictions for rows in that unit; a value in
    # X's units divided by the scale.
    answer: Callable[[object, float], object]
    # An unfitted object whose settings that carry X's unit (a bandwidth, eps,
    # radius, a tolerance in squared units) are scaled along; None: the entry's make.
    make: Optional[Callable[[float], object]] = None
    # Fit arguments, X first, where the entry's would not show the answer; None: fit_args.
    fit_args: Optional[Callable[[], tuple]] = None
    # Float answers agree to this relative tolerance (and its square's absolute one near 0).
    rtol: float = 1e-6


def _rows_in(scale, n_rows, n_cols, seed):
    return _rows(n_rows, n_cols, seed) * scale


def _tree_units(model, scale):
    X = _tree_data()[0][:10] * scale
    return [model.predict(X)] + ([model.predict_proba(X)] if hasattr(model, "predict_proba") else [])


def _k_neighbors_units(model, scale):
    X = _rows_in(scale, 6, 3, 5)
    distances, indices = model.kneighbors(X, 4)
    radius = model.radius_neighbors(X, 1.5 * scale)
    return [model.predict(X), distances / scale, indices, [len(r) for r in radius[0]]]


def _standardised_spread():
    # Columns of variance 1 over well separated eigenvalues: the iteration stops
    # where the components are settled at every scale.
    X = _rows(40, 4, seed=3) @ np.diag([3.0, 1.5, 0.7, 0.3]) @ np.linalg.qr(_rows(4, 4, seed=4))[0]
    return ((X - X.mean(axis=0)) / X.std(axis=0),)


def _blobs():
    """Four groups of 25 rows."""
    return (np.repeat([[0.0, 0.0], [4.0, 0.0], [0.0, 4.0], [4.0, 4.0]], 25, axis=0) + 0.5 * _rows(100, 2, seed=11),)


def _pca_units(pca, scale):
    return pca.explained_variance_ratio_, pca.explained_variance_ / scale**2, pca.mean_ / scale


def _survival_ordering(forest, scale):
    """Whether rows of a larger first column, which the fit's times grow with, survive longer (the bootstraps are unseeded)."""
    curves = forest.predict_survival_function(np.array([[-1.5, 0.0, 0.0], [1.5, 0.0, 0.0]]) * scale, np.array([1.0, 2.0]))
    return bool(np.all(curves[0] <= curves[1]) and np.any(curves[0] < curves[1]))


def _two_groups_of(rows):
    X = _rows(rows, 3, seed=5)
    X[rows // 2:] += 10.0
    return X


def _groups_kept_apart(model, scale, rows=24, share=1.0):
    """Whether at least `share` of the rows have their nearest row in the embedding in their own group
    of two groups far apart."""
    X = _two_groups_of(rows)
    Z = model.fit_transform(X * scale)
    d = ((Z[:, None, :] - Z[None, :, :]) ** 2).sum(axis=2)
    np.fill_diagonal(d, np.inf)
    group = np.arange(len(X)) >= len(X) // 2
    return bool(np.mean(group[d.argmin(axis=1)] == group) >= share)


# By class name: a Units for each class whose answer should not depend on X's
# unit, or, for a class whose answer does by design (a penalty or a step in
# X's units, a fixed absolute floor), the phrase of its help() that says so.
# Classes that take no X in units (strings, graphs, splits, series) have none.
UNITS: dict[str, Union[Units, str]] = {
    "StandardScaler": Units(lambda s, scale: (s.transform(_rows_in(scale, 4, 3, 1)), s.inverse_transform(_rows(4, 3, 1)) / scale)),
    "MinMaxScaler": Units(lambda s, scale: (s.transform(_rows_in(scale, 4, 3, 1)), s.inverse_transform(_rows(4, 3, 1)) / scale)),
    "LinearRegression": Units(lambda m, scale: (m.predict(_rows_in(scale, 6, 3, 5)), m.coef_ * scale, m.intercept_)),
    "Ridge": "X times s with alpha times s**2 gives the predictions of X with alpha",
    "Lasso": "X times s with alpha times s gives the predictions of X with alpha",
    "LogisticRegression": "C weighs the rows against a penalty on the coefficients, which are in the inverse of X's units",
    "LinearSVC": "with the same columns times 0.01 every row is predicted as one class",
    **{name: "The constant step is in X's units" for name in ("SGDClassifier", "SGDRegressor")},
    **{name: Units(_tree_units) for name in ("DecisionTreeClassifier", "DecisionTreeRegressor", "RandomForestClassifier",
                                            "RandomForestRegressor")},
    **{name: Units(lambda m, scale: (m.predict(_rows_in(scale, 5, 3, 3)),
                                     m.predict_proba(_rows_in(scale, 5, 3, 3)) if hasattr(m, "predict_proba") else None))
       for name in ("GradientBoostingClassifier", "GradientBoostingRegressor", "HistGradientBoostingClassifier",
                    "HistGradientBoostingRegressor")},
    "IsolationForest": Units(lambda f, scale: f.predict(_rows_in(scale, 20, 3, 7))),
    "SurvivalForest": Units(_survival_ordering),
    "SVC": Units(lambda m, scale: (m.predict(_rows_in(scale, 6, 2, 8)), m.predict_proba(_rows_in(scale, 6, 2, 8)))),
    "MLPClassifier": "columns of large magnitude saturate the logistic units whatever the step",
    "KMeans": Units(
        lambda m, scale: (m.labels_, m.n_iter_, m.inertia_ / scale**2, m.cluster_centers_ / scale,
                          m.predict(_rows_in(scale, 6, 2, 10))),
        make=lambda scale: core.KMeans(n_clusters=3, tol=1e-4 * scale**2, n_init=2, random_state=5),
    ),
    "DBSCAN": Units(lambda m, scale: (m.labels_, m.core_sample_indices_),
                    make=lambda scale: core.DBSCAN(eps=0.8 * scale, min_samples=3)),
    "MiniBatchKMeans": Units(lambda m, scale: (m.cluster_centers_ / scale, m.predict(_rows_in(scale, 6, 2, 10)))),
    "SpectralClustering": Units(
        lambda m, scale: m.fit_predict(_rows_in(scale, 30, 2, 9)),
        make=lambda scale: core.SpectralClustering(n_clusters=3, gamma=0.5 / scale**2, n_init=2, random_state=4),
    ),
    "AffinityPropagation": Units(lambda m, scale: m.predict(_rows_in(scale, 6, 2, 10))),
    # The bandwidth is estimated from the rows at each fit; the labels of the
    # training rows show how many centres the starts settled on.
    "MeanShift": Units(lambda m, scale: m.predict(_blobs()[0] * scale), make=lambda scale: core.MeanShift(0.8 * scale),
                       fit_args=_blobs),
    "GaussianNB": Units(lambda m, scale: (m.predict_proba(_rows_in(scale, 8, 3, 10)), m.predict(_rows_in(scale, 8, 3, 10)))),
    "GaussianMixture": "Each component's covariance gets a fixed 1e-6, in X's squared units",
    "KNeighborsClassifier": Units(_k_neighbors_units),
    "KNeighborsRegressor": Units(lambda m, scale: _k_neighbors_units(m, scale)[1:] + [m.predict(_rows_in(scale, 6, 3, 5))]),
    "LocalOutlierFactor": Units(lambda m, scale: m.fit_predict(_rows_in(scale, 30, 3, 6))),
    "VectorStore": Units(lambda store, scale: (lambda found: (found[0], np.asarray(found[1]) / scale))(
        store.search(_rows_in(scale, 1, 3, 8)[0], 5)), make=lambda scale: core.VectorStore(_rows_in(scale, 40, 3, 7))),
    "PCA": Units(_pca_units, fit_args=_standardised_spread, rtol=1e-5),
    "DictionaryLearning": Units(
        lambda d, scale: (d.components_, d.transform(_rows_in(scale, 5, 4, 1)) / scale),
        make=lambda scale: core.DictionaryLearning(n_components=3, max_iter=5, tol=1e-8 * scale**2, random_state=2),
    ),
    "PLSRegression": Units(lambda m, scale: m.predict(_rows_in(scale, 4, 3, 2)), rtol=1e-4),
    # predict gives X times the pairs' outer products, in X's units.
    "CCA": Units(lambda m, scale: m.predict(_rows_in(scale, 4, 3, 2)) / scale, rtol=1e-4),
    "ALS": "regularization is added to the normal equations in the ratings' units",
    **{name: Units(_groups_kept_apart) for name in ("UMAP", "Isomap", "LocallyLinearEmbedding")},
    # t-SNE starts afresh on every call and now and then flings a row far out, in any
    # units: about one call in 200 on these 100 rows, so one row in 100 may stray.
    "TSNE": Units(lambda m, scale: _groups_kept_apart(m, scale, rows=100, share=0.97)),
    **{name: "reach your estimator as they are" for name in ("SuccessiveHalvingSearchCV", "MultiOutputRegressor")},
    "TLearner": Units(lambda m, scale: m.predict_cate(_rows_in(scale, 6, 3, 7))),
    "IterativeImputer": "with every column divided by 1,000 it is 0.99",
    "SurrogateOptimizer": "alpha is Ridge's penalty on the coefficients, which are in y's units per unit of X",
    "RFE": Units(lambda m, scale: (m.ranking_, m.support_, m.transform(_rows_in(scale, 5, 6, 10)) / scale)),
    "SequentialFeatureSelector": Units(lambda m, scale: (m.support_, m.transform(_rows_in(scale, 5, 6, 10)) / scale)),
}


# ---- neighbour searches: exact wherever the data lie ---------------------------------------


def _k_neighbors_search(cls, algorithm):
    def search(X, Q, k):
        model = cls(1, algorithm=algorithm)
        model.fit(X, np.zeros(len(X), dtype=np.int64 if cls is core.KNeighborsClassifier else np.float64))
        distances, indices = model.kneighbors(Q, k)
        return indices.astype(np.int64), distances

    return search


def _radius_search(cls):
    """The rows within the k-th nearest distance, which radius_neighbors returns sorted as kneighbors does."""
    def search(X, Q, k):
        model = cls(1, algorithm="brute")
        model.fit(X, np.zeros(len(X), dtype=np.int64 if cls is core.KNeighborsClassifier else np.float64))
        radius = model.kneighbors(Q, k)[0][:, -1]
        found = [model.radius_neighbors(Q[i : i + 1], radius[i]) for i in range(len(Q))]
        return [f[1][0].astype(np.int64) for f in found], [f[0][0] for f in found]

    return search


def _vector_store_search(X, Q, k):
    store = core.VectorStore(X)
    found = [store.search(q, k) for q in Q]
    return np.array([f[0] for f in found]), np.array([f[1] for f in found])


# By class name: for every class that answers which training rows lie nearest
# to a query, its searches as search(X, Q, k) -> (indices, distances) per query
# row, the k nearest rows of X by (squared distance summed in column order, row)
# (a radius search: every row within the k-th distance); test_neighbors.py holds
# them to the exact answer on data far from the origin and where squares overflow.
NEIGHBOUR_SEARCHES: dict[str, dict[str, Callable]] = {
    **{cls.__name__: {"brute": _k_neighbors_search(cls, "brute"), "kd_tree": _k_neighbors_search(cls, "kd_tree"),
                      "radius": _radius_search(cls)}
       for cls in (core.KNeighborsClassifier, core.KNeighborsRegressor)},
    "VectorStore": {"search": _vector_store_search},
}


# ---- streams: every class with partial_fit ---------------------------------------------


@dataclass(frozen=True)
class Stream:
    """How test_streams.py runs a class with partial_fit through a stream of
    batches of width 3 (classifiers: labels 0, 1 and 2, given as `classes`)."""

    # An unfitted object.
    make: Callable[[], object]
    # What a fitted object answers for rows X: every value must be finite, and
    # a refused batch must leave it as it was.
    read: Callable[[object, np.ndarray], object]
    # partial_fit takes y; and `classes`, which it then holds to.
    takes_y: bool = True
    # The rows the first batch needs (a clusterer: one to start each centre).
    first_rows: int = 1
    classifier: bool = False
    # The probability of a declared class whose rows have not come yet, where
    # the model fixes it (a generative model: 0); None where only finite
    # probabilities are asked for.
    unseen_proba: Optional[float] = None


def _class_reads(model, X):
    proba = model.predict_proba(X) if hasattr(model, "predict_proba") else None
    return model.predict(X), proba


STREAMS = {
    core.GaussianNB: Stream(core.GaussianNB, _class_reads, classifier=True, unseen_proba=0.0),
    core.LogisticRegression: Stream(core.LogisticRegression, _class_reads, classifier=True),
    core.SGDClassifier: Stream(lambda: core.SGDClassifier(learning_rate=0.1), _class_reads, classifier=True),
    core.SGDRegressor: Stream(core.SGDRegressor, lambda m, X: (m.predict(X), m.coef_, m.intercept_)),
    core.MiniBatchKMeans: Stream(lambda: core.MiniBatchKMeans(n_clusters=3), lambda m, X: (m.predict(X), m.cluster_centers_),
                                 takes_y=False, first_rows=3),
}


# ---- classifiers: the labels every one of them takes -----------------------------------

# Every classifier of float64 labels, unfitted: test_labels.py fits each on labels
# as users write them (-0.0 beside 0.0, an infinite label).
CLASSIFIERS = {
    core.LogisticRegression: core.LogisticRegression,
    core.LinearSVC: lambda: core.LinearSVC(max_iter=50),
    core.SGDClassifier: core.SGDClassifier,
    core.DecisionTreeClassifier: lambda: core.DecisionTreeClassifier(random_state=0),
    core.RandomForestClassifier: lambda: core.RandomForestClassifier(n_estimators=5, random_state=0),
    core.GradientBoostingClassifier: lambda: core.GradientBoostingClassifier(n_estimators=5, random_state=0),
    core.HistGradientBoostingClassifier: lambda: core.HistGradientBoostingClassifier(n_estimators=5, random_state=0),
    core.GaussianNB: core.GaussianNB,
    core.SVC: core.SVC,
    core.MLPClassifier: lambda: core.MLPClassifier([4], learning_rate=0.05, max_iter=50),
}
# Classifiers whose labels are of another type, with why they are not above.
OTHER_LABELS = {core.KNeighborsClassifier: "takes int64 labels, which hold neither -0.0 nor an infinity"}
