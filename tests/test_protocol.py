"""What every class of the module shares, checked for each entry of the registry:
its type and signature, its keywords, pickling and state decoding, checkpoint
files, and fits and reads that take X in any memory order."""

import copy
import errno
import inspect
import os
import pickle
import stat
import struct
import types
import weakref

import numpy as np
import pytest

import velmoran._core as core
from registry import ENTRIES, by_name, parameters


def for_entries(condition=lambda entry: True):
    return pytest.mark.parametrize("entry", [e for e in ENTRIES if condition(e)], ids=by_name)


def same(a, b):
    """Equal to the bit: arrays by dtype, shape and bytes, floats by their bits."""
    if isinstance(a, np.ndarray):
        if not (isinstance(b, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape):
            return False
        return same(a.tolist(), b.tolist()) if a.dtype == object else a.tobytes() == b.tobytes()
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, float):
        return isinstance(b, float) and struct.pack("<d", a) == struct.pack("<d", b)
    return type(a) is type(b) and a == b


def assert_same_model(entry, obj, expected):
    """obj reads like expected: the same state record and the same results."""
    assert type(obj) is entry.cls
    if entry.pickles:
        assert obj.__getstate__() == expected.__getstate__()
    assert same(entry.use(obj), entry.use(expected))


def methods(cls):
    return {
        name: attribute
        for name, attribute in vars(cls).items()
        if isinstance(attribute, (types.MethodDescriptorType, types.ClassMethodDescriptorType))
    }


# ---- the registry itself --------------------------------------------------------------


def test_every_class_has_an_entry_that_says_what_it_offers():
    classes = {name for name in core.__all__ if isinstance(getattr(core, name), type)}
    entries = {e.name for e in ENTRIES}
    assert len(entries) == len(ENTRIES), "a class has two entries"
    assert not classes - entries, f"add an Entry to tests/registry.py for {sorted(classes - entries)}"
    assert not entries - classes, f"entries for classes the module does not register: {sorted(entries - classes)}"
    for e in ENTRIES:
        assert e.pickles == ("__setstate__" in vars(e.cls)), f"{e.name}: state_error says whether it pickles"
        assert e.checkpoints == ("load_checkpoint" in vars(e.cls)), f"{e.name}: checkpoints"


# ---- the type -------------------------------------------------------------------------------


@for_entries()
def test_final_type_with_its_signature(entry):
    cls = entry.cls
    assert (cls.__module__, cls.__qualname__) == ("velmoran._core", entry.name)
    assert cls.__text_signature__ == entry.signature
    if entry.signature is None:
        with pytest.raises(TypeError, match="^No constructor defined$"):
            cls()
    else:
        inspect.signature(cls)  # parses
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    obj = entry.fitted()
    with pytest.raises(AttributeError):
        obj.undeclared_attribute = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)


def required_parameters(entry):
    if entry.signature is None:
        return []
    parameters = inspect.signature(entry.cls).parameters.values()
    return [p.name for p in parameters if p.default is p.empty and p.kind is not p.VAR_POSITIONAL]


@for_entries(required_parameters)
def test_parameters_without_default_are_required(entry):
    """A parameter the signature lists without a default cannot be left out."""
    names = required_parameters(entry)

    def missing(left_out):  # no class requires more than two arguments
        listed = " and ".join(f"'{n}'" for n in left_out)
        plural = "s" if len(left_out) > 1 else ""
        return f"^{entry.name}\\(\\) missing {len(left_out)} required argument{plural}: {listed}$"

    with pytest.raises(TypeError, match=missing(names)):
        entry.cls()
    # Arguments are matched to parameters before any is converted, so None stands in.
    with pytest.raises(TypeError, match=missing(names[-1:])):
        entry.cls(*[None] * (len(names) - 1))


@for_entries()
def test_methods_are_signed(entry):
    for name, method in methods(entry.cls).items():
        first = "($cls" if isinstance(method, types.ClassMethodDescriptorType) else "($self"
        assert method.__text_signature__.startswith(first), name
        inspect.signature(method)  # parses
    if entry.pickles:
        assert entry.cls.__getstate__.__text_signature__ == "($self)"
        assert entry.cls.__setstate__.__text_signature__ == "($self, state)"
    if entry.checkpoints:
        assert entry.cls.save_checkpoint.__text_signature__ == "($self, filepath)"
        assert entry.cls.load_checkpoint.__text_signature__ == "($cls, filepath)"


class Unconvertible:
    """An argument no parameter takes."""


