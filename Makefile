# `make demo` and `make test` set everything up on a fresh Debian machine with Python 3.11+.
PYTHON ?= python3
VENV ?= .venv
PY := $(VENV)/bin/python
BUILD_DIR := build/release
SANITIZE_VENV := .venv-sanitize
SANITIZE_BUILD_DIR := build/sanitize
APT_PACKAGES := libeigen3-dev libtbb-dev libicu-dev libgtest-dev g++ make

.PHONY: demo test test-sanitize build-sanitize fuzz build system-deps bench clean

demo: build
	$(PY) examples/quickstart.py

test: build
	$(BUILD_DIR)/core_tests --gtest_brief=1
	$(PY) -m pytest -q

build: system-deps $(VENV)/.ready
	$(PY) -m pip install -q --no-build-isolation --no-deps \
		-C cmake.define.VELMORAN_BUILD_TESTS=ON .

system-deps:
	@missing=""; for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
		sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
		echo "installing$$missing"; \
		$$sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq $$missing; \
	fi

# Each venv (the normal one and the sanitizer one) is set up the same way.
%/.ready: pyproject.toml
	$(PYTHON) -m venv $*
	$*/bin/python -m pip install -q --upgrade pip
	$*/bin/python -m pip install -q "numpy>=2" pytest "scikit-build-core>=0.10" "cmake>=3.24" ninja
	touch $@

# The same suites against an AddressSanitizer + UndefinedBehaviorSanitizer build, kept in
# its own venv and build dir. The interpreter is not instrumented, so the runtime is
# preloaded, with the C++ runtime (the interpreter does not load it, and the sanitizer
# must find its exception functions at start-up); CPython keeps memory until exit by
# design, so leak reports are off; an oversized allocation fails as it would without the
# sanitizer (the caller sees MemoryError), though an impossible one still aborts: tests
# that make one on purpose skip themselves under VELMORAN_SANITIZER; the preloaded C++ runtime releases some of its
# temporary buffers through free(), which the new/delete pairing check misreads; and Python objects come from malloc so that reads
# past a bytes object's end are caught. The module is installed unstripped for traces.
SANITIZE_ENV = VELMORAN_SANITIZER=1 LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libstdc++.so)" \
	ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:alloc_dealloc_mismatch=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 PYTHONMALLOC=malloc

# Reports are written straight to the process's stderr, which pytest's default capture
# would swallow with the dying process: capture at the Python level only.
SANITIZE_PYTEST = $(SANITIZE_ENV) $(SANITIZE_VENV)/bin/python -m pytest -q --capture=sys

build-sanitize: system-deps $(SANITIZE_VENV)/.ready
	$(SANITIZE_VENV)/bin/python -m pip install -q --no-build-isolation --no-deps \
		-C build-dir=$(SANITIZE_BUILD_DIR) -C install.strip=false -C cmake.define.VELMORAN_SANITIZE=ON \
		-C cmake.define.VELMORAN_BUILD_TESTS=ON .

test-sanitize: build-sanitize
	$(SANITIZE_ENV) $(SANITIZE_BUILD_DIR)/core_tests --gtest_brief=1
	$(SANITIZE_PYTEST)

# A longer run of the state fuzzing than the suite's, on the sanitizer build.
fuzz: build-sanitize
	VELMORAN_FUZZ_ROUNDS=50 $(SANITIZE_PYTEST) tests/test_fuzz_state.py

bench: build
	$(PY) -m pip install -q scikit-learn lightgbm faiss-cpu
	$(PY) bench/run.py

clean:
	rm -rf build $(VENV) $(SANITIZE_VENV)
