"""Damaged state records fed to __setstate__ and load_checkpoint.

An ordinary exception is the only acceptable way to refuse one. A crash, a
sanitizer report, a hang or an internal fault (outside a class's short list of
deliberate ones) fails the run; so does an object that a refused state changed,
or an accepted state that does not encode back to the bytes it came from.
"""

import faulthandler
import os
import re
import sys
import types
import zlib

import pytest

import velmoran._core as core
from registry import ENTRIES, by_name
from state_mutations import mutations

# `make fuzz` raises this for a longer run.
ROUNDS = int(os.environ.get("VELMORAN_FUZZ_ROUNDS", "1"))
# A checkpoint file holds the state record itself, whose decoding the __setstate__
# test fuzzes in full: the suite loads every STEP-th damaged file, `make fuzz` all.
CHECKPOINT_STEP = int(os.environ.get("VELMORAN_FUZZ_CHECKPOINT_STEP", "20"))
HANG_SECONDS = 300

PICKLING = [e for e in ENTRIES if e.pickles]
CHECKPOINTED = [e for e in ENTRIES if e.checkpoints]

# Records of texts beyond the registry's fitted objects: empty, multi-byte and
# longer texts, in lists of several lengths.
TEXT_STARTS = {
    "LabelEncoder": lambda e: e.fit_str(["b", "", "é", "a~z", "日本語", "b"]),
    "OneHotEncoder": lambda e: e.fit_str([["ß", "", "ß"], ["日本", "a", "ab"]]),
}


@pytest.fixture
def hang_guard():
    # A decoder stuck in a loop holds the interpreter lock for good; this ends
    # the process with every thread's traceback instead of stalling CI.
    faulthandler.dump_traceback_later(HANG_SECONDS * ROUNDS, exit=True, file=sys.__stderr__)
    yield
    faulthandler.cancel_dump_traceback_later()


def tolerated(record, call, *args):
    """(True, result) of call(*args), or (False, None) when it raised an ordinary exception."""
    try:
        return True, call(*args)
    except Exception:
        return False, None
    except core.InternalFault as fault:
        if any(re.fullmatch(pattern, str(fault)) for pattern in record.deliberate_faults):
            return False, None
        raise


def exercise(record, obj, source):
    """Uses an object restored from `source`: its state, its properties and its methods."""
    assert source.startswith(obj.__getstate__()), "an accepted state encodes back to different bytes"
    for name, attribute in vars(record.cls).items():
        if isinstance(attribute, types.GetSetDescriptorType):
            tolerated(record, getattr, obj, name)
    tolerated(record, record.use, obj)


def seed_of(record, start):
    return zlib.crc32(f"{record.name}/{start}".encode())


def start_object(record, start):
    if start != "texts":
        return getattr(record, start)()
    obj = record.default()
    TEXT_STARTS[record.name](obj)
    return obj


def fuzz_cases(record, start):
    valid = start_object(record, start).__getstate__()
    return mutations(valid, seed_of(record, start), ROUNDS)


def with_case_note(check, record, start, label, data):
    try:
        check()
    except BaseException as error:
        error.add_note(f"{record.name}, {start} record, {label}: {data.hex()}")
        raise


SETSTATE_CASES = [
    pytest.param(record, start, id=f"{record.name}-{start}")
    for record in PICKLING
    for start in ("default", "fitted", *(("texts",) if record.name in TEXT_STARTS else ()))
]


@pytest.mark.parametrize("record, start", SETSTATE_CASES)
def test_setstate_refuses_damaged_records_cleanly(record, start, hang_guard):
    target = record.default()

    def check(data):
        before = target.__getstate__()
        accepted, _ = tolerated(record, target.__setstate__, data)
        if accepted:
            exercise(record, target, data)
        else:
            assert target.__getstate__() == before, "a refused state changed the object"

    for label, data in fuzz_cases(record, start):
        with_case_note(lambda: check(data), record, start, label, data)


@pytest.mark.parametrize("start", ["default", "fitted"])
@pytest.mark.parametrize(
    "record",
    CHECKPOINTED or [pytest.param(None, id="none", marks=pytest.mark.skip(reason="no class has checkpoint files yet"))],
    ids=by_name,
)
def test_load_checkpoint_refuses_damaged_files_cleanly(record, start, tmp_path, hang_guard):
    path = tmp_path / "model.ckpt"

    def check(data):
        path.write_bytes(data)
        accepted, loaded = tolerated(record, record.cls.load_checkpoint, str(path))
        if accepted:
            exercise(record, loaded, data)

    for label, data in fuzz_cases(record, start)[::CHECKPOINT_STEP]:
        with_case_note(lambda: check(data), record, start, label, data)
