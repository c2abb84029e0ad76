"""help() of every name of the module: its examples run, and its sections are there.

Every class and function documents itself in numpydoc sections: a one-line summary,
Parameters naming every argument of its signature, Returns (functions and methods),
Attributes naming every property of a class, and Examples that run. Each public
method of a class has a summary, Parameters and Returns. The texts are records
beside the binding files (src/binding/py/doc.hpp says where).
"""

import doctest
import inspect
import re

import pytest

import velmoran._core as core

# Methods every class shares, documented once for all (binding/py/doc.cpp) or
# part of the pickling protocol.
PROTOCOL_METHODS = {"__getstate__", "__setstate__", "__reduce_ex__"}


def public_names():
    return sorted(core.__all__)


def methods_of(cls):
    for name, member in vars(cls).items():
        if name.startswith("_"):
            continue
        if type(member).__name__ in ("method_descriptor", "classmethod_descriptor"):
            yield name, getattr(cls, name)


def properties_of(cls):
    return [n for n, d in vars(cls).items() if type(d).__name__ == "getset_descriptor" and not n.startswith("_")]


def docstrings():
    """(qualified name, text) of every name and its methods that has a text."""
    for name in public_names():
        obj = getattr(core, name)
        yield name, obj.__doc__
        if isinstance(obj, type):
            for method_name, method in methods_of(obj):
                yield f"{name}.{method_name}", method.__doc__


def sections(text):
    """{title: [lines]} of a numpydoc text; "" holds the lines before the first section."""
    found = {"": []}
    current = ""
    lines = (text or "").splitlines()
    for i, line in enumerate(lines):
        if i + 1 < len(lines) and line and re.fullmatch("-{%d}" % len(line), lines[i + 1]):
            current = line
            found[current] = []
        elif not re.fullmatch("-+", line) or current == "":
            found[current].append(line)
    return found


def entries(lines):
    """The names of the entries of a section: `name : type` lines at the margin."""
    return [line.split(" : ")[0] for line in lines if line and not line.startswith(" ")]


def parameter_names(obj):
    try:
        params = inspect.signature(obj).parameters.values()
    except ValueError:  # a class without a constructor (PyTree)
        return []
    return [("*" + p.name if p.kind == p.VAR_POSITIONAL else p.name) for p in params if p.name not in ("self", "cls")]


def problems(name, obj, *, is_method=False):
    """What the help text of `obj` lacks."""
    text = obj.__doc__
    if not text:
        return [f"{name}: no help text"]
    found = sections(text)
    wrong = []
    head = [line for line in found[""] if line.strip()]
    if not head or not head[0].endswith("."):
        wrong.append(f"{name}: no one-line summary ending in a full stop")
    expected = parameter_names(obj)
    documented = entries(found.get("Parameters", []))
    if documented != expected:
        wrong.append(f"{name}: Parameters {documented} do not match the signature {expected}")
    # The signature spells a default it cannot hold as "..."; the text names it.
    elided = [line.split(" :")[0] for line in found.get("Parameters", []) if line.endswith("default=...")]
    if elided:
        wrong.append(f"{name}: Parameters {elided} do not name their default")
    if isinstance(obj, type):
        missing = [p for p in properties_of(obj) if p not in entries(found.get("Attributes", []))]
        if missing:
            wrong.append(f"{name}: Attributes lack {missing}")
        for method_name, method in methods_of(obj):
            wrong += problems(f"{name}.{method_name}", method, is_method=True)
    elif not found.get("Returns"):
        wrong.append(f"{name}: no Returns")
    if not is_method and not any(line.startswith(">>>") for line in found.get("Examples", [])):
        wrong.append(f"{name}: no Examples")
    return wrong


@pytest.mark.parametrize("name, text", [pytest.param(n, t, id=n) for n, t in docstrings() if t and ">>>" in t])
def test_every_example_runs_as_shown(name, text):
    test = doctest.DocTestParser().get_doctest(text, {}, name, None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    report = []
    runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)


@pytest.mark.parametrize("name", public_names())
def test_every_name_has_its_sections(name):
    assert problems(name, getattr(core, name)) == []



# Conventions unlike the peers' that a user would otherwise meet with no word: the
# phrase of the help text (its class's methods included) that says each.
CONVENTIONS_SAID = [
    ("Isomap", "unit eigenvectors"),
    ("Isomap", "taken by largest magnitude"),
    ("SVC", "training accuracy of 0.906"),
    ("precision_score", "those of y_true only"),
    ("recall_score", "those of y_true only"),
    ("f1_score", "those of y_true only"),
    ("log_loss", "Map the classes to 0 and 1"),
    ("roc_auc_score", "The positive label is 1"),
    ("r2_score", "A constant y_true"),
    ("mean_absolute_percentage_error", "divided by 2.2e-16"),
    ("train_test_split", "train_size=1.0 means one training row"),
    ("train_test_split", "truncated (2.5 gives 2)"),
    ("train_test_split", "leaves some classes out"),
    ("MultiOutputRegressor", "float32, integers, a Python list or an (n, 1) column are refused"),
    ("MiniBatchKMeans", "cluster_centers_[labels.astype(int)]"),
    ("PLSRegression", "y[:, None]"),
    ("CCA", "y[:, None]"),
    ("LogisticRegression", "one per class against the rest"),
    ("RFE", "ranking_ counts down"),
]


@pytest.mark.parametrize("name, phrase", CONVENTIONS_SAID)
def test_conventions_unlike_the_peers_are_said(name, phrase):
    obj = getattr(core, name)
    texts = [obj.__doc__] + [getattr(obj, m).__doc__ or "" for m in dir(obj) if not m.startswith("_")]
    assert phrase in " ".join(" ".join(texts).split())
