"""Answers that do not depend on the data's units: every class of the registry
whose fit reads a sample matrix is fitted on X, X x 1e-3 and X x 1e3, with the
settings that carry X's unit scaled along (registry.UNITS), and must give the
same labels, ratios, neighbours and predictions. A class whose answer depends on
the units by design says so in its help()."""
import numpy as np
import pytest

from registry import ENTRIES, UNITS, Units

SCALES = (1e-3, 1e3)


def takes_data_in_units(entry):
    return (entry.fit_takes_X and entry.fit_args is not None) or entry.constructed_from is not None


def test_every_class_fitted_on_data_in_units_says_how_it_answers_other_units():
    expected = {entry.name for entry in ENTRIES if takes_data_in_units(entry)}
    assert set(UNITS) == expected


def fitted_in(entry, units, scale):
    obj = units.make(scale) if units.make else entry.make() if entry.make else entry.cls()
    args = units.fit_args() if units.fit_args else entry.fit_args() if entry.fit_args else None
    if args is not None and entry.constructed_from is None:
        args = list(args)
        args[0] = args[0] * scale
        getattr(obj, entry.fit)(*args)
    return obj


def assert_agree(got, expected, rtol, where="answer"):
    if isinstance(expected, (list, tuple)):
        assert isinstance(got, (list, tuple)) and len(got) == len(expected), where
        for i, (g, e) in enumerate(zip(got, expected)):
            assert_agree(g, e, rtol, f"{where}[{i}]")
        return
    if expected is None or isinstance(expected, (bool, str)):
        assert got == expected, where
        return
    got, expected = np.asarray(got), np.asarray(expected)
    if expected.dtype.kind == "f":
        np.testing.assert_allclose(got, expected, rtol=rtol, atol=rtol * rtol, err_msg=where)
    else:
        np.testing.assert_array_equal(got, expected, err_msg=where)


@pytest.mark.parametrize("scale", SCALES)
@pytest.mark.parametrize("name", sorted(name for name, units in UNITS.items() if isinstance(units, Units)))
def test_data_in_other_units_gives_the_same_answer(name, scale):
    entry = next(entry for entry in ENTRIES if entry.name == name)
    units = UNITS[name]
    unit = units.answer(fitted_in(entry, units, 1.0), 1.0)
    assert_agree(units.answer(fitted_in(entry, units, scale), scale), unit, units.rtol)


@pytest.mark.parametrize("name", sorted(name for name, units in UNITS.items() if isinstance(units, str)))
def test_a_class_whose_answer_depends_on_units_says_so(name):
    entry = next(entry for entry in ENTRIES if entry.name == name)
    assert UNITS[name] in " ".join(entry.cls.__doc__.split())
