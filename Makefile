# `make demo` and `make test` set everything up on a fresh Debian machine with Python 3.11+.
PYTHON ?= python3
VENV ?= .venv
PY := $(VENV)/bin/python
BUILD_DIR := build/release
APT_PACKAGES := libeigen3-dev libtbb-dev libicu-dev libgtest-dev g++ make

.PHONY: demo test build system-deps bench clean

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

$(VENV)/.ready: pyproject.toml
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q "numpy>=2" pytest "scikit-build-core>=0.10" "cmake>=3.24" ninja
	touch $@

bench: build
	$(PY) -m pip install -q scikit-learn lightgbm
	$(PY) bench/run.py

clean:
	rm -rf build $(VENV)
