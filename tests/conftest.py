import os

import pytest

# The sanitizer build's allocator aborts the process on a request it cannot meet
# instead of failing it, so tests that ask for an impossible amount of memory on
# purpose only run on the normal build.
UNDER_SANITIZER = os.environ.get("VELMORAN_SANITIZER") == "1"


def pytest_configure(config):
    config.addinivalue_line("markers", "huge_allocation: asks for an impossible amount of memory on purpose")


def pytest_collection_modifyitems(config, items):
    if not UNDER_SANITIZER:
        return
    skip = pytest.mark.skip(reason="the sanitizer's allocator aborts on impossible requests")
    for item in items:
        if "huge_allocation" in item.keywords:
            item.add_marker(skip)
