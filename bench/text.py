"""Text vectorizers against scikit-learn's, on the same whitespace-split corpus.

    python bench/run.py text

As quality, our row shows the largest difference between the two matrices
(columns aligned through the vocabularies).
"""

import numpy as np

from run import best_time, row
from velmoran._core import CountVectorizer, TfidfVectorizer

try:
    from sklearn.feature_extraction import text as peer
except ImportError:  # the peer is optional
    peer = None


def corpus(n_docs=5000, words_per_doc=60, n_words=1000, seed=0):
    rng = np.random.default_rng(seed)
    words = [f"w{i}" for i in range(n_words)] + [f"W{i}" for i in range(n_words // 10)]
    ranks = np.arange(1, len(words) + 1)
    p = 1.0 / ranks
    p /= p.sum()
    picks = rng.choice(len(words), size=(n_docs, words_per_doc), p=p)
    return [" ".join(words[i] for i in picked) for picked in picks]


def aligned_difference(ours, ours_vocab, theirs, their_vocab, block=1000):
    """Compared a block of rows at a time: a dense result of several GB must not be copied whole."""
    order = [their_vocab[term] for term in sorted(ours_vocab, key=ours_vocab.get)]
    largest = 0.0
    for lo in range(0, len(ours), block):
        part = theirs[lo : lo + block]
        part = part if isinstance(part, np.ndarray) else part.toarray()
        largest = max(largest, float(np.max(np.abs(ours[lo : lo + block] - part[:, order]), initial=0.0)))
    return largest


def bench_rows(repeats):
    # A small vocabulary, and large ones whose dense rows are mostly zero; the
    # peer's sparse result is made dense so that both sides return the same
    # thing. The largest result is 3.2 GB a side.
    rows = []
    for docs, dense_peer in [
        (corpus(), False),
        (corpus(n_words=20000), True),
        (corpus(n_docs=20000, n_words=20000), True),
    ]:
        rows += vectorizer_rows(docs, dense_peer, repeats)
    return rows


def vectorizer_rows(docs, dense_peer, repeats):
    return [
        vectorizer_row(docs, ours_cls, peer_name, dense_peer, repeats)
        for ours_cls, peer_name in [(CountVectorizer, "CountVectorizer"), (TfidfVectorizer, "TfidfVectorizer")]
    ]


def vectorizer_row(docs, ours_cls, peer_name, dense_peer, repeats):
    """One row; both results are dropped on return, before the next row runs."""

    def ours_run():
        v = ours_cls()
        return v, v.fit_transform(docs)

    ours_time, (ours_v, ours_matrix) = best_time(ours_run, repeats)
    peer_time = difference = None
    if peer is not None:

        def peer_run():
            v = getattr(peer, peer_name)(tokenizer=str.split, token_pattern=None, lowercase=True)
            matrix = v.fit_transform(docs)
            return v, matrix.toarray() if dense_peer else matrix

        peer_time, (peer_v, peer_matrix) = best_time(peer_run, repeats)
        difference = aligned_difference(ours_matrix, ours_v.vocabulary, peer_matrix, peer_v.vocabulary_)
    size = f"{len(docs)} docs x {ours_matrix.shape[1]} terms"
    return row(f"{ours_cls.__name__}.fit_transform", size, ours_time, peer_time, "max diff", difference, None)
