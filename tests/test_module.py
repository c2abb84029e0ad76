"""The module frame: registration order, ping, type properties, second initialisation."""
import ctypes
import inspect
import os
import pydoc
import subprocess
import sys

import numpy as np
import pytest

import velmoran._core as vm

REGISTRATION_ORDER = """
ping train_test_split StandardScaler MinMaxScaler LabelEncoder OneHotEncoder LinearRegression
Ridge Lasso LogisticRegression LinearSVC SGDClassifier SGDRegressor accuracy_score precision_score
recall_score f1_score roc_auc_score mean_squared_error r2_score log_loss
mean_absolute_percentage_error pairwise_distances PyTree DecisionTreeClassifier
DecisionTreeRegressor KMeans DBSCAN MiniBatchKMeans SpectralClustering AffinityPropagation
MeanShift PCA DictionaryLearning KNeighborsClassifier KNeighborsRegressor LocalOutlierFactor
RandomForestClassifier RandomForestRegressor GradientBoostingClassifier GradientBoostingRegressor
HistGradientBoostingClassifier HistGradientBoostingRegressor IsolationForest GaussianNB SVC
SurrogateOptimizer CountVectorizer TfidfVectorizer Word2Vec IterativeImputer MLPClassifier RFE
SequentialFeatureSelector AutoRegressive SurvivalForest MultiOutputRegressor Node2Vec
SuccessiveHalvingSearchCV TSNE UMAP Isomap LocallyLinearEmbedding ParameterServer StratifiedKFold
TimeSeriesSplit GroupKFold VectorStore ALS TLearner GaussianMixture PLSRegression CCA
""".split()


def test_the_full_order_has_73_names():
    assert len(REGISTRATION_ORDER) == len(set(REGISTRATION_ORDER)) == 73


def test_all_lists_the_built_names_in_registration_order():
    assert len(vm.__all__) == len(set(vm.__all__))
    assert vm.__all__ == [name for name in REGISTRATION_ORDER if name in vm.__all__]
    for name in vm.__all__:
        assert getattr(vm, name).__module__ == "velmoran._core"


def test_ping():
    assert vm.ping() == "pong"
    assert vm.ping.__text_signature__ == "()"
    with pytest.raises(TypeError):
        vm.ping(1)
    with pytest.raises(TypeError):
        vm.ping(x=1)


FUNCTION_SIGNATURES = {
    "accuracy_score": "(y_true, y_pred)",
    "precision_score": '(y_true, y_pred, average="binary")',
    "recall_score": '(y_true, y_pred, average="binary")',
    "f1_score": '(y_true, y_pred, average="binary")',
    "roc_auc_score": "(y_true, y_score)",
    "mean_squared_error": "(y_true, y_pred)",
    "r2_score": "(y_true, y_pred)",
    "log_loss": "(y_true, y_pred)",
    "mean_absolute_percentage_error": "(y_true, y_pred)",
    "pairwise_distances": "(x, y, metric)",
    "train_test_split": "(*arrays, test_size=None, train_size=None, random_state=None, shuffle=True, stratify=None)",
    "ping": "()",
}


def test_every_function_is_signed():
    functions = {name for name in vm.__all__ if not isinstance(getattr(vm, name), type)}
    assert functions == set(FUNCTION_SIGNATURES)
    for name, signature in FUNCTION_SIGNATURES.items():
        assert getattr(vm, name).__text_signature__ == signature, name


def test_internal_fault_is_a_base_exception_outside_all():
    assert issubclass(vm.InternalFault, BaseException)
    assert not issubclass(vm.InternalFault, Exception)
    assert "InternalFault" not in vm.__all__


def test_class_names_and_signatures():
    assert vm.StandardScaler.__module__ == "velmoran._core"
    assert vm.StandardScaler.__qualname__ == "StandardScaler"
    assert vm.StandardScaler.__text_signature__ == "(with_mean=True, with_std=True)"
    assert str(inspect.signature(vm.StandardScaler)) == "(with_mean=True, with_std=True)"
    assert vm.StandardScaler.fit.__text_signature__ == "($self, X)"
    assert str(inspect.signature(vm.train_test_split)) == (
        "(*arrays, test_size=None, train_size=None, random_state=None, shuffle=True, stratify=None)"
    )


def test_a_second_initialisation_fails_with_import_error():
    library = ctypes.PyDLL(vm.__file__)
    library.PyInit__core.restype = ctypes.py_object
    with pytest.raises(ImportError):
        library.PyInit__core()
    assert vm.ping() == "pong"


