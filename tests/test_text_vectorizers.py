"""CountVectorizer and TfidfVectorizer: vocabulary and counts, tokenising, TF-IDF weights and argument errors."""
import math
import re

import numpy as np
import pytest

from velmoran._core import CountVectorizer, TfidfVectorizer

VECTORIZERS = [CountVectorizer, TfidfVectorizer]

# Every character that separates terms.
SEPARATORS = [chr(c) for c in range(0x09, 0x0E)] + [
    " ", "\u0085", "\u00a0", "\u1680", *[chr(c) for c in range(0x2000, 0x200B)],
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
]
# Characters Python's str.split treats as whitespace, and others that look like
# spaces, that stay inside a term.
NOT_SEPARATORS = ["\u001c", "\u001d", "\u001e", "\u001f", "\u200b", "\u180e", "\ufeff", "_", "\u2060"]


# ---- vocabulary and counts ----


@pytest.mark.parametrize("cls", VECTORIZERS)
def test_vocabulary_in_order_of_first_appearance_and_grows_across_fits(cls):
    v = cls()
    v.fit(["b a", "a c"])
    assert v.vocabulary == {"b": 0, "a": 1, "c": 2}
    v.fit(["d b"])
    assert v.vocabulary == {"b": 0, "a": 1, "c": 2, "d": 3}
    assert v.transform(["a"]).shape == (1, 4)
    v.fit([])
    assert len(v.vocabulary) == 4


def test_count_transform_counts_known_terms_and_skips_others():
    v = CountVectorizer()
    v.fit(["b a", "a c"])
    out = v.transform(["a a x", "", " \t\n ", "c b"])
    assert out.dtype == np.float64
    np.testing.assert_array_equal(out, [[0, 2, 0], [0, 0, 0], [0, 0, 0], [1, 0, 1]])
    assert v.vocabulary == {"b": 0, "a": 1, "c": 2}  # transform learns nothing


@pytest.mark.parametrize("cls", VECTORIZERS)
def test_shapes_of_empty_inputs(cls):
    v = cls()
    assert v.transform(["some words", ""]).shape == (2, 0)
    v.fit(["x y"])
    assert v.transform([]).shape == (0, 2)


@pytest.mark.parametrize("cls", VECTORIZERS)
@pytest.mark.parametrize("docs", [
    ["the cat sat", "the dog", "Cat  DOG cat"],
    ["", "a b a c a", " ", "c b", ""],  # documents without terms among others
    [" ".join(f"w{i % 97}" for i in range(j, j + 300)) for j in range(40)],  # wide, repeated terms
])
def test_fit_transform_equals_fit_then_transform(cls, docs):
    # Also on a vectorizer that already holds terms, so columns exist that the documents never use.
    for earlier in ([], ["zebra yak the"]):
        a, b = cls(), cls()
        a.fit(earlier)
        b.fit(earlier)
        b.fit(docs)
        together = a.fit_transform(docs)
        assert together.tobytes() == b.transform(docs).tobytes()
        assert a.vocabulary == b.vocabulary


def test_vocabulary_is_a_copy():
    v = CountVectorizer()
    v.fit(["a b"])
    v.vocabulary["z"] = 9
    assert v.vocabulary == {"a": 0, "b": 1}


# ---- tokenising ----


def terms(doc, lowercase=True):
    v = CountVectorizer(lowercase=lowercase)
    v.fit([doc])
    return sorted(v.vocabulary, key=v.vocabulary.get)


@pytest.mark.parametrize(
    "doc, expected",
    [
        ("Apple APPLE apple", ["apple"]),
        ("\u0130stanbul", ["i\u0307stanbul"]),  # capital I with dot above: two characters
        ("\u039f\u0394\u039f\u03a3 \u03a3\u0391\u03a3", ["\u03bf\u03b4\u03bf\u03c2", "\u03c3\u03b1\u03c2"]),  # final sigma
        ("\u03a3", ["\u03c3"]),  # a lone sigma ends no word
        ("STRASSE Stra\u00dfe \u1e9e", ["strasse", "stra\u00dfe", "\u00df"]),
        ("\u01c5 \u0410\u0411\u0412 \uff21", ["\u01c6", "\u0430\u0431\u0432", "\uff41"]),
        ("\u212a", ["k"]),  # Kelvin sign
        ("\U00010400", ["\U00010428"]),  # outside the basic plane
    ],
)
def test_full_unicode_lowercasing(doc, expected):
    assert terms(doc) == expected


def test_lowercase_off_keeps_case():
    v = CountVectorizer(lowercase=False)
    np.testing.assert_array_equal(v.fit_transform(["Apple APPLE Apple"]), [[2, 1]])
    assert v.vocabulary == {"Apple": 0, "APPLE": 1}


def test_lowercasing_applies_to_transformed_documents_too():
    v = CountVectorizer()
    v.fit(["apple"])
    np.testing.assert_array_equal(v.transform(["APPLE Apple"]), [[2]])


