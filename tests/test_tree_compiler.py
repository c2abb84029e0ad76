import ctypes
import re
import shutil
import subprocess
import textwrap

import numpy as np
import pytest

import velmoran._core as core
from tree_records import Node, classifier_state, leaf, regressor_state, split

NAN = float("nan")


def regressor(nodes):
    model = core.DecisionTreeRegressor()
    model.__setstate__(regressor_state(nodes))
    return model


def classifier(nodes, classes):
    model = core.DecisionTreeClassifier()
    model.__setstate__(classifier_state(nodes, classes))
    return model


# ---- exact texts -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "nan_go_left, condition",
    [(True, "isnan(X[2]) || X[2] <= 0.5"), (False, "X[2] <= 0.5")],
)
def test_numeric_split_text(nan_go_left, condition):
    model = regressor([split(2, 0.5, 1, 2, [1.75], nan_go_left=nan_go_left), leaf(1.0), leaf(2.5)])
    assert model.compile("c") == (
        f"    if ({condition}) {{\n        return 1.0;\n    }} else {{\n        return 2.5;\n    }}\n"
    )


def test_categorical_split_texts():
    model = regressor([split(4, 0, 1, 2, [0], categories=[2.0, 7.0]), leaf(1.0), leaf(2.0)])
    assert model.compile("c").splitlines()[0] == "    if (X[4] == 2.0 || X[4] == 7.0) {"
    empty = Node(feature_idx=4, is_categorical=True, left=1, right=2, value=[0.0], nan_go_left=True)
    assert regressor([empty, leaf(1.0), leaf(2.0)]).compile("c").splitlines()[0] == "    if (0) {"


def test_nested_indentation_and_classifier_leaves():
    nodes = [
        split(0, 1.0, 1, 4, [0.5, 0.5]),
        split(1, 2.0, 2, 3, [0.5, 0.5]),
        leaf(0.25, 0.5, 0.25),
        leaf(0.5, 0.5),
        leaf(0.0, 0.0, 1.0),
    ]
    assert classifier(nodes, [0.0, 1.0, 2.0]).compile("c") == (
        "    if (X[0] <= 1.0) {\n"
        "        if (X[1] <= 2.0) {\n"
        "            return 1;\n"
        "        } else {\n"
        "            return 0;\n"
        "        }\n"
        "    } else {\n"
        "        return 2;\n"
        "    }\n"
    )


@pytest.mark.parametrize(
    "value, text",
    [
        (1e-7, "1e-7"),
        (0.0001, "0.0001"),
        (1e16, "1e16"),
        (1e15, "1000000000000000.0"),
        (-0.0, "-0.0"),
        (0.0, "0.0"),
        (-2.0, "-2.0"),
        (123456.789, "123456.789"),
        (1.5e-300, "1.5e-300"),
        (-2.5e20, "-2.5e20"),
        (5e-324, "5e-324"),
        (0.1 + 0.2, "0.30000000000000004"),
        (NAN, "NAN"),
        (float("inf"), "INFINITY"),
        (float("-inf"), "-INFINITY"),
    ],
)
def test_float_form(value, text):
    assert regressor([leaf(value)]).compile("c") == f"    return {text};\n"


@pytest.mark.parametrize("cls", [core.DecisionTreeClassifier, core.DecisionTreeRegressor])
def test_unfitted_and_unsupported_languages(cls):
    assert cls().compile("c") == "    return 0.0;\n"
    for language in ["C", "c ", "", "python"]:
        with pytest.raises(ValueError, match=f"^Unsupported language: {language}$"):
            cls().compile(language)
    with pytest.raises(TypeError, match="'language'"):
        cls().compile(b"c")


def test_damaged_record_faults_instead_of_looping():
    with pytest.raises(core.InternalFault, match="not after it"):
        regressor([split(0, 0.5, 1, 0, [0]), leaf(1.0)]).compile("c")
    with pytest.raises(core.InternalFault):
        regressor([split(0, 0.5, 1, 9, [0]), leaf(1.0)]).compile("c")
    with pytest.raises(core.InternalFault):
        regressor([leaf()]).compile("c")


def test_deep_record_compiles_without_recursion():
    depth = 2_000  # the text grows with the square of the depth
    nodes = []
    for k in range(depth):
        nodes += [split(0, float(k), 2 * k + 1, 2 * k + 2, [0]), leaf(float(k))]
    nodes.append(leaf(-1.0))
    lines = regressor(nodes).compile("c").splitlines()
    assert len(lines) == 4 * depth + 1
    assert lines[-1] == "    }" and lines[-depth - 1] == " " * 4 * (depth + 1) + "return -1.0;"


# ---- the generated C agrees with predict -------------------------------------------------