def assert_takes_keywords(call, names, first=None):
    """call(**names) gets past argument reading, to the conversion of the first
    of them (or of `first`, when the ones before it take any object), never to
    an unknown, missing or duplicate name."""
    with pytest.raises(TypeError) as caught:
        call(**{name: Unconvertible() for name in names})
    assert str(caught.value).startswith(f"argument '{first or names[0]}': "), str(caught.value)


@for_entries()
def test_every_keyword_of_a_signature_is_taken(entry):
    if entry.signature is not None:
        names = [p.name for p in parameters(entry.cls)]
        converted = [n for n in names if f"__init__.{n}" not in entry.any_object]
        if converted:
            assert_takes_keywords(entry.cls, names, first=converted[0])
        # The signature's defaults are the constructor's.
        defaults = {p.name: p.default for p in parameters(entry.cls) if p.default is not Ellipsis}
        # A class with a required parameter builds no object from defaults alone.
        if inspect.Parameter.empty not in defaults.values():
            built = entry.cls(**defaults)
            if entry.pickles:
                assert built.__getstate__() == entry.cls().__getstate__()
    obj = entry.fitted()
    for name, method in methods(entry.cls).items():
        names = [p.name for p in parameters(method)]
        converted = [n for n in names if f"{name}.{n}" not in entry.any_object]
        if converted:
            assert_takes_keywords(getattr(obj, name), names, first=converted[0])


# ---- pickling and state records ---------------------------------------------------------------

pickling = for_entries(lambda e: e.pickles)


@pickling
def test_pickle_and_deep_copy_round_trips(entry):
    for obj in (entry.default(), entry.fitted()):
        for restored in (pickle.loads(pickle.dumps(obj)), copy.deepcopy(obj)):
            assert type(restored) is entry.cls and restored.__getstate__() == obj.__getstate__()
    obj = entry.fitted()
    assert_same_model(entry, pickle.loads(pickle.dumps(obj)), obj)


@pickling
def test_pickle_protocols_before_2_are_refused_by_name(entry):
    obj = entry.fitted()
    for protocol in (0, 1):
        message = f"^cannot pickle '{entry.name}' object with protocol {protocol}: protocol 2 or later is needed$"
        with pytest.raises(TypeError, match=message):
            pickle.dumps(obj, protocol=protocol)
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        assert_same_model(entry, pickle.loads(pickle.dumps(obj, protocol=protocol)), obj)


class StateBytes(bytes):
    pass


@pickling
@pytest.mark.parametrize("start", ["default", "fitted"])
def test_setstate_takes_bytes_only_and_ignores_trailing_bytes(entry, start):
    source = getattr(entry, start)()
    state = source.__getstate__()
    target = entry.default()
    for other in (bytearray(state), memoryview(state), state.hex()):
        with pytest.raises(TypeError, match="^argument 'state': "):
            target.__setstate__(other)
    target.__setstate__(StateBytes(state + b"\xff\x00\x01"))
    assert target.__getstate__() == state
    if start == "fitted":
        assert_same_model(entry, target, source)


@pickling
@pytest.mark.parametrize("cut", [0, 1], ids=["empty", "last-byte-cut"])
def test_a_refused_state_leaves_the_object_unchanged(entry, cut):
    obj = entry.fitted()
    state, used = obj.__getstate__(), entry.use(obj)
    with pytest.raises(entry.state_error, match="^io error: unexpected end of file$") as caught:
        obj.__setstate__(state[: len(state) - 1] if cut else b"")
    assert type(caught.value) is entry.state_error
    assert obj.__getstate__() == state
    assert same(entry.use(obj), used)


# ---- checkpoint files -------------------------------------------------------------------------

checkpointing = for_entries(lambda e: e.checkpoints)


@checkpointing
def test_checkpoint_round_trip(entry, tmp_path):
    obj = entry.fitted()
    path = tmp_path / "model.ckpt"
    assert obj.save_checkpoint(str(path)) is None
    assert path.read_bytes() == obj.__getstate__()
    path.write_bytes(path.read_bytes() + b"trailing")
    assert_same_model(entry, entry.cls.load_checkpoint(str(path)), obj)


@checkpointing
def test_checkpoint_paths_are_path_like(entry, tmp_path):
    obj = entry.fitted()
    path = tmp_path / "model.ckpt"
    obj.save_checkpoint(path)
    assert path.read_bytes() == obj.__getstate__()
    assert_same_model(entry, entry.cls.load_checkpoint(path), obj)
    assert_same_model(entry, entry.cls.load_checkpoint(os.fsencode(path)), obj)
    with pytest.raises(FileNotFoundError) as caught:
        entry.cls.load_checkpoint(tmp_path / "missing")
    assert caught.value.filename == str(tmp_path / "missing")
    with pytest.raises(TypeError, match="^argument 'filepath': expected str, bytes or os.PathLike object, not int$"):
        obj.save_checkpoint(3)
    for with_nul in (str(tmp_path / "a\0b"), os.fsencode(tmp_path / "a\0b")):
        with pytest.raises(OSError, match="file name contained an unexpected NUL byte"):
            obj.save_checkpoint(with_nul)


