"""Word2Vec: its vocabulary, the table of vectors it draws and its refusals."""
import numpy as np
import pytest

from velmoran._core import Word2Vec


def test_word2vec_unfitted_has_no_embeddings():
    assert Word2Vec().embeddings is None


def test_word2vec_table_shape_and_range():
    w = Word2Vec(vector_size=7, min_count=2)
    w.fit([["a", "b", "a"], ["c", "A", "b"], []])
    table = w.embeddings
    assert set(table) == {"a", "b"}  # case matters; c and A occur once
    for vec in table.values():
        assert vec.dtype == np.float64 and vec.shape == (7,)
        assert np.all(vec >= -1.0) and np.all(vec < 1.0)


def test_word2vec_values_spread_over_the_interval():
    w = Word2Vec(vector_size=20000, min_count=1)
    w.fit([["x"]])
    vec = w.embeddings["x"]
    assert vec.min() < -0.99 and vec.max() > 0.99
    assert abs(vec.mean()) < 0.05


@pytest.mark.parametrize("min_count", [0, 1])
def test_word2vec_min_count_zero_and_one_keep_every_word(min_count):
    w = Word2Vec(min_count=min_count)
    w.fit([["a", "b"], ["Bb"]])
    assert set(w.embeddings) == {"a", "b", "Bb"}


def test_word2vec_zero_vector_size_is_refused_at_fit():
    # The constructor keeps any size; fit refuses empty vectors before it builds a vocabulary.
    w = Word2Vec(vector_size=0, min_count=1)
    with pytest.raises(ValueError, match="^vector_size must be at least 1, got 0$"):
        w.fit([["a", "b"]])
    assert w.embeddings is None


def test_word2vec_refit_draws_new_vectors_for_the_same_words():
    w = Word2Vec(vector_size=8, min_count=1)
    w.fit([["a", "b"]])
    first = w.embeddings
    w.fit([["a", "b"]])
    second = w.embeddings
    assert set(first) == set(second)
    assert not np.array_equal(first["a"], second["a"])


def test_word2vec_refit_replaces_the_table():
    w = Word2Vec(vector_size=2, min_count=1)
    w.fit([["a"]])
    w.fit([["b"]])
    assert set(w.embeddings) == {"b"}


def test_word2vec_embeddings_are_copies():
    w = Word2Vec(vector_size=3, min_count=1)
    w.fit([["a"]])
    table = w.embeddings
    before = table["a"].copy()
    table["a"][:] = 42.0
    table["z"] = None
    assert set(w.embeddings) == {"a"}
    np.testing.assert_array_equal(w.embeddings["a"], before)


@pytest.mark.parametrize("sentences", [[], [[]], [["a", "b"]]])
def test_word2vec_empty_vocabulary_keeps_the_earlier_table(sentences):
    w = Word2Vec(vector_size=3, min_count=2)
    w.fit([["kept", "kept"]])
    before = w.embeddings["kept"]
    with pytest.raises(ValueError, match="^Empty vocabulary$"):
        w.fit(sentences)
    np.testing.assert_array_equal(w.embeddings["kept"], before)


def test_word2vec_empty_vocabulary_before_any_fit():
    w = Word2Vec()
    with pytest.raises(ValueError, match="^Empty vocabulary$"):
        w.fit([["a"]])
    assert w.embeddings is None


@pytest.mark.parametrize(
    "sentences, message",
    [
        ("a b", "a str cannot be read"),
        (["a b"], "a str cannot be read"),
        ([["a", 1]], "expected str, got int"),
        ([5], "expected a sequence, got int"),
    ],
)
def test_word2vec_sentences_must_be_sequences_of_str(sentences, message):
    with pytest.raises(TypeError, match=f"argument 'sentences': {message}"):
        Word2Vec(min_count=1).fit(sentences)


@pytest.mark.parametrize(
    "kwargs, error", [({"vector_size": -1}, ValueError), ({"min_count": 1.5}, TypeError), ({"window": "5"}, TypeError)]
)
def test_word2vec_constructor_arguments(kwargs, error):
    with pytest.raises(error):
        Word2Vec(**kwargs)


@pytest.mark.huge_allocation
@pytest.mark.parametrize("vector_size", [2**62, 2**64 - 1])
def test_word2vec_impossible_vector_size_is_a_memory_error(vector_size):
    w = Word2Vec(vector_size=vector_size, min_count=1)
    with pytest.raises(MemoryError):
        w.fit([["a"]])
    assert w.embeddings is None
