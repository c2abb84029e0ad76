"""train_test_split and the fold splitters StratifiedKFold, TimeSeriesSplit and GroupKFold."""
import math

import numpy as np
import pytest

import velmoran._core as vm
from reference_rng import SeededStream

U64_MAX = 2**64 - 1
SUM = "The sum of train_size={} and test_size={} is larger than n_samples=10"


def sizes(n, **kwargs):
    train, test = vm.train_test_split(np.arange(n), shuffle=False, **kwargs)
    return len(test), len(train)


# ---- sizes ----

@pytest.mark.parametrize(
    "n, kwargs, expected",
    [
        (2, {}, (1, 1)),
        (10, {}, (3, 7)),  # 2.5 rounds up
        (10, {"test_size": 2.7}, (2, 8)),
        (10, {"test_size": 3}, (3, 7)),
        (10, {"test_size": 0.15}, (2, 8)),  # 1.5 rounds up
        (10, {"train_size": 0.5}, (5, 5)),
        (10, {"train_size": 1.0}, (9, 1)),
        (10, {"test_size": 1.0, "train_size": 0.5}, (1, 5)),  # four rows in neither part
        (10, {"test_size": 0.2, "train_size": 0.3}, (2, 3)),
        (10, {"test_size": 5, "train_size": 5}, (5, 5)),
    ],
)
def test_size_table(n, kwargs, expected):
    assert sizes(n, **kwargs) == expected


ONE_OR_ZERO = ("test_size must be a fraction between 0 and 1 (exclusive) or a count above 1; "
               "for one test row, give test_size=1 with train_size")


@pytest.mark.parametrize(
    "n, kwargs, message",
    [
        (0, {}, "Number of samples must be greater than 0"),
        (0, {"test_size": 0.0}, "Number of samples must be greater than 0"),
        (1, {}, "Train or test size cannot be zero"),
        (10, {"test_size": 1.0}, ONE_OR_ZERO),
        (10, {"test_size": 0.0}, ONE_OR_ZERO),
        (10, {"test_size": -0.5}, "test_size must be > 0"),
        (10, {"test_size": math.nan}, "test_size must be > 0"),
        (10, {"test_size": 11}, "test_size=11 is greater than n_samples=10"),
        (10, {"test_size": 10}, "Train or test size cannot be zero"),
        (10, {"test_size": 0.01}, "Train or test size cannot be zero"),
        (10, {"train_size": 0.0}, "train_size must be > 0"),
        (10, {"train_size": math.nan}, "train_size must be > 0"),
        (10, {"train_size": 12}, "train_size=12 is greater than n_samples=10"),
        (10, {"train_size": 1e30}, f"train_size={U64_MAX} is greater than n_samples=10"),
        (10, {"test_size": -1, "train_size": -1}, "test_size must be > 0"),
        (10, {"test_size": 0.5, "train_size": 0.0}, "train_size must be > 0"),
        (10, {"test_size": 0.6, "train_size": 0.6}, SUM.format(6, 6)),
        # saturated counts must not wrap around to a small sum
        (10, {"test_size": 1e30, "train_size": 5}, SUM.format(5, U64_MAX)),
        (10, {"test_size": math.inf, "train_size": math.inf}, SUM.format(U64_MAX, U64_MAX)),
    ],
)
def test_size_errors(n, kwargs, message):
    with pytest.raises(ValueError) as error:
        vm.train_test_split(np.arange(n), **kwargs)
    assert str(error.value) == message


# ---- seeded splits ----

