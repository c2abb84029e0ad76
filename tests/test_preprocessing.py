"""The scalers and encoders at the module root."""
import math
import pickle
import struct

import numpy as np
import pytest

import velmoran._core as vm
from pool_runs import output_with_pool


def u64(n):
    return struct.pack("<Q", n)


def f64s(*values):
    return struct.pack(f"<{len(values)}d", *values)


def array_record(values):
    """An optional 1-D float64 array, present."""
    return b"\x01\x01" + u64(len(values)) + u64(len(values)) + f64s(*values)


def col(*values):
    return np.array([[v] for v in values], dtype=np.float64)


class Hooked(list):
    """A sequence that runs `hook` when its first item is read."""

    def __init__(self, items, hook):
        super().__init__(items)
        self.hook = hook

    def __getitem__(self, i):
        if i == 0:
            self.hook()
        return super().__getitem__(i)


# ---- StandardScaler ----------------------------------------------------------


def test_standard_scaler_fits_mean_population_variance_and_scale():
    s = vm.StandardScaler()
    s.fit(col(1, 2, 3))
    assert s.mean.tolist() == [2.0]
    assert s.var.tolist() == [2 / 3]
    assert s.scale.tolist() == [math.sqrt(2 / 3)]
    assert s.n_samples_seen == 3
    out = s.transform(col(1, 2, 3))
    assert out.ravel().tolist() == [(x - 2.0) / math.sqrt(2 / 3) for x in (1, 2, 3)]
    np.testing.assert_allclose(s.inverse_transform(out), col(1, 2, 3))


def eight_way_sum(values):
    p = [0.0] * 8
    full = len(values) // 8 * 8
    for b in range(0, full, 8):
        for k in range(8):
            p[k] += values[b + k]
    total = 0.0 + (p[0] + p[4])
    total += p[1] + p[5]
    total += p[2] + p[6]
    total += p[3] + p[7]
    for v in values[full:]:
        total += v
    return total


def left_to_right_sum(values):
    total = 0.0
    for v in values:
        total += v
    return total


# Values whose sum depends on the order of the additions.
AWKWARD = [1e16, 1.0, -1e16, 1.0, 3.0, 1e-3, 7.0, 1.0, 1e16, 2.5, -1e16, 0.3]


@pytest.mark.parametrize(
    "layout, expected_sum",
    [
        ("one column", eight_way_sum(AWKWARD)),
        ("column-major", eight_way_sum(AWKWARD)),
        # Taken in memory order, so from the last row up.
        ("one column reversed", eight_way_sum(AWKWARD[::-1])),
        ("row-major", left_to_right_sum(AWKWARD)),
    ],
)
def test_standard_scaler_column_sums_follow_the_memory_layout(layout, expected_sum):
    assert eight_way_sum(AWKWARD) != left_to_right_sum(AWKWARD)
    values = np.array(AWKWARD)
    if layout == "one column":
        X = values.reshape(-1, 1)
    elif layout == "column-major":
        X = np.asfortranarray(np.stack([values, values], axis=1))
    elif layout == "one column reversed":
        X = values[::-1].copy()[::-1].reshape(-1, 1)
    else:
        X = np.ascontiguousarray(np.stack([values, values], axis=1))
    s = vm.StandardScaler()
    s.fit(X)
    assert s.mean[0] == expected_sum / len(AWKWARD)
    mean = expected_sum / len(AWKWARD)
    squares = -0.0
    for v in AWKWARD:
        squares += (v - mean) * (v - mean)
    assert s.var[0] == squares / len(AWKWARD)


@pytest.mark.parametrize("value", [0.1, 0.3, 123.456, -7e-5])
@pytest.mark.parametrize("rows", [3, 1000, 65537])
@pytest.mark.parametrize("order", ["C", "F"])  # summed left to right, or eight ways
def test_standard_scaler_constant_columns_keep_scale_one(value, rows, order):
    s = vm.StandardScaler()
    X = np.asarray(np.full((rows, 2), [3.0, value]), order=order)
    s.fit(X)
    assert s.var[0] == 0.0 and s.scale[0] == 1.0
    # The mean is off by rounding: var keeps the tiny value computed, the scale is
    # still 1, so new values keep their distance from the column's value.
    rounding = rows * np.finfo(float).eps * abs(value)
    assert s.var[1] <= rounding**2 and s.scale[1] == 1.0
    np.testing.assert_allclose(s.transform(np.array([[3.0, value + 0.01]])), [[0.0, 0.01]], atol=rounding)
    out = s.transform(X)
    assert out[:, 0].tolist() == [0.0] * rows and np.abs(out[:, 1]).max() <= rounding


@pytest.mark.parametrize(
    "column",
    [
        1e-8 * np.random.default_rng(1).normal(size=1000),
        1e6 + np.random.default_rng(2).normal(size=1000),
        1e6 + 1e-6 * np.random.default_rng(3).normal(size=1000),  # spread 1e-12 of the mean
        np.array([1.0, 1.0 + 2**-40]),
    ],
    ids=["tiny values", "large offset", "tiny spread at a large offset", "two close values"],
)
def test_standard_scaler_scales_small_real_spreads(column):
    s = vm.StandardScaler()
    s.fit(column.reshape(-1, 1))
    assert s.var[0] > 0.0 and s.scale[0] == math.sqrt(s.var[0])
    np.testing.assert_allclose(s.transform(column.reshape(-1, 1)).std(), 1.0, rtol=1e-6)


