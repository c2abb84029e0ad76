"""TSNE, UMAP, Isomap and LocallyLinearEmbedding: fit_transform(x) on the four
embeddings, their edge cases, and the layouts and values they refuse."""

import math
import re

import numpy as np
import pytest

import velmoran._core as core
from pool_runs import output_with_pool

CLASSES = [core.TSNE, core.UMAP, core.Isomap, core.LocallyLinearEmbedding]
NOT_FINITE = "^Input contains NaN or infinity values$"


def groups(n_per_group=15, d=4, seed=0):
    rng = np.random.default_rng(seed)
    X = np.vstack([rng.normal(size=(n_per_group, d)), rng.normal(size=(n_per_group, d)) + 25.0])
    return X, np.repeat([0, 1], n_per_group)


def blob(n=30, d=4, seed=1):
    return np.random.default_rng(seed).normal(size=(n, d))


def line(n=10):
    t = np.linspace(0.0, 3.0, n)
    return t, np.column_stack([t, 2 * t, -t])


def centred_unit(t):
    c = t - t.mean()
    return c / np.linalg.norm(c)


@pytest.mark.parametrize("cls", CLASSES)
def test_result_is_a_fresh_c_order_float64_array_of_n_by_n_components(cls):
    X = blob()
    model = cls(n_components=3)
    y = model.fit_transform(x=X)
    assert y.shape == (30, 3) and y.dtype == np.float64 and y.flags.c_contiguous and y.flags.owndata is False
    assert np.isfinite(y).all()
    assert model.fit_transform(X).shape == (30, 3)


@pytest.mark.parametrize("cls", CLASSES)
def test_layouts_and_types_refused(cls):
    X, _ = groups()
    with pytest.raises(ValueError, match="^X is not contiguous$"):
        cls().fit_transform(np.repeat(X, 2, axis=1)[:, ::2])
    for wrong in (X.astype(np.float32), X[:, 0], X[None]):
        with pytest.raises(TypeError):
            cls().fit_transform(wrong)
    with pytest.raises(TypeError):
        cls().fit_transform(X=X)


@pytest.mark.parametrize("cls", CLASSES)
def test_a_view_without_columns_holds_no_values_to_lay_out(cls):
    # NumPy flags a view of no values contiguous whatever its strides.
    X, _ = groups()
    assert cls().fit_transform(X[:, :0]).shape == (30, 2)


@pytest.mark.parametrize("order", ["C", "F"])
def test_isomap_lays_a_line_out_along_itself_in_either_memory_order(order):
    t, X = line()
    y = core.Isomap(n_neighbors=2, n_components=1).fit_transform(np.asarray(X, order=order))[:, 0]
    expected = centred_unit(t)
    assert np.allclose(y * np.sign(y[0] * expected[0]), expected, atol=1e-9)


def test_isomap_with_every_sample_linked_matches_the_eigenvectors_of_the_centred_squares():
    X = np.random.default_rng(3).normal(size=(25, 3)) * [6.0, 2.0, 0.5]
    n = len(X)
    D = np.sqrt(((X[:, None] - X[None]) ** 2).sum(-1))
    H = np.eye(n) - 1.0 / n
    values, vectors = np.linalg.eigh(-0.5 * H @ (D**2) @ H)
    top = vectors[:, np.argsort(-np.abs(values))[:2]]
    y = core.Isomap(n_neighbors=n - 1).fit_transform(X)
    assert np.allclose(np.abs(np.sum(y * top, axis=0)), 1.0, atol=1e-6)


# TSNE and UMAP start within 0.01 of the origin: their groups must end up far
# apart (Isomap's coordinates are unit eigenvectors), at any scale of the data.
# TSNE's fixed learning rate overshoots on a few dozen samples, hence the larger
# groups for it and UMAP.
@pytest.mark.parametrize(
    "model, n_per_group, scale, gap",
    [
        (core.Isomap(n_neighbors=16), 15, 1.0, 0.1),
        (core.TSNE(), 40, 1.0, 1.0),
        (core.TSNE(), 40, 100.0, 1.0),
        (core.TSNE(), 40, 0.01, 1.0),
        (core.UMAP(), 40, 1.0, 1.0),
        (core.UMAP(), 40, 100.0, 1.0),
    ],
    ids=["Isomap", "TSNE", "TSNE-wide", "TSNE-narrow", "UMAP", "UMAP-wide"],
)
def test_well_separated_groups_end_far_apart(model, n_per_group, scale, gap):
    X, label = groups(n_per_group)
    y = model.fit_transform(X * scale)
    centres = np.array([y[label == g].mean(axis=0) for g in (0, 1)])
    nearest_centre = np.argmin(((y[:, None] - centres[None]) ** 2).sum(-1), axis=1)
    assert (nearest_centre == label).all()
    assert np.linalg.norm(centres[0] - centres[1]) > gap


