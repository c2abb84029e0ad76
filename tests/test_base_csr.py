"""Compressed-sparse-row arguments: the five-argument contract, the refusals of
broken matrices and the row-offset rule, through LinearSVC's sparse methods."""
import numpy as np
import pytest

import velmoran._core as core

U64 = np.uint64


def csr(data, indices, indptr):
    return np.array(data, dtype=float), np.array(indices, dtype=U64), np.array(indptr, dtype=U64)


@pytest.fixture
def model():
    """A fitted model of four features."""
    m = core.LinearSVC(max_iter=1)
    m.fit(np.eye(4), np.array([0.0, 1.0, 0.0, 1.0]))
    return m


def test_offsets_count_from_the_first_offset():
    dense = np.array([[1.0, 0.0, 2.0, 0.0], [0.0, 3.0, 0.0, 4.0]])
    data, indices, indptr = csr([1, 2, 3, 4], [0, 2, 1, 3], [5, 7, 9])
    y = np.array([0.0, 1.0])
    sparse_model, dense_model = core.LinearSVC(), core.LinearSVC()
    sparse_model.fit_sparse(data, indices, indptr, 2, 4, y)
    dense_model.fit(dense, y)
    np.testing.assert_array_equal(sparse_model.coef_, dense_model.coef_)
    np.testing.assert_array_equal(sparse_model.predict_sparse(data, indices, indptr, 2, 4), dense_model.predict(dense))


def test_empty_rows_and_zero_rows_are_valid():
    m = core.LinearSVC(max_iter=5)
    data, indices, indptr = csr([1.0, -1.0], [0, 1], [0, 1, 1, 2])
    m.fit_sparse(data, indices, indptr, 3, 2, np.array([1.0, 0.0, 0.0]))
    dense = core.LinearSVC(max_iter=5)
    dense.fit(np.array([[1.0, 0.0], [0.0, 0.0], [0.0, -1.0]]), np.array([1.0, 0.0, 0.0]))
    np.testing.assert_array_equal(m.coef_, dense.coef_)
    empty = m.predict_sparse(*csr([], [], [0]), 0, 2)
    assert empty.shape == (0,)
    # The rows are built whatever their values; the model refuses NaN and
    # infinities as its dense predict does.
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        m.predict_sparse(*csr([np.nan, np.inf], [0, 1], [0, 1, 2]), 2, 2)


# The refusals of rows out of order name scipy's remedies.
UNSORTED = ("column indices of row {} are not sorted: sort each row's indices first "
            "(scipy.sparse: X.sort_indices(), or X.sum_duplicates() where a column repeats)")
REPEATED = "column {} occurs twice in row {}: add up the repeated entries first (scipy.sparse: X.sum_duplicates(), which also sorts them)"


