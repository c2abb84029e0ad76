"""DictionaryLearning."""
import re

import numpy as np
import pytest

import velmoran._core as vm


@pytest.fixture
def sparse_samples():
    """Each sample a mix of two of eight random atoms."""
    rng = np.random.default_rng(1)
    atoms = rng.normal(size=(8, 12))
    codes = np.zeros((150, 8))
    for row in codes:
        row[rng.choice(8, 2, replace=False)] = rng.normal(size=2) * 3
    return codes @ atoms


def test_dictionary_atoms_are_unit_length_and_fits_repeat(sparse_samples):
    a = vm.DictionaryLearning(n_components=8, max_iter=15)
    b = vm.DictionaryLearning(n_components=8, max_iter=15, random_state=42)
    a.fit(sparse_samples)
    b.fit(sparse_samples)
    np.testing.assert_array_equal(a.components_, b.components_)
    np.testing.assert_allclose(np.linalg.norm(a.components_, axis=1), 1.0, rtol=1e-12)
    other = vm.DictionaryLearning(n_components=8, max_iter=15, random_state=7)
    other.fit(sparse_samples)
    assert not np.array_equal(other.components_, a.components_)


def test_dictionary_codes_reconstruct_the_samples(sparse_samples):
    d = vm.DictionaryLearning(n_components=8, max_iter=30, random_state=3)
    d.fit(sparse_samples)
    codes = d.transform(sparse_samples)
    assert codes.shape == (150, 8)
    error = np.mean(np.sum((codes @ d.components_ - sparse_samples) ** 2, axis=1))
    assert error < 1e-6 * np.mean(np.sum(sparse_samples**2, axis=1))


@pytest.mark.parametrize(
    "settings, message",
    [
        # No iterations kept the drawn rows, scaled, as the dictionary.
        ({"max_iter": 0}, "max_iter must be at least 1, got 0"),
        ({"n_components": 0}, "n_components must be at least 1, got 0"),
        ({"alpha": -1.0}, "alpha must be a finite number of 0 or more, got -1"),
        ({"tol": float("nan")}, "tol must be a finite number of 0 or more, got NaN"),
    ],
)
def test_settings_without_a_meaning_are_refused(settings, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        vm.DictionaryLearning(**settings)


def test_dictionary_codes_a_zero_sample_as_zero(sparse_samples):
    d = vm.DictionaryLearning(n_components=4, max_iter=3, random_state=0)
    d.fit(sparse_samples)
    codes = d.transform(np.vstack([np.zeros(12), sparse_samples[:1]]))
    assert not codes[0].any() and codes[1].any()


def test_dictionary_default_atom_count_and_coding_budgets():
    X = np.random.default_rng(2).normal(size=(5, 3))
    d = vm.DictionaryLearning(max_iter=2)
    d.fit(X)
    assert d.components_.shape == (3, 3)
    # More atoms than features: fitting codes with at most 3, transform with up to 6.
    wide = vm.DictionaryLearning(n_components=6, max_iter=2)
    wide.fit(X)
    assert wide.components_.shape == (6, 3)
    assert wide.transform(X).shape == (5, 6)


def test_dictionary_reads_strided_samples(sparse_samples):
    view = np.asfortranarray(sparse_samples)[::2]
    a, b = vm.DictionaryLearning(4, max_iter=4), vm.DictionaryLearning(4, max_iter=4)
    a.fit(view)
    b.fit(np.ascontiguousarray(view))
    np.testing.assert_array_equal(a.components_, b.components_)
    np.testing.assert_array_equal(a.transform(view), b.transform(np.ascontiguousarray(view)))


def test_dictionary_errors_keep_the_atoms(sparse_samples):
    d = vm.DictionaryLearning(4, max_iter=2)
    assert d.components_ is None
    d.fit(sparse_samples)
    before = d.components_
    for X, message in [
        (np.empty((0, 3)), "Input is empty"),
        (np.array([[0.0, np.inf]]), "Input contains NaN or infinity values"),
        (np.empty((0, 0)), "Input is empty"),
    ]:
        with pytest.raises(ValueError, match=f"^{message}$"):
            d.fit(X)
    np.testing.assert_array_equal(d.components_, before)


def test_dictionary_parameters_convert():
    vm.DictionaryLearning(None, 0.5, 10, 1e-3, "cd", "lasso_lars", 0.1, -1, 7)
    with pytest.raises(OverflowError):
        vm.DictionaryLearning(n_jobs=2**31)
    with pytest.raises(TypeError, match="fit_algorithm"):
        vm.DictionaryLearning(fit_algorithm=3)