def test_loading_the_extension_file_again_fails_with_import_error():
    code = (
        "import importlib.util, velmoran._core as vm\n"
        "spec = importlib.util.spec_from_file_location('velmoran._core', vm.__file__)\n"
        "try:\n"
        "    importlib.util.module_from_spec(spec)\n"
        "except ImportError as e:\n"
        "    print('ImportError', e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.startswith("ImportError")


def test_import_does_not_start_the_pool():
    # Importing the module adds no thread to those NumPy's own import started.
    code = (
        "import os, numpy\n"
        "before = len(os.listdir('/proc/self/task'))\n"
        "import velmoran._core\n"
        "print(len(os.listdir('/proc/self/task')) - before)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert int(out.stdout) == 0


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_child_forked_after_the_pool_started_can_still_compute():
    X = np.random.default_rng(0).normal(size=(2000, 64))
    scaler = vm.StandardScaler()
    scaler.fit(X)  # starts the pool
    code = (
        "import os, numpy as np, velmoran._core as vm\n"
        "X = np.random.default_rng(0).normal(size=(2000, 64))\n"
        "vm.StandardScaler().fit(X)\n"
        "pid = os.fork()\n"
        "if pid == 0:\n"
        "    s = vm.StandardScaler(); s.fit(X); s.transform(X)\n"
        "    os._exit(0)\n"
        "_, status = os.waitpid(pid, 0)\n"
        "print(os.waitstatus_to_exitcode(status))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == "0", out.stderr


# A damaged state record: the root's right child is the root itself.
FAULT_SCRIPT = (
    "import struct, numpy as np, velmoran._core as vm\n"
    "tree = vm.DecisionTreeRegressor()\n"
    "tree.fit(np.array([[0.0], [1.0]]), np.array([0.0, 1.0]))\n"
    "tree.__setstate__(tree.__getstate__().replace(struct.pack('<QQ', 1, 2), struct.pack('<QQ', 1, 0)))\n"
    "try:\n"
    "    try:\n"
    "        tree.predict(np.ones((1, 1)))\n"
    "    except Exception:\n"
    "        print('caught as Exception')\n"
    "except vm.InternalFault as fault:\n"
    "    print('fault:', fault)\n"
)


@pytest.mark.parametrize("backtrace", ["", "1"])
def test_an_internal_fault_writes_its_line_and_raises_the_fault_type(backtrace):
    env = dict(os.environ, VELMORAN_BACKTRACE=backtrace)
    out = subprocess.run([sys.executable, "-c", FAULT_SCRIPT], capture_output=True, text=True, env=env, timeout=60)
    assert out.stdout.startswith("fault: ")
    first, *rest = out.stderr.splitlines()
    assert first.startswith("internal fault at ") and ".cpp:" in first
    assert first.endswith(out.stdout[len("fault: "):].strip())
    assert ("stack backtrace:" in out.stderr) == (backtrace == "1")


# Behaviours kept as they are that users must learn from help(): (class, phrases).
@pytest.mark.parametrize(
    "cls, phrases",
    [
        (vm.MLPClassifier, ["learning_rate=0.5", "max_iter=1000", "majority class", "two classes only",
                            "one network per class"]),
        (vm.MiniBatchKMeans, ["first n_clusters rows", "Shuffle the rows"]),
        (vm.MeanShift, ["Pass a bandwidth", "median distance"]),
        (vm.GaussianMixture, ["one start", "Fit several times"]),
        (vm.CCA, ["covariance", "not their correlation", "works on raw X, not centred", "not in Y's units",
                  "use PLSRegression"]),
        (vm.PLSRegression, ["least-squares solution", "stored only", "PCA(n_components=2)", "fewer rows than columns",
                            "passes through every training row"]),
        (vm.DictionaryLearning, ["transform_alpha and n_jobs are stored only", "learn fewer atoms"]),
        (vm.ALS, ["Only ratings above 0", "rank unseen items poorly", "fill the unrated entries",
                  "NaN and -infinity count as unrated", "+infinity is refused"]),
        (vm.Word2Vec, ["trains nothing", "random values", "window is stored only", "CountVectorizer with PCA",
                       "min_count=0 keeps every word, as min_count=1 does"]),
        # Values at the edge that keep a meaning, said beside the declared ranges.
        (vm.AutoRegressive, ["lags=0 fits the series' mean alone"]),
        (vm.DBSCAN, ["min_samples=0 acts as 1", "eps=0 joins only"]),
        (vm.DecisionTreeClassifier, ["min_samples_split below 2 acts as 2 and min_samples_leaf 0 as 1"]),
        (vm.RandomForestRegressor, ["min_samples_split below 2 acts as 2 and min_samples_leaf 0 as 1"]),
        (vm.Node2Vec, ["p and q are stored only", "drawn uniformly", "biased by p and q"]),
        (vm.SVC, ["after max_iter solver passes (default 1000) without a word", "0.906", "max_iter=100_000",
                  "compare the training accuracy", "raise max_iter"]),
        # What the seeds and the depth limit do, and what a seed left at None means.
        (vm.DecisionTreeClassifier, ["a node at this depth (the root has depth 0) becomes a leaf",
                                     "when max_features is below the number of columns", "can differ from run to run"]),
        (vm.DecisionTreeRegressor, ["a node at this depth (the root has depth 0) becomes a leaf",
                                    "when max_features is below the number of columns", "can differ from run to run"]),
        (vm.RandomForestClassifier, ["from seed random_state + i", "None counts as 0"]),
        (vm.GradientBoostingRegressor, ["the seed does not change the result"]),
        (vm.IsolationForest, ["None counts as 42", "labels are int64"]),
        (vm.SVC, ["training rows themselves", "log-loss"]),
        (vm.SVC, ['"linear" and "sigmoid" included, fails at fit', "use LinearSVC", "0.19 s"]),
        (vm.SVC, ["a number (float or int", "gives it back as it was given"]),
        (vm.SVC, ["C and gamma must be finite numbers above 0", "degree at least 1", "max_iter 0 or more"]),
        (vm.SVC, ["starts at 200 MB", "320 MB at its peak", "3.2 GB", "without the interpreter lock"]),
        (vm.SVC, ["keeps its whole kernel matrix", "at most 1 GB (up to 11,585 rows)",
                  "grows to hold their rows and a quarter more", "a quarter of the machine's physical memory",
                  "never beyond the whole kernel matrix", "the same whatever the cache's size",
                  "n x 8 bytes x 1.25 x the largest number of such examples", "9,000 rows hold 630 MB"]),
        (vm.SVC, ["50,000 rows", "40 s on one", "LinearSVC, or a fit on a subsample"]),
        (vm.SVC, ["from the C library's rand(), which nothing seeds", "two fits of the same rows can differ",
                  "up to 0.0012 between six fits in one process", "same calls in the same order repeats them"]),
        (vm.TSNE, ["ln(perplexity / 2)", "half the perplexity", "finite number above 0",
                   "nearest neighbour alone"]),
        (vm.LocallyLinearEmbedding, ["to every diagonal entry", "fewer features than n_neighbors", "method is stored only"]),
        (vm.LinearSVC, ["C=1/n_samples", "stops after its first step", "predicted as one class", "StandardScaler"]),
        (vm.SGDClassifier, ["one pass", "tol are stored only", "classes to [0, 1]", "refuses other labels", "Pass classes"]),
        (vm.GradientBoostingClassifier, ["mean residual", "A larger learning_rate closes most of the gap",
                                         "each stage tree sends down the side", "Infinite values are taken as they are"]),
        (vm.GradientBoostingRegressor, ["max_depth=3", "each stage tree sends down the side"]),
        (vm.HistGradientBoostingClassifier, ["mean residual", "255 bins of equal width", "Clip such columns",
                                             "NaN in X falls into the first bin", "Infinity is refused",
                                             "+infinity falls into the last bin"]),
        *[(cls, ["two classes only", "one model per class", "iris"])
          for cls in (vm.GradientBoostingClassifier, vm.HistGradientBoostingClassifier)],
        (vm.HistGradientBoostingRegressor, ["255 bins of equal width", "from 0.954 to 0.581", "Clip such columns",
                                            "NaN in X falls into the first bin", "Infinity is refused",
                                            "+infinity falls into the last bin"]),
        (vm.LogisticRegression, ["n times the w / (C * n) of fit", "C multiplied by the number of training rows",
                                 "fit and partial_fit replace it by the mean", "NaN among the values of fit_sparse",
                                 "also when the training X holds no NaN", "fit_sparse stores each column's mean",
                                 "replace the whole fitted model", "fit it again to learn the means"]),
        (vm.IterativeImputer, ["max_iter=0 runs no round: each missing cell gets its column's mean"]),
        (vm.IterativeImputer, ["fixed penalty (alpha=1)", "not standardised", "Scale the columns",
                               "NaN marks the cells to fill", "an infinite value is refused"]),
        (vm.SuccessiveHalvingSearchCV, ["booleans as bool (fit_intercept=False)", "is refused with TypeError",
                                        "the only kind this module's set_params takes",
                                        "one search per text value"]),
        (vm.SuccessiveHalvingSearchCV, ["as keywords to a set_params(**params)", "whole numbers as int",
                                        "one partial_fit per stage", "0.34 to 0.45", "0.09 to 0.36"]),
        (vm.SuccessiveHalvingSearchCV, ["rows it was just trained on", "best_score_ overstates", "held-out rows",
                                        "every label of y", "min_resources above the number of rows is refused",
                                        "reach your estimator as they are"]),
        (vm.MultiOutputRegressor, ["reach your estimator as they are"]),
        *((cls, ["NaN in X marks a missing value: fit replaces it by the mean", "Infinity is refused",
                 "also when the training X holds no NaN", "fit it again to learn the means"])
          for cls in (vm.LinearRegression, vm.Ridge, vm.Lasso)),
        *((cls, ["each split sends it down the side that suits it best", "Infinity is refused",
                 "predict compares it with the split thresholds"])
          for cls in (vm.DecisionTreeClassifier, vm.DecisionTreeRegressor)),
        *((cls, ["each tree sends down the side", "go with the missing values in fit, predict and"])
          for cls in (vm.RandomForestClassifier, vm.RandomForestRegressor)),
        *((cls, ["constant at the node does", "its shuffle until max_features of its columns"])
          for cls in (vm.RandomForestClassifier, vm.RandomForestRegressor, vm.DecisionTreeClassifier,
                      vm.DecisionTreeRegressor)),
        (vm.SurvivalForest, ["Infinite values in X are split like any other value", "NaN is refused"]),
        (vm.TLearner, ["replaced by its column's mean as LinearRegression does"]),
        (vm.SurrogateOptimizer, ["replaced by its column's mean as Ridge does"]),
        (vm.SGDRegressor, ["squared error", "fit_intercept are stored only", "5 passes in a row",
                           "no n_iter_no_change parameter", "never shuffled", "-5.52", "Shuffle the rows first"]),
        (vm.LinearSVC, ["unbalanced classes", "none of the 138", "LogisticRegression finds 77"]),
        *[(cls, ["position among the sorted training labels", "np.unique(y_train)[result]"])
          for cls in (vm.DecisionTreeClassifier, vm.RandomForestClassifier, vm.GradientBoostingClassifier,
                      vm.HistGradientBoostingClassifier)],
        (vm.RandomForestClassifier, ["ceil(sqrt(F))", "max_features=X.shape[1]"]),
        *[(cls, ["dense float64 array", "40 GB", "transform them in batches"])
          for cls in (vm.CountVectorizer, vm.TfidfVectorizer)],
        *[(cls, ['"product.", "product," and "(product)" are three terms', "5,166 terms against scikit-learn's 600",
                 "0.877 on CountVectorizer's counts and 0.887 on TfidfVectorizer's weights",
                 "Strip the punctuation from every document before fit and transform",
                 'then 600 terms, 0.942 and 0.963'])
          for cls in (vm.CountVectorizer, vm.TfidfVectorizer)],
        (vm.OneHotEncoder, ["dense float64 array", "4.8 GB", "Transform the rows in batches", "categorical_features"]),
        (vm.OneHotEncoder, ["fit_str and transform_str take a list of columns",
                            "Pass list(X.T) for an array of rows x columns", "list(X) for one row per column",
                            "fits 100 columns"]),
        (vm.OneHotEncoder, ["first largest value of each column's block", "a NaN at that position keeps the first category"]),
        (vm.TSNE, ["exact method", "n^2 in time and memory", "Embed a sample"]),
        (vm.UMAP, ["full matrix of distances", "3.2 GB", "Embed a sample"]),
        (vm.Node2Vec, ["largest node id", "Number the nodes 0 to n - 1", "unseeded"]),
        (vm.Node2Vec, ["Walks follow the adjacency lists as given", "steps from u only to the nodes listed under u",
                       "List every edge of an undirected graph both ways", "0.29 to 0.32", "0.98 to 0.99"]),
        (vm.MeanShift, ["cluster_all, bin_seeding, min_bin_freq and n_jobs are stored only", "use DBSCAN"]),
        (vm.SurvivalForest, ["tail is overstated", "ranking is sound", "Kaplan-Meier curve"]),
        (vm.LocalOutlierFactor, ["ceil(n * contamination)", "flag exactly the 20", "k * 1e-10",
                                 "fit needs more rows than n_neighbors", "Range: in (0, 1]; other values raise ValueError"]),
        (vm.IsolationForest, ["in (0, 1]", "k = ceil(n * contamination)", "together only when all of them fit in k",
                              "predict on the training rows gives the labels of fit_predict"]),
        (vm.KMeans, ["k-means++, seeded with random_state + r", "None counts as 0", "in X's squared units",
                     "tol x the mean column variance", "tol=1e-4 * X.var(axis=0).mean()"]),
        (vm.PCA, ["random_state seeds only the start vectors", "None counts as 0", "neither stops at a pass limit",
                  "Components past the data's rank", "explained variance of exactly 0",
                  "nothing of p x p is formed", "0.03 s and 10 MB", "largest-magnitude entry positive"]),
        (vm.DictionaryLearning, ["in X's squared units", "tol=1e-8 * s**2"]),
        (vm.Ridge, ["with alpha times s**2", "scale the columns first"]),
        (vm.Lasso, ["with alpha times s gives", "scale the columns first"]),
        (vm.LogisticRegression, ["inverse of X's units", "0.632"]),
        *[(cls, ["The constant step is in X's units", "Scale the columns to unit variance first"])
          for cls in (vm.SGDClassifier, vm.SGDRegressor)],
        *[(cls, ["loss, penalty and fit_intercept are taken there and change nothing",
                 "Any other key is refused with ValueError naming it", "a refused item leaves every setting"])
          for cls in (vm.SGDClassifier, vm.SGDRegressor)],
        (vm.GaussianMixture, ["a fixed 1e-6, in X's squared units", "times 1e-4 0.00"]),
        (vm.ALS, ["in the ratings' units", "Keep ratings in units of about 1"]),
        (vm.SurrogateOptimizer, ["alpha is Ridge's penalty", "Scale the columns first"]),
        # What wide data, the neighbour queries, compiled trees, refits and the wrappers leave to the user.
        (vm.GaussianMixture, ["With fewer rows than columns (n < d)", "no d x d matrix is held",
                              "exactly 0 or 1", "reduce the columns first (PCA)"]),
        (vm.MiniBatchKMeans, ["holds min(batch_size, n) rows", "as batch_size=n would", "102,400, took 6.1 s"]),
        (vm.LinearSVC, ["every one of the 1,000 passes runs", "accuracy 0.50 at any C and tol",
                        "LogisticRegression is the one to use there", "fit_sparse reaches 0.91"]),
        *[(cls, ["whatever return_distance says", "indices as float64 values", "idx.astype(np.int64)"])
          for cls in (vm.KNeighborsClassifier, vm.KNeighborsRegressor)],
        *[(cls, ["body of a C function", "without its head or closing brace", "#include <math.h>",
                 "predict(const double* X) {", "The forests and boosting models return whole functions"])
          for cls in (vm.DecisionTreeClassifier, vm.DecisionTreeRegressor)],
        *[(cls, ["returns whole C functions", "tree_0, tree_1, ... and predict", "#include <math.h>"])
          for cls in (vm.RandomForestClassifier, vm.RandomForestRegressor, vm.GradientBoostingClassifier,
                      vm.GradientBoostingRegressor, vm.HistGradientBoostingClassifier,
                      vm.HistGradientBoostingRegressor)],
        (vm.TfidfVectorizer, ["Every fit extends the vocabulary", "idf is the last batch's",
                              "Fit once on all the documents"]),
        (vm.MultiOutputRegressor, ["one read-only X", "must copy it first", "sees later changes to your array",
                                   "copy.deepcopy", "HistGradientBoostingRegressor",
                                   "KNeighborsRegressor and PLSRegression do not pickle"]),
        (vm.IterativeImputer, ["StandardScaler refuses NaN", "np.nanmean(X, axis=0), np.nanstd(X, axis=0)",
                               "the filled values of the same data at unit scale"]),
    ],
)
def test_documentation_says_what_the_defaults_cost(cls, phrases):
    text = " ".join(cls.__doc__.split())
    for phrase in phrases:
        assert phrase in text, phrase
    assert cls.__doc__ in pydoc.render_doc(cls, renderer=pydoc.plaintext).replace(" |  ", "")


README = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "README.md")


# What users must know that no single class's help() holds: (phrases of one README item).
@pytest.mark.parametrize(
    "phrases",
    [
        ["These classes take no seed", "`SVC` draws its solver's partner examples", "process-wide `rand()`",
         "up to 0.0012 between six fits in one process"],
        ["is refused at once with `RuntimeError` \"Already borrowed\"", "it does not wait for the readers",
         "refused every time", "fit a new object, then swap the reference"],
    ],
)
def test_readme_says_what_users_must_know(phrases):
    with open(README, encoding="utf-8") as f:
        text = " ".join(f.read().split())
    for phrase in phrases:
        assert phrase in text, phrase
