"""Text vectorizers against scikit-learn's, on the same whitespace-split corpus.

Run: python bench/text.py. Prints one row per estimator: size, our time, peer time,
the ratio, and the largest difference between the two matrices (columns aligned
through the vocabularies) as the quality column.
"""

import time

import numpy as np

from velmoran._core import CountVectorizer, TfidfVectorizer


def corpus(n_docs=5000, words_per_doc=60, n_words=1000, seed=0):
    rng = np.random.default_rng(seed)
    words = [f"w{i}" for i in range(n_words)] + [f"W{i}" for i in range(n_words // 10)]
    ranks = np.arange(1, len(words) + 1)
    p = 1.0 / ranks
    p /= p.sum()
    picks = rng.choice(len(words), size=(n_docs, words_per_doc), p=p)
    return [" ".join(words[i] for i in row) for row in picks]


def best_of(fn, repeats=3):
    fn()  # warm-up
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - start)
    return min(times), out


def aligned_difference(ours, ours_vocab, peer, peer_vocab):
    peer = peer.toarray()
    order = [peer_vocab[term] for term in sorted(ours_vocab, key=ours_vocab.get)]
    return float(np.max(np.abs(ours - peer[:, order])))


def rows():
    from sklearn.feature_extraction import text as sk

    docs = corpus()
    out = []
    for ours_cls, peer_cls in [(CountVectorizer, sk.CountVectorizer), (TfidfVectorizer, sk.TfidfVectorizer)]:
        def ours_run():
            v = ours_cls()
            return v, v.fit_transform(docs)

        def peer_run():
            v = peer_cls(tokenizer=str.split, token_pattern=None, lowercase=True)
            return v, v.fit_transform(docs)

        t_ours, (v_ours, m_ours) = best_of(ours_run)
        t_peer, (v_peer, m_peer) = best_of(peer_run)
        diff = aligned_difference(m_ours, v_ours.vocabulary, m_peer, v_peer.vocabulary_)
        out.append((ours_cls.__name__, f"{len(docs)} docs", t_ours, t_peer, t_ours / t_peer, diff))
    return out


if __name__ == "__main__":
    print(f"{'estimator':<16} {'size':<11} {'ours s':>8} {'peer s':>8} {'ratio':>6} {'max diff':>9}")
    for name, size, t_ours, t_peer, ratio, diff in rows():
        print(f"{name:<16} {size:<11} {t_ours:8.3f} {t_peer:8.3f} {ratio:6.2f} {diff:9.2e}")