def test_tsne_spreads_a_few_hundred_samples_far_beyond_its_start():
    # A gradient scaled down by the sum of the kernels (about n^2 at the start)
    # leaves them within 0.01 of where they began.
    y = core.TSNE().fit_transform(groups(150)[0])
    assert (y.std(axis=0) > 1.0).all()


def test_repeated_calls_draw_afresh():
    X, _ = groups()
    assert not np.array_equal(core.TSNE().fit_transform(X), core.TSNE().fit_transform(X))


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("n_components", [1, 2, 2**40])
def test_no_samples_give_an_empty_embedding(cls, n_components):
    assert cls(n_components=n_components).fit_transform(np.empty((0, 3))).shape == (0, n_components)


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("n_components", [0, -1])
def test_no_components_are_refused(cls, n_components):
    with pytest.raises(ValueError, match=f"^n_components must be at least 1, got {n_components}$"):
        cls(n_components=n_components)


# TSNE and UMAP return their random start row; Isomap's lone sample is connected
# and its centred matrix is zero.
@pytest.mark.parametrize(
    "model, columns, high",
    [(core.TSNE(n_components=3), 3, 1e-4), (core.UMAP(n_components=3), 3, 1e-2), (core.Isomap(n_components=1), 1, 0.0)],
    ids=["TSNE", "UMAP", "Isomap"],
)
def test_one_sample(model, columns, high):
    y = model.fit_transform(np.array([[1.0, -2.0]]))
    assert y.shape == (1, columns)
    assert ((y >= 0.0) & (y <= high)).all()
    if high > 0:
        assert (y < high).all()


@pytest.mark.parametrize("cls", [core.UMAP, core.Isomap, core.LocallyLinearEmbedding])
@pytest.mark.parametrize("n_neighbors", [0, -2])
def test_no_neighbours_are_refused(cls, n_neighbors):
    with pytest.raises(ValueError, match=f"^n_neighbors must be at least 1, got {n_neighbors}$"):
        cls(n_neighbors=n_neighbors)


@pytest.mark.parametrize(
    "model, x, message",
    [
        (core.Isomap(n_components=3), np.eye(2), r"^cannot reshape array of size 4 into shape \(2, 3\)$"),
        (core.Isomap(), np.array([[1.0, 2.0]]), r"^cannot reshape array of size 1 into shape \(1, 2\)$"),
        (core.LocallyLinearEmbedding(n_components=3), np.eye(2), "^n_components=3 must be less than n_samples=2$"),
        (core.LocallyLinearEmbedding(n_components=2), np.eye(2), "^n_components=2 must be less than n_samples=2$"),
        (core.LocallyLinearEmbedding(), np.array([[1.0, 2.0]]), "^LocallyLinearEmbedding needs at least 2 samples$"),
        (core.Isomap(n_neighbors=3), groups()[0], "^Neighbour graph is not connected: it falls into 2 groups, "
         "the smallest of 15 samples, which only n_neighbors of 15 or more can link to the others$"),
    ],
    ids=["isomap-too-many-components", "isomap-one-sample", "lle-too-many-components",
         "lle-as-many-components-as-samples", "lle-one-sample",
         "isomap-apart-groups"],
)
def test_refused_problems(model, x, message):
    with pytest.raises(ValueError, match=message):
        model.fit_transform(x)


# Groups of 20, 8 and 12 rows along a line: the group of 8 in the middle stays
# apart until each of its rows reaches past its own 7 others, then joins both.
@pytest.mark.parametrize("n_neighbors", [3, 7, 8])
def test_isomap_names_the_groups_a_graph_falls_into(n_neighbors):
    rng = np.random.default_rng(0)
    X = np.vstack([rng.normal(size=(size, 3)) + 25.0 * i for i, size in enumerate((20, 8, 12))])
    model = core.Isomap(n_neighbors=n_neighbors)
    if n_neighbors >= 8:
        assert np.isfinite(model.fit_transform(X)).all()
        return
    message = ("Neighbour graph is not connected: it falls into 3 groups, the smallest of 8 samples, "
               "which only n_neighbors of 8 or more can link to the others")
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.fit_transform(X)


def test_a_sample_nobody_lists_is_still_reached_through_its_own_links():
    # The outlier lists the line's end, but no point of the line lists the outlier.
    t, X = line(8)
    X = np.vstack([X, X[-1] + [40.0, 0.0, 0.0]])
    y = core.Isomap(n_neighbors=2, n_components=1).fit_transform(X)
    assert np.isfinite(y).all() and np.argmax(np.abs(y[:, 0])) == 8