def test_standard_scaler_flags():
    X = np.array([[1.0, 5.0], [3.0, 9.0]])
    plain = vm.StandardScaler(with_mean=False, with_std=False)
    plain.fit(X)
    assert plain.transform(X).tolist() == X.tolist()
    assert plain.mean is not None  # fit computes everything whatever the flags
    centred = vm.StandardScaler(True, np.bool_(False))
    centred.fit(X)
    assert centred.transform(X).tolist() == [[-1.0, -2.0], [1.0, 2.0]]
    assert centred.inverse_transform(centred.transform(X)).tolist() == X.tolist()


def test_standard_scaler_flag_must_be_a_bool():
    with pytest.raises(TypeError, match="with_std"):
        vm.StandardScaler(with_std=1)


@pytest.mark.parametrize("cls", [vm.StandardScaler, vm.MinMaxScaler])
@pytest.mark.parametrize("shape", [(0, 2), (3, 0)])
def test_scalers_refuse_an_empty_fit(cls, shape):
    with pytest.raises(ValueError, match="^Input array is empty$"):
        cls().fit(np.zeros(shape))


@pytest.mark.parametrize("cls", [vm.StandardScaler, vm.MinMaxScaler])
@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_scalers_refuse_non_finite_values_before_the_width(cls, bad):
    s = cls()
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        s.fit(np.array([[1.0, bad]]))
    s.fit(np.array([[1.0, 2.0], [3.0, 5.0]]))
    wrong_width_with_bad = np.array([[1.0, 2.0, bad]])
    for method in (s.transform, s.inverse_transform):
        with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
            method(wrong_width_with_bad)


@pytest.mark.parametrize("cls", [vm.StandardScaler, vm.MinMaxScaler])
def test_scalers_before_and_after_fit(cls):
    s = cls()
    # Not fitted is reported before the width is looked at.
    for method in (s.transform, s.inverse_transform):
        with pytest.raises(ValueError, match=f"^{cls.__name__} is not fitted yet$"):
            method(np.zeros((0, 0)))
    s.fit(np.array([[1.0, 2.0], [3.0, 5.0]]))
    for method in (s.transform, s.inverse_transform):
        empty = method(np.zeros((0, 2)))
        assert empty.shape == (0, 2) and empty.dtype == np.float64


def test_standard_scaler_unfitted_properties():
    s = vm.StandardScaler()
    assert (s.mean, s.var, s.scale, s.n_samples_seen) == (None, None, None, 0)


def test_standard_scaler_counts_the_last_fit_only():
    s = vm.StandardScaler()
    s.fit(np.ones((5, 1)))
    s.fit(np.ones((2, 1)))
    assert s.n_samples_seen == 2


@pytest.mark.parametrize("cls", [vm.StandardScaler, vm.MinMaxScaler])
def test_scaler_results_keep_column_major_order(cls):
    X = np.arange(12.0).reshape(4, 3)
    s = cls()
    s.fit(X)
    expected = s.transform(X)
    assert expected.flags.c_contiguous
    fortran = s.transform(np.asfortranarray(X))
    assert fortran.flags.f_contiguous and not fortran.flags.c_contiguous
    assert fortran.tolist() == expected.tolist()
    strided = s.transform(np.arange(24.0).reshape(4, 6)[:, ::2] / 2 * 1)
    assert strided.flags.c_contiguous
    assert s.inverse_transform(np.asfortranarray(expected)).flags.f_contiguous


def test_standard_scaler_state_bytes():
    assert vm.StandardScaler().__getstate__() == bytes(3) + bytes(8) + b"\x01\x01"
    assert vm.StandardScaler(False, True).__getstate__()[-2:] == b"\x00\x01"
    s = vm.StandardScaler(with_mean=False)
    s.fit(np.array([[1.0, 2.0], [3.0, 6.0]]))
    state = s.__getstate__()
    assert len(state) == 3 * (18 + 8 * 2) + 10
    assert state == (
        array_record([2.0, 4.0]) + array_record([1.0, 4.0]) + array_record([1.0, 2.0]) + u64(2) + b"\x00\x01"
    )
    restored = pickle.loads(pickle.dumps(s))
    assert restored.__getstate__() == state
    assert restored.mean.tolist() == [2.0, 4.0] and restored.n_samples_seen == 2
    assert restored.transform(np.array([[1.0, 2.0]])).tolist() == [[1.0, 1.0]]


# ---- MinMaxScaler ------------------------------------------------------------