def reference_split(n, test, train, seed, labels=None, shuffle=True):
    """The split the engine must return, from the reference stream."""
    rng = SeededStream(seed)
    if labels is None:
        order = list(range(n))
        if shuffle:
            rng.shuffle(order)
        return order[test:test + train], order[:test]
    classes = {}
    for i, label in enumerate(labels):
        classes.setdefault(str(label), []).append(i)
    lists = list(classes.values())
    if shuffle:
        for rows in lists:
            rng.shuffle(rows)
    rt, rr = test / n, train / n
    records = [[rows, len(rows) * rt // 1, len(rows) * rr // 1, len(rows) * rt % 1, len(rows) * rr % 1]
               for rows in lists]
    for which, frac, total in ((1, 3, test), (2, 4, train)):
        short = total - sum(int(r[which]) for r in records)
        if short > 0:
            records.sort(key=lambda r: -r[frac])
            for r in records:
                if short and r[1] + r[2] < len(r[0]):
                    r[which] += 1
                    short -= 1
    test_rows, train_rows = [], []
    for rows, n_test, n_train, _, _ in records:
        test_rows += rows[: int(n_test)]
        train_rows += rows[int(n_test): int(n_test + n_train)]
    if shuffle:
        rng.shuffle(train_rows)
        rng.shuffle(test_rows)
    return train_rows, test_rows


@pytest.mark.parametrize("seed", [0, 42, U64_MAX])
def test_seeded_split_follows_the_reference_stream(seed):
    train, test = vm.train_test_split(np.arange(50), random_state=seed, test_size=0.3)
    assert (train.tolist(), test.tolist()) == reference_split(50, 15, 35, seed)


def test_unshuffled_split_takes_leading_rows_for_testing():
    train, test = vm.train_test_split(np.arange(5), test_size=2, shuffle=False)
    assert test.tolist() == [0, 1] and train.tolist() == [2, 3, 4]


LABELS = ["b", "a", "b", "c", "a", "b", "c", "c", "a", "b", "b", "a", "c", "b", "a", "b"]


@pytest.mark.parametrize("seed", [1, 7])
@pytest.mark.parametrize("shuffle", [True, False])
def test_stratified_split_follows_the_reference_in_first_appearance_order(seed, shuffle):
    n = len(LABELS)
    expected = reference_split(n, 5, 9, seed, LABELS, shuffle)
    for stratify in (LABELS, np.array([ord(c) for c in LABELS], dtype=np.int16)):
        train, test = vm.train_test_split(np.arange(n), test_size=5, train_size=9, random_state=seed,
                                          shuffle=shuffle, stratify=stratify)
        assert (train.tolist(), test.tolist()) == expected


def test_stratified_allocation_by_largest_remainders():
    # Classes of 5 and 3 rows, test count 2: floors 1 and 0, the shortfall goes to
    # the 3-row class; training count 6: floors 3 and 2, the shortfall to the 5-row class.
    labels = [0, 0, 0, 0, 0, 1, 1, 1]
    train, test = vm.train_test_split(np.arange(8), test_size=0.25, shuffle=False, stratify=labels)
    assert test.tolist() == [0, 5]
    assert train.tolist() == [1, 2, 3, 4, 6, 7]


def test_stratify_labels_compare_as_texts():
    labels = [1, 1.0, "1", 1, 1.0, "1"]  # "1" twice, "1.0" once per pair
    train, test = vm.train_test_split(np.arange(6), test_size=2, shuffle=False, stratify=labels)
    assert sorted(test.tolist() + train.tolist()) == [0, 1, 2, 3, 4, 5]
    assert test.tolist() == [0, 1]  # one row from each of the two classes
    with pytest.raises(ValueError) as error:
        vm.train_test_split(np.arange(5), stratify=[0, 0, 1, 1, 2])
    assert str(error.value) == "The least populated class in y has only 1 members, which is too few"


@pytest.mark.parametrize("dtype", [np.int64, np.uint64, np.int8, bool])
def test_integer_label_arrays_split_like_their_texts(dtype):
    values = np.array([3, 0, 3, 1, 0, 1, 3, 0, 1, 3] * 3).astype(dtype)
    if dtype is np.uint64:
        values = values + np.uint64(2**63)  # above the int64 range
    kwargs = dict(test_size=0.3, random_state=9)
    a = vm.train_test_split(np.arange(30), stratify=values, **kwargs)
    b = vm.train_test_split(np.arange(30), stratify=[str(v) for v in values], **kwargs)
    assert [x.tolist() for x in a] == [x.tolist() for x in b]


def test_several_arrays_and_their_own_indexing():
    X, y = np.arange(20).reshape(10, 2), np.arange(10) * 10.0
    X_train, X_test, y_train, y_test = vm.train_test_split(X, y, random_state=3)
    assert X_test.shape == (3, 2) and y_train.shape == (7,)
    np.testing.assert_array_equal(X_train[:, 0] * 5, y_train)
    np.testing.assert_array_equal(X_test[:, 0] * 5, y_test)

    class Recorder:
        def __len__(self):
            return 4

        def __getitem__(self, index):
            assert index.dtype == np.int64 and index.ndim == 1
            return ("picked", index.tolist())

    assert vm.train_test_split(Recorder(), test_size=2, shuffle=False) == (("picked", [2, 3]), ("picked", [0, 1]))


def test_errors_come_in_order():
    with pytest.raises(TypeError, match="^argument 'test_size': "):
        vm.train_test_split(test_size="big")
    with pytest.raises(TypeError, match="^argument 'shuffle': "):
        vm.train_test_split(np.arange(4), shuffle=None)
    with pytest.raises(TypeError, match="^argument 'random_state': "):
        vm.train_test_split(np.arange(4), random_state=1.5)
    with pytest.raises(ValueError, match="^random_state must be at least 0, got -1$"):
        vm.train_test_split(np.arange(4), random_state=-1)
    with pytest.raises(OverflowError):
        vm.train_test_split(np.arange(4), random_state=2**64)
    with pytest.raises(TypeError):
        vm.train_test_split(np.arange(4), 0.5, stratify=None, nonsense=1)
    with pytest.raises(ValueError, match="^At least one array is required as input$"):
        vm.train_test_split(test_size=-1)
    with pytest.raises(TypeError, match="len"):
        vm.train_test_split(np.arange(4), 5)
    with pytest.raises(ValueError, match="^All input arrays must have the same length$"):
        vm.train_test_split(np.arange(4), np.arange(5), test_size=-1)
    with pytest.raises(TypeError, match="len"):
        vm.train_test_split(np.arange(4), stratify=5)
    with pytest.raises(ValueError, match="^Stratify labels length must match number of samples$"):
        vm.train_test_split(np.arange(4), stratify=[0, 1], test_size=-1)
    with pytest.raises(ValueError, match="^test_size must be > 0$"):
        vm.train_test_split(np.arange(4), stratify=[0, 1, 2, 3], test_size=-1)
    with pytest.raises(TypeError):  # a list cannot be indexed by an array
        vm.train_test_split([1, 2, 3, 4])
    assert len(vm.train_test_split(np.arange(4), shuffle=np.bool_(False))) == 2


def test_unseeded_splits_are_permutations():
    train, test = vm.train_test_split(np.arange(100))
    assert sorted(train.tolist() + test.tolist()) == list(range(100))


# ---- TimeSeriesSplit ----

def as_lists(folds):
    for train, test in folds:
        assert train.dtype == test.dtype == np.int64
    return [(train.tolist(), test.tolist()) for train, test in folds]


def test_time_series_windows():
    assert as_lists(vm.TimeSeriesSplit(n_splits=3).split(np.zeros(10))) == [
        (list(range(4)), [4, 5]), (list(range(6)), [6, 7]), (list(range(8)), [8, 9])]
    folds = as_lists(vm.TimeSeriesSplit(5).split(range(6)))
    assert [test for _, test in folds] == [[1], [2], [3], [4], [5]]


@pytest.mark.parametrize("n_splits, n, message", [
    (1, 10, "n_splits must be at least 2, got 1"),
    (0, 0, "n_splits must be at least 2, got 0"),
    (5, 5, "n_samples must be greater than n_splits"),
    (U64_MAX, 10, "n_samples must be greater than n_splits"),
])
def test_time_series_errors(n_splits, n, message):
    with pytest.raises(ValueError) as error:
        vm.TimeSeriesSplit(n_splits).split(np.zeros(n))
    assert str(error.value) == message


def test_time_series_takes_any_sized_object_and_passes_len_errors_through():
    assert len(vm.TimeSeriesSplit(2).split(X=range(6))) == 2
    with pytest.raises(TypeError, match="has no len"):
        vm.TimeSeriesSplit().split(5)


# ---- GroupKFold ----

def test_group_k_fold_deals_groups_in_order_of_first_appearance():
    groups = np.array([7, 3, 7, 9, 3, 5, 9, 1], dtype=np.int64)
    folds = as_lists(vm.GroupKFold(n_splits=3).split(None, None, groups))
    # groups 7, 3, 9, 5, 1 go to folds 0, 1, 2, 0, 1
    assert [test for _, test in folds] == [[0, 2, 5], [1, 4, 7], [3, 6]]
    assert folds[0][0] == [1, 4, 7, 3, 6]


@pytest.mark.parametrize("n_splits, groups, exception, message", [
    (1, [0, 1], ValueError, "n_splits must be at least 2, got 1"),
    (0, [], ValueError, "n_splits must be at least 2, got 0"),
    (5, [0, 1, 2, 0], ValueError, "n_splits cannot be greater than the number of groups"),
    (5, [], ValueError, "n_splits cannot be greater than the number of groups"),
])
def test_group_k_fold_errors(n_splits, groups, exception, message):
    with pytest.raises(exception) as error:
        vm.GroupKFold(n_splits).split(None, None, np.array(groups, dtype=np.int64))
    assert str(error.value) == message


# ---- StratifiedKFold ----

def test_stratified_k_fold_deals_each_class_from_fold_zero():
    y = np.array([0, 0, 0, 1, 1, 1], dtype=np.int64)
    assert [test for _, test in as_lists(vm.StratifiedKFold(n_splits=3).split(None, y))] == [[0, 3], [1, 4], [2, 5]]
    folds = as_lists(vm.StratifiedKFold(n_splits=5).split(None, y))
    assert folds[3] == folds[4] == ([0, 3, 1, 4, 2, 5], [])
    # classes in order of first appearance: 1 before 0
    y = np.array([1, 0, 1, 0], dtype=np.int64)
    assert as_lists(vm.StratifiedKFold(n_splits=2).split(None, y)) == [([2, 3], [0, 1]), ([0, 1], [2, 3])]
    assert as_lists(vm.StratifiedKFold().split(None, np.array([], dtype=np.int64))) == [([], [])] * 5


@pytest.mark.parametrize("seed", [0, 11])
def test_stratified_k_fold_shuffle_follows_the_reference_stream(seed):
    y = np.array([2, 1, 2, 2, 1, 0, 0, 1, 2, 0, 1, 2], dtype=np.int64)
    rng = SeededStream(seed)
    classes = {}
    for i, label in enumerate(y.tolist()):
        classes.setdefault(label, []).append(i)
    folds = [[] for _ in range(3)]
    for rows in classes.values():
        rng.shuffle(rows)
        for r, row in enumerate(rows):
            folds[r % 3].append(row)
    splitter = vm.StratifiedKFold(n_splits=3, shuffle=True, random_state=seed)
    got = as_lists(splitter.split(None, y))
    assert [test for _, test in got] == folds
    assert got[1][0] == folds[0] + folds[2]
    assert as_lists(splitter.split(None, y)) == got  # each call starts from the seed again


def test_splitter_arguments():
    assert vm.StratifiedKFold.__text_signature__ == "(n_splits=5, shuffle=False, random_state=None)"
    assert vm.GroupKFold.__text_signature__ == vm.TimeSeriesSplit.__text_signature__ == "(n_splits=5)"
    assert vm.StratifiedKFold.split.__text_signature__ == "($self, _X, y)"
    assert vm.GroupKFold.split.__text_signature__ == "($self, _X, _y, groups)"
    assert vm.TimeSeriesSplit.split.__text_signature__ == "($self, X)"
    vm.StratifiedKFold(1, True, U64_MAX)  # nothing is checked before split
    for cls in (vm.StratifiedKFold, vm.GroupKFold, vm.TimeSeriesSplit):
        with pytest.raises(ValueError, match=r"^n_splits must be at least \d+, got -1$"):
            cls(-1)
    for n_splits in (0, 1):
        with pytest.raises(ValueError, match=f"^n_splits must be at least 2, got {n_splits}$"):
            vm.StratifiedKFold(n_splits).split(None, np.zeros(4, dtype=np.int64))
    with pytest.raises(ValueError, match="^random_state must be at least 0, got -1$"):
        vm.StratifiedKFold(random_state=-1)
    with pytest.raises(TypeError):
        vm.StratifiedKFold(shuffle=1)
    y = np.arange(8, dtype=np.int64)
    with pytest.raises(ValueError, match="^y must be contiguous$"):
        vm.StratifiedKFold(2).split(None, y[::2])
    with pytest.raises(ValueError, match="^groups must be contiguous$"):
        vm.GroupKFold(2).split(None, None, y[::-1])
    with pytest.raises(TypeError, match="^argument 'y': "):
        vm.StratifiedKFold().split(None, y.astype(float))
    with pytest.raises(TypeError, match="^argument 'groups': "):
        vm.GroupKFold().split(None, None, [1, 2])
    with pytest.raises(TypeError, match="missing 1 required argument: 'y'"):
        vm.StratifiedKFold().split(None)


@pytest.mark.huge_allocation
def test_folds_no_buffer_holds_are_a_memory_error():
    with pytest.raises(MemoryError):
        vm.StratifiedKFold(n_splits=U64_MAX).split(None, np.zeros(3, dtype=np.int64))
    with pytest.raises(MemoryError):
        vm.StratifiedKFold(n_splits=U64_MAX).split(None, np.zeros(0, dtype=np.int64))

    class Huge:
        def __len__(self):
            return 2**62

    with pytest.raises(MemoryError):
        vm.TimeSeriesSplit(n_splits=2**61).split(Huge())
    with pytest.raises(MemoryError):
        vm.train_test_split(Huge(), test_size=1, train_size=1)


def test_a_list_of_documents_splits_as_help_says_through_np_asarray():
    docs = ["a b", "b c", "c d", "d e"]
    assert "Pass np.asarray(docs)" in " ".join(vm.train_test_split.__doc__.split())
    with pytest.raises(TypeError, match="^only integer scalar arrays can be converted to a scalar index$"):
        vm.train_test_split(docs, random_state=0)
    train, test = vm.train_test_split(np.asarray(docs), random_state=0)
    assert sorted(train.tolist() + test.tolist()) == docs and len(test) == 1
    vectorizer = vm.TfidfVectorizer()
    vectorizer.fit(train)
    assert vectorizer.transform(test).shape == (1, len(vectorizer.vocabulary))
