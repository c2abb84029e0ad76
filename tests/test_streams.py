"""Streams: every class with partial_fit (registry.STREAMS) fed batch by batch.
A classifier holds to the classes of its first batch: a declared class whose
rows have not come yet leaves every answer finite, the same classes may be
given again in any order, and a label outside the classes, a later `classes`
that differs (the message names what) or a class list with a repeated or
non-finite class is refused with nothing changed. One-row batches give finite
answers."""

import numpy as np
import pytest

import velmoran._core as core
from registry import ENTRIES, STREAMS

CLASSES = [0.0, 1.0, 2.0]
CENTRES = np.array([[0.0, 0.0, 0.0], [3.0, 0.0, 1.0], [0.0, 3.0, -1.0]])
PROBE = np.random.default_rng(9).normal(size=(12, 3)) + CENTRES[np.arange(12) % 3]

CLASSIFIERS = [cls for cls, stream in STREAMS.items() if stream.classifier]


def labelled(n, labels=CLASSES, seed=0):
    rng = np.random.default_rng(seed)
    y = np.asarray(labels, float)[np.arange(n) % len(labels)]
    return CENTRES[y.astype(int)] + rng.normal(scale=0.5, size=(n, 3)), y


def feed(model, stream, X, y, classes=None):
    if not stream.takes_y:
        return model.partial_fit(X)
    if stream.classifier and classes is not None:
        return model.partial_fit(X, y, classes=classes)
    return model.partial_fit(X, y)


def values(read):
    """Every number a read gave, flattened."""
    parts = read if isinstance(read, tuple) else (read,)
    return np.concatenate([np.ravel(np.asarray(p, float)) for p in parts if p is not None])


def assert_same(a, b):
    np.testing.assert_array_equal(values(a), values(b))


def state(model):
    return model.__getstate__() if hasattr(model, "__getstate__") and type(model).__getstate__ is not object.__getstate__ else None


def test_every_class_with_partial_fit_has_a_stream():
    with_partial_fit = {entry.cls for entry in ENTRIES if hasattr(entry.cls, "partial_fit")}
    assert with_partial_fit == set(STREAMS)


@pytest.mark.parametrize("cls", CLASSIFIERS, ids=lambda c: c.__name__)
def test_a_declared_class_without_rows_leaves_the_answers_finite(cls):
    stream = STREAMS[cls]
    model = stream.make()
    X, y = labelled(40, labels=[0.0, 1.0])
    feed(model, stream, X, y, classes=CLASSES)
    predicted, proba = stream.read(model, PROBE)
    assert set(predicted.tolist()) <= set(CLASSES)
    if proba is not None:
        assert np.isfinite(proba).all()
        np.testing.assert_allclose(proba.sum(axis=1), 1.0)
        if stream.unseen_proba is not None:
            np.testing.assert_array_equal(proba[:, 2], stream.unseen_proba)
    # Its rows arrive: it is learnt.
    X, y = labelled(60, labels=[2.0], seed=1)
    feed(model, stream, X, y)
    assert np.isfinite(values(stream.read(model, PROBE))).all()
    if stream.unseen_proba is not None:
        assert (stream.read(model, PROBE)[1][:, 2] > 0).any()


def refusals():
    """(label, call(model, stream) on a model fitted on classes 0, 1, 2, what it says)."""
    X, y = labelled(30, seed=2)
    with_three = y.copy()
    with_three[4] = 3.0
    between = y.copy()
    between[7] = 0.5
    outside = r"^y contains {}, which is not one of the classes \[0, 1, 2\]$"
    differ = r"^classes \[{}\] differ from the classes \[0, 1, 2\] of the first batch \({}\)"
    return [
        ("a new label", lambda m, s: feed(m, s, X, with_three), outside.format(3)),
        ("a label between classes", lambda m, s: feed(m, s, X, between), outside.format(0.5)),
        ("a new label with the classes", lambda m, s: feed(m, s, X, with_three, CLASSES), outside.format(3)),
        ("an added class", lambda m, s: feed(m, s, X, with_three, [3.0, 2.0, 1.0, 0.0]),
         differ.format("3, 2, 1, 0", r"extra \[3\]")),
        ("a dropped class", lambda m, s: feed(m, s, X, y, [1.0, 0.0]), differ.format("1, 0", r"missing \[2\]")),
        ("a swapped class", lambda m, s: feed(m, s, X, y, [0.0, 1.0, 4.0]),
         differ.format("0, 1, 4", r"missing \[2\], extra \[4\]")),
        ("no classes", lambda m, s: feed(m, s, X, y, []), differ.format("", r"missing \[0, 1, 2\]")),
        *first_batch_refusals(X, y),
    ]