@pytest.mark.parametrize(
    "feature_range, scale, offset, expected",
    [
        ((0.0, 1.0), 0.1, 0.0, [0.0, 0.5, 1.0]),
        ((-1.0, 1.0), 0.2, -1.0, [-1.0, 0.0, 1.0]),
        ((-1, 1), 0.2, -1.0, [-1.0, 0.0, 1.0]),
    ],
)
def test_min_max_scaler_maps_onto_the_range(feature_range, scale, offset, expected):
    s = vm.MinMaxScaler(feature_range)
    out = s.fit_transform(col(0, 5, 10))
    assert s.data_min.tolist() == [0.0] and s.data_max.tolist() == [10.0]
    assert s.scale.tolist() == [scale] and s.min.tolist() == [offset]
    assert out.ravel().tolist() == expected
    assert s.inverse_transform(out).ravel().tolist() == [0.0, 5.0, 10.0]


def test_min_max_scaler_constant_and_overflowing_columns():
    s = vm.MinMaxScaler()
    s.fit(np.array([[3.0, -1.7e308], [3.0, 1.7e308]]))
    assert s.scale.tolist() == [1.0, 0.0]
    assert s.min.tolist() == [-3.0, 0.0]
    assert s.transform(np.array([[3.0, 5.0]])).tolist() == [[0.0, 0.0]]
    assert s.inverse_transform(np.array([[0.0, 0.7]])).tolist() == [[3.0, -1.7e308]]


@pytest.mark.parametrize("bad", [(1.0, 1.0), (0.5, 0.5), (1.0, 0.0), (np.inf, 0.0)])
def test_min_max_scaler_refuses_an_empty_or_reversed_range(bad):
    with pytest.raises(ValueError, match="^feature_range min must be less than max$"):
        vm.MinMaxScaler(feature_range=bad)
    s = vm.MinMaxScaler((-1.0, 1.0))
    s.fit(col(0, 5, 10))
    before = s.__getstate__()
    with pytest.raises(ValueError, match="^feature_range min must be less than max$"):
        s.feature_range = bad
    assert s.__getstate__() == before


def test_min_max_scaler_range_argument_types():
    assert vm.MinMaxScaler().feature_range == (0.0, 1.0)
    assert vm.MinMaxScaler((float("nan"), 1.0)).feature_range[1] == 1.0  # NaN does not compare
    assert vm.MinMaxScaler((-2, 2)).feature_range == (-2.0, 2.0)
    with pytest.raises(TypeError, match="feature_range"):
        vm.MinMaxScaler([0.0, 1.0])
    with pytest.raises(TypeError, match="feature_range"):
        vm.MinMaxScaler((0.0, "1"))
    with pytest.raises(ValueError, match="2.*3"):
        vm.MinMaxScaler((0.0, 1.0, 2.0))


def test_min_max_scaler_range_setter_applies_at_the_next_fit():
    s = vm.MinMaxScaler()
    X = col(0, 5, 10)
    s.fit(X)
    s.feature_range = (-1.0, 0.0)
    assert s.feature_range == (-1.0, 0.0)
    assert s.transform(X).ravel().tolist() == [0.0, 0.5, 1.0]
    s.fit(X)
    assert s.transform(X).ravel().tolist() == [-1.0, -0.5, 0.0]
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del s.feature_range
    with pytest.raises(TypeError):
        s.feature_range = [0.0, 1.0]
    assert s.feature_range == (-1.0, 0.0)


def test_min_max_scaler_unfitted_properties():
    s = vm.MinMaxScaler()
    assert (s.data_min, s.data_max, s.scale, s.min) == (None, None, None, None)


def test_min_max_scaler_state_bytes():
    assert vm.MinMaxScaler().__getstate__() == bytes(4) + f64s(0.0, 1.0)
    assert len(vm.MinMaxScaler().__getstate__()) == 20
    s = vm.MinMaxScaler((-1.0, 1.0))
    s.fit(np.array([[0.0, 1.0], [10.0, 3.0]]))
    state = s.__getstate__()
    assert len(state) == 4 * (18 + 8 * 2) + 16
    restored = vm.MinMaxScaler()
    restored.__setstate__(state)
    assert restored.feature_range == (-1.0, 1.0)
    assert restored.scale.tolist() == s.scale.tolist() and restored.min.tolist() == s.min.tolist()
    assert pickle.loads(pickle.dumps(s)).__getstate__() == state


def test_min_max_scaler_restored_reversed_range_is_kept():
    s = vm.MinMaxScaler()
    s.__setstate__(bytes(4) + f64s(5.0, -5.0))
    assert s.feature_range == (5.0, -5.0)


# ---- scaler state decoding (shared) --------------------------------------------

SCALERS = [
    (vm.StandardScaler, lambda: vm.StandardScaler(False, False)),
    (vm.MinMaxScaler, lambda: vm.MinMaxScaler((-3.0, 3.0))),
]


@pytest.mark.parametrize("cls, make", SCALERS)
@pytest.mark.parametrize(
    "state, message",
    [
        (b"", "^io error: unexpected end of file$"),
        (b"\x01", "^io error: unexpected end of file$"),
        (b"\x02", "^tag for enum is not valid, found 2$"),
        (b"\x01\x02", "^unknown array version: 2$"),
        (b"\x01\x01" + u64(2) + u64(1) + f64s(1.0), "^data and dimension must match in size$"),
    ],
)
def test_scalers_refuse_bad_state_and_stay_unchanged(cls, make, state, message):
    s = make()
    s.fit(np.array([[1.0], [2.0]]))
    before = s.__getstate__()
    with pytest.raises(ValueError, match=message):
        s.__setstate__(state)
    assert s.__getstate__() == before