@pytest.mark.parametrize(
    "data, indices, indptr, rows, cols, message",
    [
        ([1, 2], [0, 1], [0, 1, 2], 4, 2, "indptr length 3 != rows + 1 (5)"),
        ([], [], [], 2**64 - 1, 2, "indptr length 0 != rows + 1 (18446744073709551616)"),
        ([1, 2], [0, 1], [0, 2, 1], 2, 2, "indptr decreases at row 1"),
        ([1, 2, 3], [0, 1], [0, 1, 2], 2, 2, "data has 3 entries, indices has 2"),
        ([1, 2], [0, 1], [0, 1, 3], 2, 2, "indptr[rows] - indptr[0] (3) != number of entries (2)"),
        ([1, 2], [0, 1], [2**63, 2**63 + 1, 2**63 + 2], 2, 2,
         "indptr[rows] (9223372036854775810) is above 9223372036854775807"),
        ([1, 2], [2, 2], [0, 2], 1, 4, REPEATED.format(2, 0)),
        ([1, 2, 3], [0, 3, 1], [0, 1, 3], 2, 4, UNSORTED.format(1)),
        ([1, 2, 3], [3, 1, 1], [0, 3], 1, 4, UNSORTED.format(0)),
        ([1, 2], [0, 4], [0, 1, 2], 2, 4, "column index 4 of row 1 is not below cols (4)"),
        # Indices from 2^63 up, which a signed comparison would take as negative.
        ([1, 2], [2**64 - 1, 3], [0, 2], 1, 4, "column index 18446744073709551615 of row 0 is not below cols (4)"),
        ([1, 2, 3], [1, 2**63, 3], [0, 3], 1, 4, "column index 9223372036854775808 of row 0 is not below cols (4)"),
        ([1, 2], [2**63, 2**63 + 1], [0, 2], 1, 2**63 + 1,
         "column index 9223372036854775809 of row 0 is not below cols (9223372036854775809)"),
        ([1, 2], [2**63 + 1, 2**63], [0, 2], 1, 2**64 - 1, UNSORTED.format(0)),
        ([1, 2], [2**63, 2**63], [0, 2], 1, 2**64 - 1, REPEATED.format(2**63, 0)),
    ],
)
def test_broken_matrices_are_refused_before_the_model_changes(model, data, indices, indptr, rows, cols, message):
    before = model.coef_
    y = np.zeros(2)
    for call in (lambda: model.predict_sparse(*csr(data, indices, indptr), rows, cols),
                 lambda: model.fit_sparse(*csr(data, indices, indptr), rows, cols, y)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message
    np.testing.assert_array_equal(model.coef_, before)


def test_the_remedies_the_refusals_name_make_a_scipy_matrix_acceptable(model):
    sparse = pytest.importorskip("scipy.sparse")
    # Row 0 out of order, row 1 holding column 1 twice.
    X = sparse.csr_matrix((np.array([1.0, 2.0, 3.0, 4.0]), np.array([2, 0, 1, 1]), np.array([0, 2, 4])), shape=(2, 4))

    def predict():
        return model.predict_sparse(X.data, X.indices.astype(U64), X.indptr.astype(U64), *X.shape)

    for remedy, message in ((X.sort_indices, UNSORTED.format(0)), (X.sum_duplicates, REPEATED.format(1, 1))):
        with pytest.raises(ValueError) as info:
            predict()
        assert str(info.value) == message
        remedy()
    np.testing.assert_array_equal(predict(), model.predict(X.toarray()))


def test_column_indices_from_two_to_the_63_are_valid_below_cols(model):
    # The matrix is accepted; only the model's width refuses it.
    data, indices, indptr = csr([1, 2, 3], [5, 2**63 + 1, 2**64 - 2], [0, 3])
    with pytest.raises(ValueError, match="^Feature mismatch: expected 4, got 18446744073709551615$"):
        model.predict_sparse(data, indices, indptr, 1, 2**64 - 1)


def test_argument_types_and_contiguity(model):
    data, indices, indptr = csr([1, 2, 3, 4], [0, 2, 1, 3], [0, 2, 4])
    with pytest.raises(TypeError, match="indices"):
        model.predict_sparse(data, indices.astype(np.int64), indptr, 2, 4)
    with pytest.raises(TypeError, match="data"):
        model.predict_sparse(data.reshape(2, 2), indices, indptr, 2, 4)
    with pytest.raises(TypeError):
        model.predict_sparse(data, indices, indptr, 2.0, 4)
    with pytest.raises(ValueError, match="^rows must be at least 0, got -1$"):
        model.predict_sparse(data, indices, indptr, -1, 4)
    with pytest.raises(OverflowError):
        model.predict_sparse(data, indices, indptr, 2**64, 4)
    wide = np.repeat(data, 2)
    wide_indices = np.repeat(indices, 2)
    wide_indptr = np.repeat(indptr, 2)
    for args in ((wide[::2], indices, indptr), (data, wide_indices[::2], indptr), (data, indices, wide_indptr[::2])):
        with pytest.raises(ValueError, match="^Array must be contiguous$"):
            model.predict_sparse(*args, 2, 4)
    # A type error in a later argument comes first: conversions precede the contiguity checks.
    with pytest.raises(TypeError):
        model.predict_sparse(wide[::2], indices, indptr, -1.5, 4)
    # y takes any strides; keywords name the arguments.
    model.fit_sparse(data=data, indices=indices, indptr=indptr, rows=2, cols=4, y=np.array([0.0, 0, 1, 1])[::2])
    assert model.classes_ == [0.0, 1.0]
