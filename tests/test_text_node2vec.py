import numpy as np
import pytest

from velmoran._core import Node2Vec

SQUARE = {0: [1, 3], 1: [0, 2], 2: [1, 3], 3: [2, 0]}


def small(**kwargs):
    params = dict(walk_length=6, num_walks=3, embedding_dim=8)
    params.update(kwargs)
    return Node2Vec(**params)


def test_signatures():
    assert Node2Vec.fit.__text_signature__ == "($self, adjacency_list_dict)"


def test_unfitted_has_no_embeddings():
    assert Node2Vec().embeddings is None


def test_embeddings_have_one_row_per_id_up_to_the_largest_key():
    n = small()
    n.fit(SQUARE)
    emb = n.embeddings
    assert emb.dtype == np.float64 and emb.shape == (4, 8)
    assert np.all(np.isfinite(emb))
    n.fit({0: [], 7: [0]})  # ids 1 to 6 are rows too
    assert n.embeddings.shape == (8, 8)


def test_defaults_and_unused_p_q():
    n = Node2Vec(p=0.25, q=4.0)
    n.fit(SQUARE)
    assert n.embeddings.shape == (4, 128)


def test_walks_of_one_node_leave_the_initial_table():
    # A walk of one node has no pair to train on.
    n = small(walk_length=1)
    n.fit({0: [1], 1: [0], 5: []})
    emb = n.embeddings
    assert emb.shape == (6, 8)
    assert np.all(np.isfinite(emb)) and np.any(emb != 0.0)


def test_ids_that_are_not_keys_keep_their_initial_rows():
    # Ids that are not keys only ever serve as negative samples, which change the
    # output matrix alone, so their rows keep the spread of the initial values.
    n = small(walk_length=40, num_walks=20, embedding_dim=4)
    n.fit({0: [7, 7, 0], 7: [0]})
    emb = n.embeddings
    assert emb.shape == (8, 4)
    assert np.all(np.abs(emb[1:7]) <= 0.5 / 4)


def test_neighbour_that_is_not_a_key_ends_the_walk():
    n = small()
    n.fit({0: [2], 5: [3, 4]})  # 2, 3 and 4 are below the largest key
    assert n.embeddings.shape == (6, 8)


# The constructor keeps any count; fit refuses one that trains nothing (no
# walks, no dimension) before it draws a table.
@pytest.mark.parametrize(
    "params, message",
    [
        (dict(walk_length=0), "walk_length must be at least 1, got 0"),
        (dict(num_walks=0), "num_walks must be at least 1, got 0"),
        (dict(embedding_dim=0), "embedding_dim must be at least 1, got 0"),
    ],
)
def test_settings_without_meaning_are_refused_at_fit(params, message):
    n = small(**params)
    with pytest.raises(ValueError, match=f"^{message}$"):
        n.fit(SQUARE)
    assert n.embeddings is None


def test_embeddings_are_copies():
    n = small()
    n.fit(SQUARE)
    emb = n.embeddings
    before = emb.copy()
    emb[:] = 0.0
    np.testing.assert_array_equal(n.embeddings, before)


def test_refit_replaces_the_table():
    n = small()
    n.fit(SQUARE)
    first = n.embeddings
    n.fit(SQUARE)
    assert n.embeddings.shape == first.shape
    assert not np.array_equal(n.embeddings, first)
    n.fit({2: [1]})
    assert n.embeddings.shape == (3, 8)


def test_empty_graph():
    n = small()
    with pytest.raises(ValueError, match="^Empty graph$"):
        n.fit({})
    assert n.embeddings is None


@pytest.mark.parametrize(
    "graph, message",
    [
        ({0: [1], 1: [9]}, "^Neighbour id 9 of node 1 is greater than the largest node id 1$"),
        ({0: [2**64 - 1]}, "^Neighbour id 18446744073709551615 of node 0 is greater than the largest node id 0$"),
        ({2**64 - 1: []}, "^Node id 18446744073709551615 is too large for an embedding table$"),
        ({2**63: [0], 0: []}, "^Node id 9223372036854775808 is too large for an embedding table$"),
    ],
)
def test_ids_beyond_the_table_fail_before_any_walk_and_keep_the_earlier_table(graph, message):
    # walk_length 2 from every key: a neighbour out of range would be stepped onto.
    n = small(walk_length=2)
    n.fit(SQUARE)
    before = n.embeddings
    with pytest.raises(ValueError, match=message):
        n.fit(graph)
    np.testing.assert_array_equal(n.embeddings, before)


@pytest.mark.huge_allocation
@pytest.mark.parametrize("graph, dim", [({2**40: []}, 128), ({2**61: []}, 8), ({2**62: []}, 128)])
def test_table_too_large_is_a_memory_error(graph, dim):
    n = small(embedding_dim=dim)
    with pytest.raises(MemoryError):
        n.fit(graph)
    assert n.embeddings is None


@pytest.mark.parametrize(
    "graph, error, text",
    [
        ([(0, [1])], TypeError, "expected dict, got list"),
        ({"a": [1]}, TypeError, "expected an integer, got str"),
        ({0: [1.0]}, TypeError, "expected an integer, got float"),
        ({0: "1"}, TypeError, "a str cannot be read as a sequence"),
        ({0: 1}, TypeError, "expected a sequence, got int"),
        ({-1: [0]}, ValueError, None),
        ({0: [-2]}, ValueError, None),
    ],
)
def test_graph_conversion_errors(graph, error, text):
    n = small()
    with pytest.raises(error, match=text):
        n.fit(graph)
    assert n.embeddings is None


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"walk_length": -1}, ValueError),
        ({"num_walks": 2**64}, OverflowError),
        ({"embedding_dim": 1.0}, TypeError),
        ({"p": "x"}, TypeError),
    ],
)
def test_constructor_arguments(kwargs, error):
    with pytest.raises(error):
        Node2Vec(**kwargs)