def test_standard_scaler_refuses_a_bad_flag_byte():
    with pytest.raises(ValueError, match="^invalid u8 while decoding bool, expected 0 or 1, found 7$"):
        vm.StandardScaler().__setstate__(bytes(3) + u64(0) + b"\x01\x07")


def test_standard_scaler_restored_arrays_of_unequal_lengths_fail_cleanly():
    state = array_record([1.0, 2.0]) + array_record([1.0]) + array_record([1.0]) + u64(2) + b"\x01\x01"
    s = vm.StandardScaler()
    s.__setstate__(state)
    X = np.ones((2, 2))
    for method in (s.transform, s.inverse_transform):
        with pytest.raises(ValueError, match="inconsistent"):
            method(X)
    # Without dividing, the short scale is never needed.
    s.__setstate__(state[:-1] + b"\x00")
    assert s.transform(X).tolist() == [[0.0, -1.0], [0.0, -1.0]]


@pytest.mark.parametrize(
    "arrays, method",
    [
        ([[0.0, 0.0], [1.0, 1.0], [1.0, 1.0], [0.0]], "transform"),
        ([[0.0], [1.0, 1.0], [1.0, 1.0], [0.0, 0.0]], "inverse_transform"),
    ],
)
def test_min_max_scaler_restored_arrays_of_unequal_lengths_fail_cleanly(arrays, method):
    s = vm.MinMaxScaler()
    s.__setstate__(b"".join(array_record(a) for a in arrays) + f64s(0.0, 1.0))
    with pytest.raises(ValueError, match="inconsistent"):
        getattr(s, method)(np.ones((1, 2)))


def test_min_max_scaler_inverse_needs_data_min():
    s = vm.MinMaxScaler()
    s.__setstate__(b"\x00\x00" + array_record([1.0]) + array_record([0.0]) + f64s(0.0, 1.0))
    assert s.transform(np.ones((1, 1))).tolist() == [[1.0]]
    with pytest.raises(ValueError, match="^MinMaxScaler is not fitted yet$"):
        s.inverse_transform(np.ones((1, 1)))


def test_min_max_scaler_setter_takes_the_object_exclusively():
    s = vm.MinMaxScaler()
    s.fit(col(0.0, 1.0))

    class Sneaky:
        def __float__(self):
            s.transform(col(0.5))
            return 2.0

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        s.feature_range = (0.0, Sneaky())
    assert s.feature_range == (0.0, 1.0)


# ---- LabelEncoder ------------------------------------------------------------


@pytest.mark.parametrize("kind", ["int", "str", "float"])
def test_label_encoder_has_no_classes_before_fit(kind):
    assert getattr(vm.LabelEncoder(), f"get_classes_{kind}")() is None


def test_label_encoder_integers():
    e = vm.LabelEncoder()
    e.fit_int(np.array([3, 1, 3]))
    assert e.get_classes_int() == [1, 3]
    out = e.transform_int(np.array([3, 1]))
    assert out.dtype == np.int64 and out.tolist() == [1, 0]
    back = e.inverse_transform_int(np.array([1, 0]))
    assert back.dtype == np.int64 and back.tolist() == [3, 1]
    assert e.transform_int(np.array([3, 9, 1, 1])[::2]).tolist() == [1, 0]
    for index in (2, -1):
        with pytest.raises(ValueError, match=f"^y contains out-of-bounds index: {index}$"):
            e.inverse_transform_int(np.array([0, index, 7]))
    with pytest.raises(ValueError, match="^y contains previously unseen labels: 5$"):
        e.transform_int(np.array([1, 5, 6]))


def test_label_encoder_fitted_on_nothing():
    e = vm.LabelEncoder()
    e.fit_int(np.array([], dtype=np.int64))
    assert e.get_classes_int() == []
    assert e.transform_int(np.array([], dtype=np.int64)).shape == (0,)
    with pytest.raises(ValueError, match="^y contains previously unseen labels: 5$"):
        e.transform_int(np.array([5]))


def test_label_encoder_strings_sort_by_bytes_and_replace_other_kinds():
    e = vm.LabelEncoder()
    e.fit_int(np.array([1, 2]))
    e.fit_str(["b", "a", "B", "a", "ab", "é", "z"])
    assert e.get_classes_str() == ["B", "a", "ab", "b", "z", "é"]
    assert e.get_classes_int() is None
    assert e.transform_str(("é", "B")).tolist() == [5, 0]
    assert e.inverse_transform_str(np.array([2, 0])) == ["ab", "B"]
    with pytest.raises(ValueError, match="^y contains previously unseen labels: zebra$"):
        e.transform_str(["a", "zebra"])


@pytest.mark.parametrize("method", ["fit_str", "transform_str"])
@pytest.mark.parametrize("bad, match", [("abc", "str"), (["a", 1], "expected str, got int"), (None, "NoneType")])
def test_label_encoder_string_argument_types(method, bad, match):
    e = vm.LabelEncoder()
    e.fit_str(["a"])
    with pytest.raises(TypeError, match=match):
        getattr(e, method)(bad)
    assert e.get_classes_str() == ["a"]


