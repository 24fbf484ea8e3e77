# `make test`, `make test-sanitize` and `make demo` install what is missing
# (Debian packages), configure and build with Meson into build/ (build-san/
# for the sanitizer lane).
PYTHON := /usr/bin/python3
BUILD := build
PACKAGES := g++ pkg-config meson ninja-build python3-dev python3-venv python3-pip python3-mesonpy \
	pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-hypothesis \
	libtbb-dev libabsl-dev nlohmann-json3-dev libgtest-dev libbenchmark-dev time mypy graphviz
PYENV := PYTHONPATH=$(CURDIR)/$(BUILD)/python

.PHONY: all deps configure build test test-cpp test-py build-sanitize test-sanitize demo bench bench-generate stub clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing: $$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	  else \
	    echo "Missing packages. Run:"; \
	    echo "  sudo apt-get install -y --no-install-recommends $$missing"; \
	    exit 1; \
	  fi; \
	fi

configure: deps
	@if [ -f $(BUILD)/build.ninja ]; then meson setup --reconfigure $(BUILD) -Ddev=true >/dev/null; \
	else meson setup $(BUILD) -Ddev=true; fi

build: configure
	ninja -C $(BUILD)

test-cpp: build
	$(BUILD)/dravik_tests --gtest_brief=1

test-py: build
	$(PYENV) $(PYTHON) tools/gen_stub.py --check
	$(PYENV) $(PYTHON) -m pytest -q -p no:cacheprovider tests
	$(PYENV) $(PYTHON) tools/typecheck.py

test: test-cpp test-py

# AddressSanitizer + UndefinedBehaviorSanitizer build in its own directory:
# unoptimised with line tables only, which halves the compile time of an
# optimised build and keeps the reports readable. Any sanitizer report fails
# the run. The interpreter is not built with ASan, so the runtime is preloaded
# (with libstdc++, or the first C++ throw aborts) and its leak check, which
# would report the interpreter's own allocations, is off.
SAN_BUILD := build-san
SAN_SETUP := -Ddev=true -Db_sanitize=address,undefined -Db_lundef=false \
	--buildtype=plain -Dcpp_args=-g1
SAN_ENV := UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
SAN_PY_ENV := $(SAN_ENV) ASAN_OPTIONS=detect_leaks=0 \
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	PYTHONPATH=$(CURDIR)/$(SAN_BUILD)/python

build-sanitize: deps
	@if [ -f $(SAN_BUILD)/build.ninja ]; then meson setup --reconfigure $(SAN_BUILD) $(SAN_SETUP) >/dev/null; \
	else meson setup $(SAN_BUILD) $(SAN_SETUP); fi
	ninja -C $(SAN_BUILD)

test-sanitize: build-sanitize
	$(SAN_ENV) $(SAN_BUILD)/dravik_tests --gtest_brief=1
	$(SAN_PY_ENV) $(PYTHON) -m pytest -q -p no:cacheprovider tests

# Only the Python package: the demo needs neither the C++ tests nor the benchmarks.
demo: configure
	ninja -C $(BUILD) package
	$(PYENV) $(PYTHON) tools/demo.py

bench: build
	$(BUILD)/dravik_perf

# Wall time, peak memory, classes and counters of the command-line search.
bench-generate: build
	$(PYENV) $(PYTHON) bench/generate.py

# Regenerates the committed type stub after changing a binding.
stub: build
	$(PYENV) $(PYTHON) tools/gen_stub.py

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
