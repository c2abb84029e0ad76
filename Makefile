# `make demo` and `make test` set everything up on a fresh Debian machine with Python 3.11+.
PYTHON ?= python3
VENV ?= .venv
PY := $(VENV)/bin/python
BUILD_DIR := build/release
SANITIZE_VENV := .venv-sanitize
SANITIZE_BUILD_DIR := build/sanitize
TSAN_VENV := .venv-tsan
TSAN_BUILD_DIR := build/tsan
# The second compiler the engine is built with: clang 16 or later.
CLANG_VERSION ?= 16
CLANG_VENV := .venv-clang
CLANG_BUILD_DIR := build/clang
# What building the engine needs: a compiler, the interpreter's headers and venv
# module, and the libraries the core links; the C++ tests add GoogleTest.
APT_PACKAGES := g++ python3-dev python3-venv libeigen3-dev libtbb-dev libicu-dev
TEST_APT_PACKAGES := libgtest-dev
CLANG_APT_PACKAGES := clang-$(CLANG_VERSION)
# pip's arguments that build the engine with the venv's own build tools and install it.
INSTALL_ENGINE = -m pip install -q --no-build-isolation
WITHOUT_TESTS := -C cmake.define.VELMORAN_BUILD_TESTS=OFF
WITH_TESTS := -C cmake.define.VELMORAN_BUILD_TESTS=ON

.PHONY: demo test format-check format test-sanitize build-sanitize test-tsan build-tsan build-clang test-clang fuzz engine build \
	system-deps test-system-deps clang-deps bench clean

demo: engine
	$(PY) examples/quickstart.py

test: format-check build
	$(BUILD_DIR)/core_tests --gtest_brief=1
	$(PY) -m pytest -q

# The engine alone, for the demo.
engine: system-deps $(VENV)/.ready
	$(PY) $(INSTALL_ENGINE) --no-deps $(WITHOUT_TESTS) .

# The engine and the C++ tests of the core (build/release/core_tests), with the
# compile commands where editors and clang tools look for them.
build: system-deps test-system-deps $(VENV)/.ready
	$(PY) $(INSTALL_ENGINE) --no-deps $(WITH_TESTS) .
	ln -sf $(BUILD_DIR)/compile_commands.json compile_commands.json

# The C++ sources against .clang-format; the formatter is pinned, since its versions
# lay code out differently. `make format` rewrites them in place.
CLANG_FORMAT := $(VENV)/bin/clang-format
CLANG_FORMAT_VERSION := 18.1.8
CPP_SOURCES = $$(find src tests/cpp -name '*.cpp' -o -name '*.hpp')

$(CLANG_FORMAT): | $(VENV)/.ready
	$(PY) -m pip install -q "clang-format==$(CLANG_FORMAT_VERSION)"

format-check: $(CLANG_FORMAT)
	$(CLANG_FORMAT) --dry-run -Werror $(CPP_SOURCES)

format: $(CLANG_FORMAT)
	$(CLANG_FORMAT) -i $(CPP_SOURCES)

# Installs the Debian packages of the list given that are missing.
define apt_install
	@missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
		sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
		echo "installing$$missing"; \
		$$sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq $$missing; \
	fi
endef

system-deps:
	$(call apt_install,$(APT_PACKAGES))

test-system-deps:
	$(call apt_install,$(TEST_APT_PACKAGES))

clang-deps:
	$(call apt_install,$(CLANG_APT_PACKAGES))

# Each venv (the normal one, the sanitizer ones and clang's) is set up the same way.
%/.ready: pyproject.toml | system-deps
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

build-sanitize: system-deps test-system-deps $(SANITIZE_VENV)/.ready
	$(SANITIZE_VENV)/bin/python $(INSTALL_ENGINE) --no-deps -C build-dir=$(SANITIZE_BUILD_DIR) -C install.strip=false \
		-C cmake.define.VELMORAN_SANITIZE=ON $(WITH_TESTS) .

test-sanitize: build-sanitize
	$(SANITIZE_ENV) $(SANITIZE_BUILD_DIR)/core_tests --gtest_brief=1
	$(SANITIZE_PYTEST)

# The concurrency tests against a ThreadSanitizer build, in its own venv and build dir.
# As above, the runtime is preloaded with the C++ runtime and Python objects come from
# malloc, so that memory the interpreter frees and reuses is seen as new; the runtime
# wants its fixed memory layout, so address randomisation is off for the run. NumPy's
# BLAS hands work to threads of its own through waits the sanitizer cannot see, so it
# runs on the calling thread here. A race report makes the run fail when the process ends;
# the one report suppressed is glibc's release of a thread's thread-local block.
TSAN_ENV = VELMORAN_SANITIZER=1 LD_PRELOAD="$$($(CXX) -print-file-name=libtsan.so) $$($(CXX) -print-file-name=libstdc++.so)" \
	TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan_suppressions.txt" PYTHONMALLOC=malloc OPENBLAS_NUM_THREADS=1

build-tsan: system-deps test-system-deps $(TSAN_VENV)/.ready
	$(TSAN_VENV)/bin/python $(INSTALL_ENGINE) --no-deps -C build-dir=$(TSAN_BUILD_DIR) -C install.strip=false \
		-C cmake.define.VELMORAN_SANITIZE_THREAD=ON $(WITHOUT_TESTS) .

test-tsan: build-tsan
	$(TSAN_ENV) setarch -R $(TSAN_VENV)/bin/python -m pytest -q --capture=sys tests/test_concurrency.py

# The engine and the C++ tests built by clang, in their own venv and build dir. CI only
# builds them, to see that clang takes the code: unoptimised, in a third of the time of
# -O3; `make test-clang CLANG_OPTIMIZE=-O3` runs the suites on the build users get.
CLANG_OPTIMIZE ?= -O0
build-clang: system-deps test-system-deps clang-deps $(CLANG_VENV)/.ready
	$(CLANG_VENV)/bin/python $(INSTALL_ENGINE) --no-deps -C build-dir=$(CLANG_BUILD_DIR) \
		-C cmake.define.CMAKE_CXX_COMPILER=clang++-$(CLANG_VERSION) \
		-C "cmake.define.CMAKE_CXX_FLAGS_RELEASE=$(CLANG_OPTIMIZE) -DNDEBUG" $(WITH_TESTS) .

test-clang: build-clang
	$(CLANG_BUILD_DIR)/core_tests --gtest_brief=1
	$(CLANG_VENV)/bin/python -m pytest -q

# A longer run of the state fuzzing than the suite's, on the sanitizer build, with
# every damaged checkpoint file (the suite loads a sample of them).
fuzz: build-sanitize
	VELMORAN_FUZZ_ROUNDS=50 VELMORAN_FUZZ_CHECKPOINT_STEP=1 $(SANITIZE_PYTEST) tests/test_fuzz_state.py

# The engine with the peers it is measured against (the `bench` extra).
bench: system-deps $(VENV)/.ready
	$(PY) $(INSTALL_ENGINE) $(WITHOUT_TESTS) ".[bench]"
	$(PY) bench/run.py

clean:
	rm -rf build $(VENV) $(SANITIZE_VENV) $(TSAN_VENV) $(CLANG_VENV)