def test_label_encoder_array_argument_types():
    e = vm.LabelEncoder()
    with pytest.raises(TypeError, match="'y'"):
        e.fit_int(np.array([1.0]))
    with pytest.raises(TypeError, match="'y'"):
        e.fit_float(np.array([[1.0]]))
    e.fit_float(np.array([1.0]))
    with pytest.raises(TypeError, match="'y'"):
        e.inverse_transform_float(np.array([0.0]))


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


NAN = from_bits(0x7FF8000000000000)
NEG_NAN = from_bits(0xFFF8000000000000)
OTHER_NAN = from_bits(0x7FF8000000000001)


def test_label_encoder_floats_compare_by_bits():
    e = vm.LabelEncoder()
    e.fit_float(np.array([2.0, 0.0, -0.0]))
    assert [bits(c) for c in e.get_classes_float()] == [bits(-0.0), bits(0.0), bits(2.0)]
    assert e.transform_float(np.array([0.0, -0.0, 2.0])).tolist() == [1, 0, 2]
    e.fit_float(np.array([-0.0]))
    with pytest.raises(ValueError, match="^y contains previously unseen labels: 0$"):
        e.transform_float(np.array([0.0]))


def test_label_encoder_floats_sort_by_total_order():
    e = vm.LabelEncoder()
    e.fit_float(np.array([np.inf, OTHER_NAN, NAN, 1.0, NEG_NAN, -np.inf, -1.0, NAN, 1.0]))
    classes = e.get_classes_float()
    assert [bits(c) for c in classes] == [
        bits(x) for x in (NEG_NAN, -np.inf, -1.0, 1.0, np.inf, NAN, OTHER_NAN)
    ]
    assert e.transform_float(np.array([NAN, OTHER_NAN, NEG_NAN])).tolist() == [5, 6, 0]
    back = e.inverse_transform_float(np.array([6, 0]))
    assert [bits(x) for x in back] == [bits(OTHER_NAN), bits(NEG_NAN)]


def test_label_encoder_nan_of_another_pattern_is_unseen():
    e = vm.LabelEncoder()
    e.fit_float(np.array([1.0, NAN, NAN]))
    assert len(e.get_classes_float()) == 2
    assert e.transform_float(np.array([NAN])).tolist() == [1]
    with pytest.raises(ValueError, match="^y contains previously unseen labels: NaN$"):
        e.transform_float(np.array([NEG_NAN]))


def total_order_classes(y):
    """The distinct bit patterns of y in totalOrder, as numpy finds them."""
    bits = y.view(np.int64)
    keys = np.unique(bits ^ ((bits >> 63) & np.int64(0x7FFFFFFFFFFFFFFF)))
    return keys ^ ((keys >> 63) & np.int64(0x7FFFFFFFFFFFFFFF))