@pytest.mark.parametrize("cls", [core.UMAP, core.Isomap, core.LocallyLinearEmbedding])
@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_non_finite_input_is_refused_by_the_neighbour_methods(cls, bad):
    X, _ = groups()
    X[4, 1] = bad
    with pytest.raises(ValueError, match=NOT_FINITE):
        cls().fit_transform(X)


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_tsne_refuses_non_finite_input(bad):
    # It used to pass them into the distances, and the embedding came back NaN.
    X, _ = groups()
    X[4, 1] = bad
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        core.TSNE().fit_transform(X)


def test_duplicates():
    X = blob()
    X[7] = X[3]
    y = core.Isomap().fit_transform(X)
    assert np.allclose(y[3], y[7], atol=1e-12)
    for model in (core.LocallyLinearEmbedding(), core.UMAP(), core.TSNE()):
        assert np.isfinite(model.fit_transform(X)).all()
    same = np.ones((6, 2))
    for model in (core.LocallyLinearEmbedding(), core.UMAP(), core.TSNE(perplexity=10.0)):
        assert np.isfinite(model.fit_transform(same)).all()


# The affinity search matches exp(entropy) of a row to half the perplexity; n - 1
# neighbours reach at most n - 1. Past that every row stays flat and the start,
# within 1e-4 of the origin, would come back as the embedding.
@pytest.mark.parametrize("perplexity, n", [(30.0, 15), (30.0, 2), (5.0, 3), (2.5, 2)])
def test_tsne_refuses_a_perplexity_its_rows_cannot_reach(perplexity, n):
    most = 2 * (n - 1)
    message = f"perplexity={perplexity:g} is too large for n_samples={n}: it must be at most 2 * (n_samples - 1) = {most}"
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        core.TSNE(perplexity=perplexity).fit_transform(blob(n))


@pytest.mark.parametrize("sizes", [(8, 8), (8, 9)], ids=["16-rows", "17-rows"])
def test_tsne_embeds_the_fewest_rows_its_perplexity_reaches(sizes):
    rng = np.random.default_rng(3)
    X = np.vstack([rng.normal(size=(size, 4)) + 10.0 * k for k, size in enumerate(sizes)])
    group = np.repeat(np.arange(len(sizes)), sizes)

    def keeps_the_groups(Y):
        D = ((Y[:, None] - Y[None]) ** 2).sum(axis=2)
        np.fill_diagonal(D, np.inf)
        return Y.std(axis=0).max() > 0.01 and (group[D.argmin(axis=1)] == group).all()  # far past the start

    # The start is unseeded and the affinities near this perplexity almost flat: about
    # one fit in thirty of the 17 rows mixes a row into the other group.
    assert any(keeps_the_groups(core.TSNE().fit_transform(X)) for _ in range(3))


# ln(perplexity / 2) is NaN below 0: the start came back as the embedding.
@pytest.mark.parametrize("perplexity, shown", [(-1.0, "-1"), (0.0, "0"), (math.nan, "NaN"), (math.inf, "inf")])
def test_tsne_refuses_a_perplexity_that_is_not_a_finite_number_above_zero(perplexity, shown):
    with pytest.raises(ValueError) as caught:
        core.TSNE(perplexity=perplexity)
    assert str(caught.value) == f"perplexity must be a finite number above 0, got {shown}"


def test_tsne_runs_with_a_perplexity_of_two():
    assert core.TSNE(perplexity=2.0).fit_transform(groups()[0]).shape == (30, 2)


def spiral(n=60):
    """Evenly spaced points along an opening spiral that climbs, in the order of t."""
    t = np.linspace(0.0, 4.0, n)
    return t, np.column_stack([np.cos(t) * (1 + t), np.sin(t) * (1 + t), 0.3 * t])


def reference_lle_weights(X, k):
    """Each row's affine weights over its k nearest samples: (C + 0.001 trace(C) I) w = 1."""
    n = len(X)
    D = np.sqrt(((X[:, None] - X[None]) ** 2).sum(-1))
    W = np.zeros((n, n))
    for i in range(n):
        nb = np.lexsort((np.arange(n), D[i]))[1 : k + 1]
        C = (D[i, nb][:, None] ** 2 + D[i, nb][None] ** 2 - D[np.ix_(nb, nb)] ** 2) * 0.5
        C += 0.001 * np.trace(C) * np.eye(k)
        W[i, nb] = np.linalg.solve(C, np.ones(k))
        W[i] /= W[i].sum()
    return W