def build_library(tmp_path, source):
    cc = shutil.which("cc")
    if cc is None:
        pytest.skip("no C compiler")
    c_file, library = tmp_path / "tree.c", tmp_path / "libtree.so"
    c_file.write_text(source)
    subprocess.run([cc, "-shared", "-fPIC", "-O1", "-o", str(library), str(c_file), "-lm"], check=True)
    return ctypes.CDLL(str(library))


def training_data(seed):
    rng = np.random.default_rng(seed)
    n = 600
    X = np.column_stack(
        [
            rng.normal(size=n),
            rng.integers(0, 6, size=n).astype(float),  # categorical
            rng.normal(size=n) * 1e-6,
            rng.normal(size=n) * 1e9,
        ]
    )
    X[rng.random(X.shape) < 0.15] = NAN
    signal = np.nan_to_num(X[:, 0]) + np.isin(X[:, 1], [1, 4]) + (np.nan_to_num(X[:, 2]) > 0) - np.isnan(X[:, 3])
    return X, signal, rng


def sample_rows(X, rng):
    rows = X[rng.integers(0, len(X), size=400)].copy()
    rows[rng.random(rows.shape) < 0.1] = NAN
    rows[:5, 1] = [-0.0, 1.0, 4.0, 9.0, NAN]
    return np.ascontiguousarray(rows)


def run_rows(function, rows):
    pointer = ctypes.POINTER(ctypes.c_double)
    return [function(row.ctypes.data_as(pointer)) for row in rows]


def test_compiled_regressor_matches_predict_bit_for_bit(tmp_path):
    X, signal, rng = training_data(0)
    y = signal + rng.normal(size=len(signal)) * 0.3
    model = core.DecisionTreeRegressor(min_samples_leaf=3)
    model.fit(X, y, categorical_features=[1])
    text = model.compile("c")
    assert "isnan(" in text and " == " in text and model.get_depth() > 5
    library = build_library(tmp_path, "#include <math.h>\ndouble predict(const double* X) {\n" + text + "}\n")
    library.predict.restype = ctypes.c_double
    rows = sample_rows(X, rng)
    compiled = np.array(run_rows(library.predict, rows))
    assert compiled.view(np.uint64).tolist() == model.predict(rows).view(np.uint64).tolist()


def test_compiled_classifier_matches_predict(tmp_path):
    X, signal, rng = training_data(1)
    y = np.digitize(signal + rng.normal(size=len(signal)) * 0.3, [0.0, 1.0]) * 2.5
    model = core.DecisionTreeClassifier(max_depth=8)
    model.fit(X, y, categorical_features=[1])
    text = model.compile("c")
    assert "isnan(" in text and " == " in text
    library = build_library(tmp_path, "#include <math.h>\nint predict(const double* X) {\n" + text + "}\n")
    library.predict.restype = ctypes.c_int
    rows = sample_rows(X, rng)
    labels = model.classes_[run_rows(library.predict, rows)]
    assert labels.tolist() == model.predict(rows).tolist()


@pytest.mark.parametrize("cls, result", [(core.DecisionTreeRegressor, ctypes.c_double),
                                         (core.DecisionTreeClassifier, ctypes.c_int)])
def test_the_wrapping_that_help_shows_compiles_to_predict(tmp_path, cls, result):
    X, signal, rng = training_data(2)
    model = cls(max_depth=6)
    model.fit(X, np.round(signal))
    example = re.search(r"    source = \(.*?\)\n", cls.__doc__, re.DOTALL).group(0)
    scope = {"model": model}
    exec(textwrap.dedent(example), scope)
    library = build_library(tmp_path, scope["source"])
    library.predict.restype = result
    rows = sample_rows(X, rng)
    compiled = np.array(run_rows(library.predict, rows), dtype=float)
    if cls is core.DecisionTreeClassifier:
        compiled = model.classes_[compiled.astype(np.int64)]
    np.testing.assert_array_equal(compiled, model.predict(rows))


def test_non_finite_values_compile(tmp_path):
    nodes = [
        split(0, float("inf"), 1, 4, [0]),
        split(1, 0, 2, 3, [0], categories=[NAN, 1.0]),
        leaf(1.0),
        leaf(-np.inf),
        leaf(NAN),
    ]
    model = regressor(nodes)
    source = "#include <math.h>\ndouble predict(const double* X) {\n" + model.compile("c") + "}\n"
    library = build_library(tmp_path, source)
    library.predict.restype = ctypes.c_double
    rows = np.array([[1.0, 1.0], [1.0, 2.0], [np.inf, 1.0], [NAN, 1.0], [1.0, NAN]])
    compiled = np.array(run_rows(library.predict, rows))
    assert compiled.view(np.uint64).tolist() == model.predict(rows).view(np.uint64).tolist()
