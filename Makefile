# The two commands of the README: `make demo` runs the tour, `make test` runs the whole suite.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The build shows its progress and the result; the sub-makes of CMake's generator would add a
# line for every directory they enter and leave, and the configure step its checks.
MAKEFLAGS += --no-print-directory

.PHONY: all deps build test demo fuzz clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) --log-level=NOTICE $(CMAKE_FLAGS)
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)

# Runs every fuzz target for FUZZ_SECONDS each (default 60).
fuzz: deps
	@scripts/fuzz.sh $${FUZZ_SECONDS:-60}

clean:
	rm -rf $(BUILD) build-asan build-fuzz
