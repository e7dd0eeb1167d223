# Two commands for a fresh machine: `make demo` and `make test`.
# `make test` runs the suite in the release build (with the fuzz targets, built by clang in
# $(BUILD)/fuzz-clang) and then again in a build under AddressSanitizer and
# UndefinedBehaviorSanitizer ($(SANITIZE_BUILD)).
BUILD ?= build
SANITIZE_BUILD ?= $(BUILD)/sanitize
JOBS ?= $(shell nproc)
DEMO_DIR ?= $(BUILD)/demo

.PHONY: setup build sanitize-build demo test clean

setup:
	bash scripts/setup

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# -O1 keeps the instrumented build quick to compile and its reports exact.
sanitize-build: setup
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" \
	  -DENABLE_ASAN=ON -DENABLE_UBSAN=ON -DBUILD_FUZZERS=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

demo: build
	bash examples/run_demo.sh $(BUILD) $(DEMO_DIR)

test: build sanitize-build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