def test_lle_recovers_the_order_of_points_on_a_curve():
    _, X = spiral()
    y = core.LocallyLinearEmbedding(n_neighbors=3, n_components=1).fit_transform(X)[:, 0]
    steps = np.diff(y)
    assert (steps > 0).all() or (steps < 0).all()


def test_lle_coordinates_are_the_eigenvectors_after_the_smallest_of_the_reconstruction_error():
    X = blob(40, d=10)
    W = reference_lle_weights(X, 8)
    A = np.eye(len(X)) - W
    values, vectors = np.linalg.eigh(A.T @ A)
    expected = vectors[:, 1:4]
    # Each column's largest-magnitude entry is positive.
    expected *= np.sign(expected[np.abs(expected).argmax(axis=0), np.arange(3)])
    y = core.LocallyLinearEmbedding(n_neighbors=8, n_components=3).fit_transform(X)
    assert np.allclose(y, expected, atol=1e-6)


def swiss_roll(n=800, seed=0):
    rng = np.random.default_rng(seed)
    t = 1.5 * np.pi * (1 + 2 * rng.random(n))
    return np.column_stack([t * np.cos(t), 21 * rng.random(n), t * np.sin(t)])


def trustworthiness(X, Y, k=10):
    """How far the k nearest neighbours in Y stand among those in X: 1 when they are the same."""
    n = len(X)
    d_x = ((X[:, None] - X[None]) ** 2).sum(-1)
    d_y = ((Y[:, None] - Y[None]) ** 2).sum(-1)
    np.fill_diagonal(d_x, np.inf)
    np.fill_diagonal(d_y, np.inf)
    rank = np.empty((n, n), dtype=np.int64)
    rank[np.arange(n)[:, None], np.argsort(d_x, axis=1, kind="stable")] = np.arange(1, n + 1)
    near_y = np.argsort(d_y, axis=1, kind="stable")[:, :k]
    penalty = np.maximum(rank[np.arange(n)[:, None], near_y] - k, 0).sum()
    return 1.0 - 2.0 * penalty / (n * k * (2 * n - 3 * k - 1))


@pytest.mark.parametrize("k", [6, 10, 12])
def test_lle_unrolls_a_swiss_roll_of_fewer_features_than_neighbours(k):
    # The local Gram matrices are singular here: only a regularised diagonal keeps
    # the weights bounded.
    X = swiss_roll()
    assert trustworthiness(X, core.LocallyLinearEmbedding(n_neighbors=k).fit_transform(X)) > 0.85


LLE_REPRODUCE = """
import hashlib
import numpy as np
import velmoran._core as core
X = np.random.default_rng(4).normal(size=(600, 6))
print(hashlib.sha256(core.LocallyLinearEmbedding(n_neighbors=8, n_components=3).fit_transform(X).tobytes()).hexdigest())
"""


def test_lle_gives_the_same_embedding_on_every_call_and_pool_size():
    one = output_with_pool(LLE_REPRODUCE, 1)
    assert output_with_pool(LLE_REPRODUCE, None) == one == output_with_pool(LLE_REPRODUCE, 3)
    X = blob()
    assert np.array_equal(core.LocallyLinearEmbedding().fit_transform(X), core.LocallyLinearEmbedding().fit_transform(X))


def test_lle_method_is_kept_but_not_read():
    assert core.LocallyLinearEmbedding(method="modified").fit_transform(groups()[0]).shape == (30, 2)
    with pytest.raises(TypeError, match="^argument 'method': "):
        core.LocallyLinearEmbedding(method=3)


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda: core.TSNE(n_components=2**64), OverflowError),
        (lambda: core.UMAP(n_neighbors=2**64), OverflowError),
        (lambda: core.TSNE(perplexity="30"), TypeError),
        (lambda: core.Isomap(n_neighbors=1.5), TypeError),
    ],
)
def test_constructor_conversions(make, error):
    with pytest.raises(error):
        make()


@pytest.mark.huge_allocation
@pytest.mark.parametrize("make", [lambda: core.TSNE(n_components=2**62, perplexity=2.0), lambda: core.UMAP(n_components=2**62)],
                         ids=["TSNE", "UMAP"])
def test_an_embedding_no_buffer_holds_is_a_memory_error(make):
    with pytest.raises(MemoryError):
        make().fit_transform(np.eye(2))


@pytest.mark.huge_allocation
def test_an_lle_embedding_no_memory_holds_fails_before_its_neighbour_search():
    with pytest.raises(MemoryError):
        core.LocallyLinearEmbedding(n_components=2**20 - 1).fit_transform(np.zeros((2**20, 1)))