def first_batch_refusals(X, y):
    """Class lists refused on any batch: a repeated class, one no label can match."""
    return [
        ("a repeated class", lambda m, s: feed(m, s, X, y, [0.0, 1.0, 1.0, 2.0]),
         r"^classes \[0, 1, 1, 2\] hold 1 more than once: each class is given once$"),
        ("-0.0 beside 0.0", lambda m, s: feed(m, s, X, y, [0.0, 1.0, 2.0, -0.0]),
         r"^classes \[0, 1, 2, -0\] hold -?0 more than once: each class is given once$"),
        *((f"{said} as a class", lambda m, s, value=value: feed(m, s, X, y, [0.0, 1.0, 2.0, value]),
           rf"^classes \[0, 1, 2, {said}\] hold {said}, which cannot be a class: a class is a finite number$")
          for value, said in ((np.inf, "inf"), (-np.inf, "-inf"), (np.nan, "NaN"))),
    ]


@pytest.mark.parametrize("cls", CLASSIFIERS, ids=lambda c: c.__name__)
@pytest.mark.parametrize("label, call, says", refusals(), ids=[r[0] for r in refusals()])
def test_a_stream_refuses_what_its_classes_do_not_hold(cls, label, call, says):
    stream = STREAMS[cls]
    model = stream.make()
    X, y = labelled(40, labels=[0.0, 1.0])
    feed(model, stream, X, y, classes=CLASSES)
    before, record = stream.read(model, PROBE), state(model)
    with pytest.raises(ValueError, match=says):
        call(model, stream)
    assert_same(stream.read(model, PROBE), before)
    assert state(model) == record
    # The same classes may be given again.
    feed(model, stream, *labelled(10, seed=3), classes=np.array(CLASSES))


@pytest.mark.parametrize("cls", CLASSIFIERS, ids=lambda c: c.__name__)
@pytest.mark.parametrize("order", [[2.0, 0.0, 1.0], [1.0, 0.0, 2.0]])
def test_the_same_classes_in_another_order_continue_the_stream(cls, order):
    # The first batch's order keeps fixing the columns and weight rows.
    stream = STREAMS[cls]
    reordered, plain = stream.make(), stream.make()
    for model, later in ((reordered, order), (plain, None)):
        feed(model, stream, *labelled(40, seed=1), classes=CLASSES)
        feed(model, stream, *labelled(30, seed=2), classes=later)
        feed(model, stream, *labelled(1, seed=3), classes=later)
    assert_same(stream.read(reordered, PROBE), stream.read(plain, PROBE))
    assert state(reordered) == state(plain)


@pytest.mark.parametrize("cls", CLASSIFIERS, ids=lambda c: c.__name__)
@pytest.mark.parametrize("label, call, says", first_batch_refusals(*labelled(30, seed=2)),
                         ids=[r[0] for r in first_batch_refusals(*labelled(30, seed=2))])
def test_a_first_batch_refuses_a_class_list_it_cannot_hold(cls, label, call, says):
    stream = STREAMS[cls]
    model = stream.make()
    with pytest.raises(ValueError, match=says):
        call(model, stream)
    with pytest.raises(ValueError, match="(?i)not fitted"):
        stream.read(model, PROBE)


@pytest.mark.parametrize("cls", CLASSIFIERS, ids=lambda c: c.__name__)
def test_a_first_batch_with_a_label_outside_its_classes_fits_nothing(cls):
    stream = STREAMS[cls]
    model = stream.make()
    X, y = labelled(30, seed=4)
    with pytest.raises(ValueError, match=r"^y contains 2, which is not one of the classes \[0, 1\]$"):
        feed(model, stream, X, y, classes=[0.0, 1.0])
    with pytest.raises(ValueError, match="(?i)not fitted"):
        stream.read(model, PROBE)


@pytest.mark.parametrize("cls", STREAMS, ids=lambda c: c.__name__)
def test_one_row_batches_give_finite_answers(cls):
    stream = STREAMS[cls]
    model = stream.make()
    X, y = labelled(9, seed=5)
    first = stream.first_rows
    for i in range(first - 1, len(X)):
        rows = slice(0 if i < first else i, i + 1)
        feed(model, stream, X[rows], y[rows], classes=CLASSES if i < first else None)
        read = stream.read(model, PROBE)
        assert np.isfinite(values(read)).all(), f"after batch {i}"
        if stream.classifier:
            assert set(read[0].tolist()) <= set(CLASSES)


@pytest.mark.parametrize("cls", [c for c in CLASSIFIERS if hasattr(c, "set_params")], ids=lambda c: c.__name__)
def test_a_search_streams_every_class_to_its_estimator(cls):
    # The search's first stage sees rows of classes 0 and 1 only; every label
    # reaches the first partial_fit, so the later rows of class 2 are taken.
    X, y = labelled(90, seed=6)
    order = np.argsort(y == 2.0, kind="stable")
    search = core.SuccessiveHalvingSearchCV(STREAMS[cls].make(), [{"alpha": a} for a in (1e-4, 1e-3, 1e-2)],
                                            min_resources=20, factor=3)
    search.fit(X[order], y[order])
    predicted, _ = STREAMS[cls].read(search.best_estimator_, PROBE)
    assert np.isfinite(search.best_score_) and 2.0 in predicted