@checkpointing
def test_checkpoint_file_errors(entry, tmp_path):
    for damaged in (b"", entry.fitted().__getstate__()[:-1]):
        path = tmp_path / "damaged.ckpt"
        path.write_bytes(damaged)
        with pytest.raises(entry.state_error, match="^io error: failed to fill whole buffer$"):
            entry.cls.load_checkpoint(str(path))
    assert_os_error(FileNotFoundError, errno.ENOENT, tmp_path / "missing", entry.cls.load_checkpoint)
    assert_os_error(FileNotFoundError, errno.ENOENT, tmp_path / "no" / "dir", entry.default().save_checkpoint)
    assert not (tmp_path / "no").exists()
    assert_os_error(IsADirectoryError, errno.EISDIR, tmp_path, entry.cls.load_checkpoint)
    assert_os_error(IsADirectoryError, errno.EISDIR, tmp_path, entry.default().save_checkpoint)


def assert_os_error(kind, code, path, call):
    """call(path) raises the OSError subclass of errno `code`, naming the file."""
    with pytest.raises(kind) as caught:
        call(str(path))
    assert (caught.value.errno, caught.value.filename) == (code, str(path))
    assert caught.value.strerror == f"{os.strerror(code)} (os error {code})"


@checkpointing
def test_a_save_through_a_symlink_replaces_its_target(entry, tmp_path):
    target = tmp_path / "real" / "model.ckpt"
    target.parent.mkdir()
    target.write_bytes(b"old")
    target.chmod(0o640)
    link = tmp_path / "link.ckpt"
    link.symlink_to(os.path.relpath(target, tmp_path))
    obj = entry.fitted()
    obj.save_checkpoint(str(link))
    assert link.is_symlink() and target.read_bytes() == obj.__getstate__()
    assert stat.S_IMODE(target.stat().st_mode) == 0o640  # the mode of the file it replaced
    assert sorted(p.name for p in tmp_path.rglob("*")) == ["link.ckpt", "model.ckpt", "real"]


@checkpointing
def test_a_save_never_replaces_a_read_only_file_or_a_device(entry, tmp_path):
    path = tmp_path / "model.ckpt"
    path.write_bytes(b"kept")
    path.chmod(0o444)
    assert_os_error(PermissionError, errno.EACCES, path, entry.fitted().save_checkpoint)
    assert path.read_bytes() == b"kept" and stat.S_IMODE(path.stat().st_mode) == 0o444
    # A device is written to, not replaced by a regular file.
    entry.fitted().save_checkpoint("/dev/null")
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)


# ---- memory orders -------------------------------------------------------------------------


layouts = pytest.mark.parametrize(
    "layout",
    [
        np.asfortranarray,
        lambda X: X[::-1].copy()[::-1],
        lambda X: np.repeat(X, 2, axis=1)[:, ::2],
        lambda X: np.repeat(np.repeat(X, 3, axis=0), 2, axis=1)[::3, ::-2][:, ::-1],
    ],
    ids=["fortran", "reversed-rows", "column-slice", "both-strided"],
)


@for_entries(lambda e: e.fit_args and e.fit_takes_X)
@layouts
def test_a_fit_reads_any_memory_order(entry, layout):
    X = entry.fit_args()[0]
    assert isinstance(X, np.ndarray) and X.ndim == 2 and X.dtype == np.float64 and X.flags.c_contiguous, (
        "fit_args()[0] is not a C-order float64 matrix: set fit_takes_X=False"
    )
    assert np.array_equal(layout(X), X, equal_nan=True)
    if entry.refuses_strided_X and not (layout(X).flags.c_contiguous or layout(X).flags.f_contiguous):
        with pytest.raises(ValueError, match="^X is not contiguous$"):
            entry.fitted_on(layout)
        return
    assert_same_model(entry, entry.fitted_on(layout), entry.fitted())


@pytest.mark.parametrize(
    "entry, method",
    [pytest.param(e, name, id=f"{e.name}-{name}") for e in ENTRIES if e.bad_input for name in e.bad_input.reads_X],
)
@layouts
def test_predict_reads_any_memory_order(entry, method, layout):
    X = entry.fit_args()[0]
    obj = entry.fitted()
    read = getattr(obj, method)
    assert same(read(layout(X)), read(X))
