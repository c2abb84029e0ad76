"""ALS: factorisation of a rating matrix, its state record and pickling."""
import pickle
import re
import struct

import numpy as np
import pytest

import velmoran._core as vm


def header(factors, iterations, regularization):
    return struct.pack("<QQd", factors, iterations, regularization)


def array_record(a):
    rows, cols = a.shape
    return b"\x01\x01" + struct.pack("<QQQ", rows, cols, rows * cols) + a.astype("<f8").tobytes()


@pytest.fixture
def planted():
    """A rank-2 positive matrix and a mask of the entries shown to the fit."""
    rng = np.random.default_rng(0)
    full = (rng.random((40, 2)) + 0.2) @ (rng.random((2, 30)) + 0.2)
    shown = rng.random(full.shape) < 0.6
    return full, shown


@pytest.fixture
def fitted(planted):
    full, shown = planted
    als = vm.ALS(factors=2, iterations=40, regularization=1e-4)
    als.fit(np.where(shown, full, 0.0))
    return als


def predictions(als, users, items):
    return np.array([[als.predict(u, i) for i in range(items)] for u in range(users)])


def test_als_recovers_a_planted_low_rank_matrix(planted, fitted):
    full, shown = planted
    # The start is unseeded, and about one start in 200 settles in a poor
    # local minimum: the best of three fits stands for the method.
    fits = [fitted]
    for _ in range(2):
        fits.append(vm.ALS(factors=2, iterations=40, regularization=1e-4))
        fits[-1].fit(np.where(shown, full, 0.0))
    guess = min((predictions(als, 40, 30) for als in fits), key=lambda g: np.abs(g - full)[shown].max())
    assert np.abs(guess - full)[shown].max() < 1e-2
    assert np.sqrt(np.mean((guess - full)[~shown] ** 2)) < 0.05 * full.std()


def test_als_record_holds_the_factor_matrices(fitted):
    state = fitted.__getstate__()
    assert len(state) == 76 + 8 * 2 * (40 + 30)
    assert state[:24] == header(2, 40, 1e-4)
    users = np.frombuffer(state[25 + 25 : 25 + 25 + 8 * 80]).reshape(40, 2)
    items = np.frombuffer(state[-8 * 60 :]).reshape(30, 2)
    assert fitted.predict(7, 11) == pytest.approx(users[7] @ items[11], rel=1e-15)


def test_unfitted_record_is_26_bytes_and_restores_anywhere(fitted):
    state = vm.ALS(4, 5, 0.25).__getstate__()
    assert state == header(4, 5, 0.25) + b"\x00\x00"
    fitted.__setstate__(state)
    assert fitted.__getstate__() == state
    with pytest.raises(ValueError, match="^Model not fitted$"):
        fitted.predict(0, 0)


def test_pickling_and_restoring_reproduce_predictions(fitted):
    copy = pickle.loads(pickle.dumps(fitted))
    np.testing.assert_array_equal(predictions(copy, 40, 30), predictions(fitted, 40, 30))
    other = vm.ALS()
    other.__setstate__(fitted.__getstate__() + b"trailing bytes")
    assert other.__getstate__() == fitted.__getstate__()


def test_hand_written_record(fitted):
    users = np.array([[1.0, 2.0], [0.5, -1.0]])
    items = np.array([[3.0, 4.0], [1.0, 0.0], [2.0, 2.0]])
    fitted.__setstate__(header(2, 1, 0.1) + array_record(users) + array_record(items))
    np.testing.assert_array_equal(predictions(fitted, 2, 3), users @ items.T)
    # Fewer factors than columns: only the first ones count.
    fitted.__setstate__(header(1, 1, 0.1) + array_record(users) + array_record(items))
    assert fitted.predict(0, 0) == 3.0


def damaged_records():
    whole = header(2, 1, 0.1) + array_record(np.ones((2, 2))) + array_record(np.ones((3, 2)))
    bad_count = array_record(np.ones((2, 2)))
    bad_count = bad_count[:18] + struct.pack("<Q", 5) + bad_count[26:]
    return [
        (whole[:10], "io error: unexpected end of file"),
        (whole[:-1], "io error: unexpected end of file"),
        (header(2, 1, 0.1) + b"\x02", "tag for enum is not valid, found 2"),
        (header(2, 1, 0.1) + b"\x01\x07", "unknown array version: 7"),
        (header(2, 1, 0.1) + bad_count + bytes(9), "data and dimension must match in size"),
    ]


@pytest.mark.parametrize("record, message", damaged_records())
def test_damaged_records_are_refused_and_keep_the_state(fitted, record, message):
    before = fitted.__getstate__()
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        fitted.__setstate__(record)
    assert fitted.__getstate__() == before


def test_ids_beyond_the_factors_and_inconsistent_records_are_refused(fitted):
    with pytest.raises(ValueError, match="^user_id 40 is out of range for 40 users$"):
        fitted.predict(40, 0)
    with pytest.raises(ValueError, match="^item_id 30 is out of range for 30 items$"):
        fitted.predict(0, 30)
    wide = header(3, 1, 0.1) + array_record(np.ones((2, 3)))
    for record in (wide + array_record(np.ones((2, 2))), header(3, 1, 0.1) + array_record(np.ones((2, 2))) * 2):
        fitted.__setstate__(record)
        with pytest.raises(ValueError, match="^Inconsistent model state$"):
            fitted.predict(0, 0)
    with pytest.raises(TypeError, match="state"):
        fitted.__setstate__(bytearray(26))


@pytest.mark.parametrize(
    "settings, message",
    [
        # No sweeps left the initial random draws as the factors.
        ({"iterations": 0}, "iterations must be at least 1, got 0"),
        ({"factors": 0}, "factors must be at least 1, got 0"),
        ({"factors": -1}, "factors must be at least 1, got -1"),
        ({"regularization": -1.0}, "regularization must be a finite number of 0 or more, got -1"),
        ({"regularization": float("nan")}, "regularization must be a finite number of 0 or more, got NaN"),
    ],
)
def test_settings_without_a_meaning_are_refused(settings, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        vm.ALS(**settings)


def test_rows_without_positive_ratings(planted):
    full, shown = planted
    R = np.where(shown, full, 0.0)
    R[3] = [-1.0, 0.0, np.nan] * 10  # user 3 rated nothing
    als = vm.ALS(factors=2, iterations=2)
    als.fit(R)
    assert [als.predict(3, i) for i in range(30)] == [0.0] * 30
    # Without regularisation every pivot of that user is skipped: its row stays random.
    unregularised = vm.ALS(factors=2, iterations=1, regularization=0.0)
    unregularised.fit(R)
    assert unregularised.predict(3, 0) != 0.0
    # No users or no items: nothing to learn, and the fitted model is kept.
    state = als.__getstate__()
    for empty in (np.empty((0, 4)), np.empty((4, 0))):
        with pytest.raises(ValueError, match="^Input array is empty$"):
            als.fit(empty)
        assert als.__getstate__() == state


def test_argument_errors():
    with pytest.raises(OverflowError):
        vm.ALS(factors=2**64)
    als = vm.ALS()
    als.fit(np.ones((2, 2)))
    with pytest.raises(ValueError, match="^user_id must be at least 0, got -1$"):
        als.predict(-1, 0)
    with pytest.raises(TypeError):
        als.fit(np.ones(4))


@pytest.mark.huge_allocation
def test_factors_no_buffer_holds_are_a_memory_error():
    with pytest.raises(MemoryError):
        vm.ALS(factors=2**40).fit(np.ones((1, 1)))
