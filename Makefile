# Two commands for a fresh machine: `make demo` and `make test`.
# `make test` runs the suite in the release build (with the fuzz targets, built by clang in
# $(BUILD)/fuzz-clang) and then again in a build under AddressSanitizer and
# UndefinedBehaviorSanitizer ($(SANITIZE_BUILD)). In `make test` a warning of the project's own
# targets fails the build.
BUILD ?= build
SANITIZE_BUILD ?= $(BUILD)/sanitize
JOBS ?= $(shell nproc)
DEMO_DIR ?= $(BUILD)/demo
WERROR ?= OFF
# 1 adds the format check (scripts/check-format) to `make test`.
CHECK_FORMAT ?= 1
FORMAT_CHECK := $(if $(filter 1,$(CHECK_FORMAT)),check-format)

.PHONY: setup build sanitize-build demo check-format test clean

setup:
	bash scripts/setup

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVELQUORN_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

# -O1 keeps the instrumented build quick to compile and its reports exact.
sanitize-build: setup
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" \
	  -DENABLE_ASAN=ON -DENABLE_UBSAN=ON -DBUILD_FUZZERS=OFF -DVELQUORN_WERROR=$(WERROR)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

demo: build
	bash examples/run_demo.sh $(BUILD) $(DEMO_DIR)

check-format: setup
	bash scripts/check-format

test: WERROR = ON
test: $(FORMAT_CHECK) build sanitize-build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
