# make demo: install what is missing, build the programs the demo runs, run the example.
# make test: build everything (tests and benchmarks too) and run every test.
# JOBS=n sets the number of parallel compile jobs (default: the number of processors);
# CTEST_ARGS passes more options to ctest (e.g. CTEST_ARGS='-R e2e' runs only those).
BUILD ?= build
JOBS ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: all deps build demo test clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target demo_programs
	@scripts/run-demo $(BUILD)

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

clean:
	rm -rf $(BUILD)