@pytest.mark.parametrize("sep", SEPARATORS, ids=[f"U+{ord(s):04X}" for s in SEPARATORS])
def test_white_space_separates(sep):
    assert terms(f"{sep}a{sep}{sep}b{sep}") == ["a", "b"]


@pytest.mark.parametrize("ch", NOT_SEPARATORS, ids=[f"U+{ord(c):04X}" for c in NOT_SEPARATORS])
def test_other_characters_stay_in_the_term(ch):
    assert terms(f"a{ch}b") == [f"a{ch}b"]


def test_punctuation_stays_with_its_term():
    assert terms("Hello, world! hello") == ["hello,", "world!", "hello"]


@pytest.mark.parametrize("cls", VECTORIZERS)
def test_the_recipe_in_help_strips_punctuation_from_the_terms(cls):
    # "product." and "product," were two terms, and help() said nothing of it.
    pattern = re.search(r're\.sub\(r"(.+?)", " ", doc\)', cls.__doc__).group(1)
    docs = ['The product. A "product", (product) product!', "Product; no product?"]
    assert len(cls().fit_transform(docs)[0]) == 9
    v = cls()
    v.fit([re.sub(pattern, " ", doc) for doc in docs])
    assert sorted(v.vocabulary) == ["a", "no", "product", "the"]


# ---- TF-IDF ----

W = math.log(1.5) + 1


def fitted_tfidf():
    v = TfidfVectorizer()
    v.fit(["a b", "a"])
    return v


def test_idf_from_document_frequencies():
    v = fitted_tfidf()
    assert v.vocabulary == {"a": 0, "b": 1}
    assert v.idf == pytest.approx([1.0, W], rel=1e-15)
    v.fit(["b b b", "c"])  # n = 2; a absent, b and c in one document each
    assert v.idf == pytest.approx([math.log(3) + 1, math.log(1.5) + 1, math.log(1.5) + 1], rel=1e-15)


def test_tfidf_rows_have_unit_length():
    out = fitted_tfidf().transform(["a b", "a a", "x", "b a b"])
    norm = math.sqrt(1 + W * W)
    np.testing.assert_allclose(out[0], [1 / norm, W / norm], rtol=1e-15)
    np.testing.assert_array_equal(out[1], [1.0, 0.0])
    np.testing.assert_array_equal(out[2], [0.0, 0.0])
    norm3 = math.sqrt(1 + 4 * W * W)
    np.testing.assert_allclose(out[3], [1 / norm3, 2 * W / norm3], rtol=1e-15)


def test_refit_on_no_documents_keeps_vocabulary_and_resets_weights():
    v = fitted_tfidf()
    v.fit([])
    assert v.vocabulary == {"a": 0, "b": 1}
    assert v.idf == [1.0, 1.0]


def test_idf_empty_before_fit_and_a_copy_after():
    v = TfidfVectorizer()
    assert v.idf == []
    v.fit(["a"])
    v.idf.append(5.0)
    assert v.idf == [1.0]


# ---- argument errors ----


@pytest.mark.parametrize("cls", VECTORIZERS)
@pytest.mark.parametrize("method", ["fit", "transform", "fit_transform"])
def test_docs_must_be_a_sequence_of_str(cls, method):
    v = cls()
    call = getattr(v, method)
    with pytest.raises(TypeError, match="argument 'docs': a str cannot be read as a sequence"):
        call("a b")
    with pytest.raises(TypeError, match="argument 'docs': expected str, got int"):
        call(["a", 3])
    with pytest.raises(TypeError, match="argument 'docs'"):
        call(5)


@pytest.mark.parametrize("cls", VECTORIZERS)
def test_lowercase_must_be_a_bool(cls):
    with pytest.raises(TypeError, match="argument 'lowercase'"):
        cls(1)
    assert cls(np.bool_(False)).fit_transform(["A a"]).shape == (1, 2)
    assert cls(lowercase=True).fit_transform(["A a"]).shape == (1, 1)


def test_failed_conversion_leaves_vocabulary_unchanged():
    v = CountVectorizer()
    v.fit(["a"])
    with pytest.raises(TypeError):
        v.fit(["b", None])
    assert v.vocabulary == {"a": 0}


@pytest.mark.parametrize("cls", VECTORIZERS)
def test_fit_transform_too_large_to_hold_leaves_the_vectorizer_as_it_was(cls):
    v = cls()
    v.fit(["a b", "b c"])
    v.fit(["d a"])
    # The items in the dict's order too: the vocabulary's own layout is untouched.
    before = (list(v.vocabulary.items()), getattr(v, "idf", None))
    # 100,000 new terms by 1,000,000 rows: 800 GB of counts, refused before any is allocated.
    docs = [" ".join(f"t{i}" for i in range(100_000))] + [""] * 999_999
    with pytest.raises(MemoryError):
        v.fit_transform(docs)
    assert (list(v.vocabulary.items()), getattr(v, "idf", None)) == before
    assert v.transform(["a c x"]).shape == (1, 4)