# Few or many distinct labels (one table, every label sorted, or a table given up
# part way), in one block of the fit or in several merged, strided or not;
# extremes of both kinds among them.
@pytest.mark.parametrize(
    "rows, distinct, step",
    [(50_000, 7, 1), (50_000, 40_000, 1), (400_000, 70_000, 1), (2_500_000, 300, 2), (1_100_000, 300_000, 1)],
)
def test_label_encoder_many_labels_match_a_sort(rows, distinct, step):
    rng = np.random.default_rng(distinct)
    y = rng.integers(-distinct // 2, distinct - distinct // 2, rows)
    y[rng.integers(0, rows, 6)] = [np.iinfo(np.int64).min, np.iinfo(np.int64).max, -1, 0, 1, 2**53 + 1]
    e = vm.LabelEncoder()
    e.fit_int(y[::step])
    assert np.array_equal(np.array(e.get_classes_int()), np.unique(y[::step]))

    floats = y.astype(np.float64) * 0.25
    floats[rng.integers(0, rows, 8)] = [-0.0, 0.0, np.inf, -np.inf, NAN, NEG_NAN, OTHER_NAN, 5e-324]
    e.fit_float(floats[::step])
    assert e.get_classes_int() is None
    classes = np.array(e.get_classes_float())
    assert np.array_equal(classes.view(np.int64), total_order_classes(floats[::step]))
    assert np.array_equal(e.inverse_transform_float(e.transform_float(floats[:1000])).view(np.int64),
                          floats[:1000].view(np.int64))


# Enough labels, nearly all distinct, for the sort to run on the pool: fractions (keys
# differing in all 64 bits), integers over all 64 bits, and integers whose upper
# digits are all alike.
MANY_LABELS_SORTED = """
import hashlib, numpy as np, velmoran._core as vm
rng = np.random.default_rng(3)
n = 600_007
fractions = rng.random(n)[rng.integers(0, n, n)]
fractions[:7] = [-0.0, 0.0, np.nan, -np.nan, -np.inf, np.inf, -0.5]
wide = rng.integers(np.iinfo(np.int64).min, np.iinfo(np.int64).max, n, endpoint=True)[rng.integers(0, n, n)]
e = vm.LabelEncoder()
e.fit_float(fractions)
keys = fractions.view(np.int64)
found = [np.array(e.get_classes_float()).view(np.int64), np.unique(keys ^ ((keys >> 63) & np.int64(2**63 - 1)))]
found[1] ^= (found[1] >> 63) & np.int64(2**63 - 1)
for y in (wide, rng.integers(0, 2**21, n)):
    e.fit_int(y)
    found += [np.array(e.get_classes_int()), np.unique(y)]
print(hashlib.sha256(b"".join(f.tobytes() for f in found)).hexdigest(),
      [np.array_equal(ours, sorted_) for ours, sorted_ in zip(found[::2], found[1::2])])
"""


def test_label_encoder_many_labels_same_classes_on_any_pool():
    outputs = {output_with_pool(MANY_LABELS_SORTED, threads) for threads in (1, 3, 8)}
    assert len(outputs) == 1
    assert outputs.pop().split(" ", 1)[1].strip() == "[True, True, True]"


@pytest.mark.parametrize(
    "value, text",
    [
        (3.0, "3"),
        (0.1, "0.1"),
        (-0.0, "-0"),
        (-2.5, "-2.5"),
        (np.inf, "inf"),
        (-np.inf, "-inf"),
        (1e20, "100000000000000000000"),
        (1e-7, "0.0000001"),
    ],
)
def test_label_encoder_prints_unseen_floats_without_exponent(value, text):
    e = vm.LabelEncoder()
    e.fit_float(np.array([7.0]))
    with pytest.raises(ValueError) as info:
        e.transform_float(np.array([value]))
    assert str(info.value) == f"y contains previously unseen labels: {text}"


def test_label_encoder_state_bytes():
    e = vm.LabelEncoder()
    assert e.__getstate__() == b"\x00\x00\x00"
    e.fit_int(np.array([3, 1, 3]))
    state = e.__getstate__()
    assert state == b"\x01" + u64(2) + struct.pack("<qq", 1, 3) + b"\x00\x00"
    assert len(state) == 27
    e.fit_str(["é", "a"])
    assert e.__getstate__() == b"\x00\x01" + u64(2) + u64(1) + b"a" + u64(2) + "é".encode() + b"\x00"
    restored = pickle.loads(pickle.dumps(e))
    assert restored.get_classes_str() == ["a", "é"]
    restored.__setstate__(b"\x00\x00\x00")
    assert restored.get_classes_str() is None


def test_label_encoder_restored_record_may_hold_every_kind():
    e = vm.LabelEncoder()
    e.__setstate__(b"\x01" + u64(1) + struct.pack("<q", -4) + b"\x01" + u64(1) + u64(1) + b"x" + b"\x01" + u64(1) + f64s(0.5))
    assert e.transform_int(np.array([-4])).tolist() == [0]
    assert e.transform_str(["x"]).tolist() == [0]
    assert e.transform_float(np.array([0.5])).tolist() == [0]


@pytest.mark.parametrize(
    "state, message",
    [
        (b"\x01", "^io error: unexpected end of file$"),
        (b"\x03", "^tag for enum is not valid, found 3$"),
        (b"\x00\x01" + u64(1) + u64(1) + b"\xff", "utf"),
        (b"\x01" + u64(3) + struct.pack("<q", 1), "^io error: unexpected end of file$"),
    ],
)
def test_label_encoder_refuses_bad_state_and_stays_unchanged(state, message):
    e = vm.LabelEncoder()
    e.fit_int(np.array([7]))
    with pytest.raises(ValueError, match=message):
        e.__setstate__(state)
    assert e.get_classes_int() == [7]


@pytest.mark.parametrize("cls, fit, arg", [(vm.LabelEncoder, "fit_str", "y"), (vm.OneHotEncoder, "fit_str", "X_cols")])
def test_encoder_borrows(cls, fit, arg):
    e = cls()
    data = ["a"] if cls is vm.LabelEncoder else [["a"]]
    getattr(e, fit)(data)
    transform = "transform_str"
    reader = (lambda: e.get_classes_str()) if cls is vm.LabelEncoder else (lambda: e.categories)

    # A reader may run inside another reader, not inside a fit, and nothing
    # may run beside a fit.
    getattr(e, transform)(Hooked(data, reader))
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        getattr(e, fit)(**{arg: Hooked(data, reader)})
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        getattr(e, transform)(Hooked(data, lambda: getattr(e, fit)(data)))
    state = e.__getstate__()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        getattr(e, fit)(Hooked(data, lambda: e.__setstate__(state)))


# ---- OneHotEncoder -----------------------------------------------------------


@pytest.fixture
def int_encoder():
    e = vm.OneHotEncoder()
    e.fit_int(np.array([[1, 10], [2, 10], [1, 30]]))
    return e


@pytest.fixture
def str_encoder():
    e = vm.OneHotEncoder()
    e.fit_str([["a", "b", "a"], ["x", "y", "y"]])
    return e


def test_one_hot_encoder_handle_unknown_values():
    with pytest.raises(ValueError, match="^handle_unknown must be either 'error' or 'ignore'$"):
        vm.OneHotEncoder("Ignore")
    assert vm.OneHotEncoder(handle_unknown="ignore").__getstate__().endswith(b"ignore")
    with pytest.raises(TypeError, match="handle_unknown"):
        vm.OneHotEncoder(handle_unknown=None)


def test_one_hot_encoder_integers(int_encoder):
    cats = int_encoder.categories
    assert [c.dtype for c in cats] == [np.int64, np.int64]
    assert [c.tolist() for c in cats] == [[1, 2], [10, 30]]
    out = int_encoder.transform_int(np.array([[1, 10], [2, 10], [1, 30]]))
    assert out.dtype == np.float64
    assert out.tolist() == [[1, 0, 1, 0], [0, 1, 1, 0], [1, 0, 0, 1]]
    assert int_encoder.transform_int(np.array([[1, 2], [30, 10]]).T[::-1]).tolist() == [
        [0, 1, 1, 0],
        [1, 0, 0, 1],
    ]


def test_one_hot_encoder_unknown_integer(int_encoder):
    with pytest.raises(ValueError, match="^Found unknown category 3 in column 0$"):
        int_encoder.transform_int(np.array([[3, 10]]))
    with pytest.raises(ValueError, match="^Found unknown category -7 in column 1$"):
        int_encoder.transform_int(np.array([[1, 10], [2, -7]]))
    lenient = vm.OneHotEncoder("ignore")
    lenient.fit_int(np.array([[1, 10], [2, 10], [1, 30]]))
    assert lenient.transform_int(np.array([[3, 10]])).tolist() == [[0, 0, 1, 0]]


@pytest.mark.parametrize(
    "row, expected",
    [
        ([0, 0, 0, 0], [1, 10]),  # all-zero blocks take the first category
        ([0.2, 0.7, 0.5, 0.5], [2, 10]),  # ties keep the first
        ([np.nan, 5.0, 0, 1], [1, 30]),  # a leading NaN is kept
        ([0.1, np.nan, -1, -2], [1, 10]),  # a later NaN is never taken
        ([-3.0, -2.0, 0, 1], [2, 30]),
    ],
)
def test_one_hot_encoder_inverse_integers(int_encoder, row, expected):
    out = int_encoder.inverse_transform_int(np.array([row], dtype=float))
    assert out.dtype == np.int64 and out.tolist() == [expected]


def test_one_hot_encoder_strings(str_encoder):
    assert str_encoder.categories == [["a", "b"], ["x", "y"]]
    assert str_encoder.transform_str([("b", "a"), ["y", "x"]]).tolist() == [[0, 1, 0, 1], [1, 0, 1, 0]]
    assert str_encoder.inverse_transform_str(np.array([[0.0, 1, 1, 0]])) == [["b", "x"]]
    with pytest.raises(ValueError, match="^Found unknown category c in column 0$"):
        str_encoder.transform_str([["c"], ["x"]])


def test_one_hot_encoder_kinds_do_not_mix(int_encoder, str_encoder):
    with pytest.raises(ValueError, match="^Expected integer category, found string categories$"):
        str_encoder.transform_int(np.zeros((1, 2), dtype=np.int64))
    with pytest.raises(ValueError, match="^Expected integer categories$"):
        str_encoder.inverse_transform_int(np.array([[0.0, 1, 1, 0]]))
    with pytest.raises(ValueError, match="^Expected string category, found integer categories$"):
        int_encoder.transform_str([["a"], ["b"]])
    with pytest.raises(ValueError, match="^Expected string categories$"):
        int_encoder.inverse_transform_str(np.array([[0.0, 1, 1, 0]]))


def test_one_hot_encoder_string_columns_in_transform(str_encoder):
    with pytest.raises(ValueError, match="^Input is empty$"):
        str_encoder.transform_str([])
    empty = str_encoder.transform_str([[], []])
    assert empty.shape == (0, 4)
    with pytest.raises(TypeError, match="X_cols"):
        str_encoder.transform_str(["ab", "xy"])


# A 2-D array holds rows x columns; read as a list of columns, 4 rows of 2 became 2
# rows of 4 columns. An array built from the columns (np.array([colors, sizes])) is
# the other way round, and list(X.T), the only advice given, then fitted a column
# per row: the message gives both.
@pytest.mark.parametrize("dtype", [str, object])
def test_one_hot_encoder_refuses_a_2d_array_of_strings(str_encoder, dtype):
    rows = np.array([["a", "x"], ["b", "y"], ["b", "x"], ["a", "y"]], dtype=dtype)
    for method in ("fit_str", "transform_str"):
        for X in (rows, rows[None]):
            with pytest.raises(TypeError, match=rf"^argument 'X_cols': a list of columns is expected, got a "
                                                rf"{X.ndim}-D array: pass list\(X\.T\) for an array of rows x "
                                                rf"columns, list\(X\) for one row per column$"):
                getattr(str_encoder, method)(X)
    assert str_encoder.categories == [["a", "b"], ["x", "y"]]
    assert str_encoder.transform_str(list(rows.T)).tolist() == [[1, 0, 1, 0], [0, 1, 0, 1], [0, 1, 1, 0], [1, 0, 0, 1]]
    by_column = np.array([["a", "b", "b", "a"], ["x", "y", "x", "y"]], dtype=dtype)
    str_encoder.fit_str(list(by_column))
    assert str_encoder.categories == [["a", "b"], ["x", "y"]]


@pytest.mark.parametrize(
    "X_cols, message",
    [
        ([["a", "b"], ["x"]], "^Column 1 of X_cols has 1 values, fewer than the 2 of column 0$"),
        ([["a"], ["y", "never seen"]], "^Column 1 of X_cols has 2 values, more than the 1 of column 0$"),
        ([[], ["x"]], "^Column 1 of X_cols has 1 values, more than the 0 of column 0$"),
    ],
)
def test_one_hot_encoder_uneven_columns_are_an_error(str_encoder, X_cols, message):
    with pytest.raises(ValueError, match=message):
        str_encoder.transform_str(X_cols)


def test_one_hot_encoder_uneven_fit_columns():
    e = vm.OneHotEncoder("ignore")
    e.fit_str([["q", "p", "q"], [], ["z"]])
    assert e.categories == [["p", "q"], [], ["z"]]
    assert e.transform_str([["q"], ["anything"], ["z"]]).tolist() == [[0, 1, 1]]
    # A column without categories has nothing to pick when decoding.
    with pytest.raises(ValueError, match="^Column 1 was fitted on no values: it has no category to give$"):
        e.inverse_transform_str(np.zeros((1, 3)))
    assert e.inverse_transform_str(np.zeros((0, 3))) == []


def test_one_hot_encoder_unfitted():
    e = vm.OneHotEncoder()
    assert e.categories == []
    assert e.transform_int(np.zeros((3, 0), dtype=np.int64)).shape == (3, 0)


def test_one_hot_encoder_fit_replaces_categories(int_encoder):
    int_encoder.fit_int(np.zeros((0, 1), dtype=np.int64))
    assert [c.tolist() for c in int_encoder.categories] == [[]]
    with pytest.raises(ValueError, match="^Found unknown category 0 in column 0$"):
        int_encoder.transform_int(np.zeros((1, 1), dtype=np.int64))


def test_one_hot_encoder_many_rows_match_a_reference():
    rng = np.random.default_rng(3)
    X = rng.integers(-50, 50, size=(20000, 3))
    e = vm.OneHotEncoder()
    e.fit_int(X)
    out = e.transform_int(X)
    cats = [np.unique(X[:, j]) for j in range(3)]
    expected = np.concatenate([(X[:, [j]] == cats[j][None, :]).astype(float) for j in range(3)], axis=1)
    assert np.array_equal(out, expected)
    assert np.array_equal(e.inverse_transform_int(out), X)
    bad = X.copy()
    bad[[700, 15000], 2] = 99
    with pytest.raises(ValueError, match="^Found unknown category 99 in column 2$"):
        e.transform_int(bad)


def test_one_hot_encoder_state_bytes(int_encoder, str_encoder):
    assert vm.OneHotEncoder().__getstate__() == u64(0) + u64(5) + b"error"
    state = int_encoder.__getstate__()
    assert state == (
        u64(2)
        + struct.pack("<I", 0) + u64(2) + struct.pack("<qq", 1, 2)
        + struct.pack("<I", 0) + u64(2) + struct.pack("<qq", 10, 30)
        + u64(5) + b"error"
    )
    assert str_encoder.__getstate__()[:8 + 4 + 8 + 8 + 1] == u64(2) + struct.pack("<I", 1) + u64(2) + u64(1) + b"a"
    lenient = vm.OneHotEncoder("ignore")
    lenient.fit_str([["a", "b"], ["x"]])
    restored = pickle.loads(pickle.dumps(lenient))
    assert restored.categories == [["a", "b"], ["x"]]
    assert restored.transform_str([["zz"], ["x"]]).tolist() == [[0, 0, 1]]


def test_one_hot_encoder_restored_unknown_setting_acts_as_ignore():
    e = vm.OneHotEncoder()
    e.__setstate__(u64(1) + struct.pack("<I", 0) + u64(1) + struct.pack("<q", 4) + u64(5) + b"Error")
    assert e.transform_int(np.array([[5], [4]])).tolist() == [[0.0], [1.0]]


@pytest.mark.parametrize(
    "state, message",
    [
        (u64(1) + struct.pack("<I", 2), r"^invalid value: integer `2`, expected variant index 0 <= i < 2$"),
        (u64(1), "^io error: unexpected end of file$"),
        (u64(0) + u64(1) + b"\xff", "utf"),
    ],
)
def test_one_hot_encoder_refuses_bad_state_and_stays_unchanged(int_encoder, state, message):
    before = int_encoder.__getstate__()
    with pytest.raises(ValueError, match=message):
        int_encoder.__setstate__(state)
    assert int_encoder.__getstate__() == before


# ---- the classes themselves ----------------------------------------------------


def test_root_classes_are_registered_in_order():
    names = vm.__all__
    order = ["StandardScaler", "MinMaxScaler", "LabelEncoder", "OneHotEncoder"]
    assert [n for n in names if n in order] == order
    assert names.index("StandardScaler") > names.index("ping")
