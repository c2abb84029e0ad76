"""Fits must give the same bits as the recorded ones, on any pool size."""

import hashlib
import json

import numpy as np
import pytest

from fitted_records import RECORDS
from pool_runs import output_with_pool

SCRIPT = """
import hashlib, json, sys
sys.path.insert(0, {tests!r})
import numpy as np
from fitted_records import fitted_outputs, flatten
print(json.dumps({{k: [v.dtype.str, v.shape, hashlib.sha256(np.ascontiguousarray(v).tobytes()).hexdigest()]
                  for k, v in flatten(fitted_outputs()).items()}}))
"""


def summary(array):
    return [array.dtype.str, list(array.shape), hashlib.sha256(np.ascontiguousarray(array).tobytes()).hexdigest()]


@pytest.mark.parametrize("threads", [1, 3, None])
def test_fits_match_the_records(threads):
    recorded = np.load(RECORDS)
    expected = {key: summary(recorded[key]) for key in recorded.files}
    fresh = json.loads(output_with_pool(SCRIPT.format(tests=str(RECORDS.parent.parent)), threads))
    fresh = {key: [dtype, list(shape), digest] for key, (dtype, shape, digest) in fresh.items()}
    assert fresh.keys() == expected.keys()
    differing = sorted(key for key in expected if fresh[key] != expected[key])
    assert not differing, f"fits differ from the records in {differing}"
