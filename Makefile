# The README's commands. Both set the machine up first, so they work on a fresh Debian 12.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs in `make fuzz`, and how many run at once.
FUZZ_SECONDS ?= 30
FUZZ_JOBS    ?= 2
JOBS       ?= $(shell nproc)
WERROR     := $(if $(CI),ON,OFF)

.PHONY: all deps deps-demo configure build demo package test test-release test-asan fuzz bench \
  clean

all: build

deps:
	bash scripts/install-deps.sh

# Only what the two programs need: no test, benchmark or fuzzing tools.
deps-demo:
	bash scripts/install-deps.sh demo

# The development builds require the tests: a missing GoogleTest stops them rather than leaving
# the tests out, as a plain configure does.
$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLABELGEN_WERROR=$(WERROR) \
	  -DLABELGEN_TESTS=ON

$(ASAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLABELGEN_SANITIZE=ON \
	  -DLABELGEN_WERROR=$(WERROR) -DLABELGEN_TESTS=ON

build: deps $(BUILD)/CMakeCache.txt
	@# A folder set up without the tests (by the demo, or by a plain configure) gets them now.
	if ! grep -q '^LABELGEN_TESTS:[A-Z]*=ON$$' $(BUILD)/CMakeCache.txt; then \
	  cmake -S . -B $(BUILD) -DLABELGEN_TESTS=ON; fi
	cmake --build $(BUILD) -j $(JOBS)

# The two programs alone. A new build folder is set up without the tests and benchmarks (which
# `make build` adds later); one that has them keeps them.
demo: deps-demo
	test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DLABELGEN_WERROR=$(WERROR) -DLABELGEN_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target labelgen-cli labelgen data_files
	@mkdir -p out
	@# The layout names its images relative to data/, so the build runs there.
	cd data && $(abspath $(BUILD))/labelgen-cli --input sample.txt --layout layout.json \
	  --output $(abspath out)/labels.pdf
	@echo "PDF written: $$(ls -t out/labels_*.pdf | head -n 1)"

# A Debian package of the release build: `apt-get install ./build/package/<name>.deb`.
package: build
	cpack --config $(BUILD)/CPackConfig.cmake -B $(abspath $(BUILD))/package
	@echo "Package written: $$(ls -t $(BUILD)/package/*.deb | head -n 1)"

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test: test-release test-asan

# libFuzzer needs clang: the fuzz targets are a build of their own (fuzz/CMakeLists.txt).
$(FUZZ_BUILD)/CMakeCache.txt: | deps
	CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DLABELGEN_FUZZ=ON

fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

bench: build
	$(BUILD)/bench_build

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) out
