# The door's everyday commands: make, make test, make demo; and make install,
# make uninstall, make package, make screenshots.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
export DESTDIR

# make test runs every test in three passes, each in a build directory of its
# own and with warnings as errors: the normal build (build/), AddressSanitizer
# with UndefinedBehaviorSanitizer (build-sanitize/) and ThreadSanitizer built
# with clang (build-tsan/). Every pass runs even when an earlier one failed;
# make test then fails, naming the passes that did. make test-normal,
# test-sanitize and test-tsan run one pass.
TEST_PASSES = normal sanitize tsan

.PHONY: all test $(addprefix test-,$(TEST_PASSES)) demo installed install uninstall package screenshots bench clean

all:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS) --target yarnspin yarnspin-local

test:
	@failed=; \
	for pass in $(TEST_PASSES); do \
	  $(MAKE) --no-print-directory test-$$pass || failed="$$failed $$pass"; \
	done; \
	if [ -n "$$failed" ]; then echo "make test: these passes failed:$$failed"; exit 1; fi; \
	echo "make test: all passes passed ($(TEST_PASSES))"

# $(call test_pass,DIR,CMAKE OPTIONS): configure, build and run every test.
define test_pass
	cmake -S . -B $(1) -DYARNSPIN_WERROR=ON $(2)
	cmake --build $(1) -j $(JOBS)
	ctest --test-dir $(1) -j $(JOBS) --output-on-failure
endef

test-normal:
	$(call test_pass,build,-DCMAKE_BUILD_TYPE=RelWithDebInfo)

test-sanitize:
	$(call test_pass,build-sanitize,-DCMAKE_BUILD_TYPE=Debug -DYARNSPIN_SANITIZE=address)

test-tsan:
	$(call test_pass,build-tsan,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DYARNSPIN_SANITIZE=thread)

demo: all
	tools/demo-board demo
	cd demo && ../build/yarnspin-local

# What is installed: the two programs, their manual pages, the sample board
# and the README, under $(DESTDIR)$(PREFIX).
installed: all
	cmake --build build -j $(JOBS) --target sample-board

install: installed
	cmake --install build --prefix "$(PREFIX)"

uninstall:
	cmake -DYARNSPIN_BUILD_DIR=build -DYARNSPIN_PREFIX="$(PREFIX)" -P cmake/uninstall.cmake

# build/yarnspin_VERSION_ARCH.deb
package: installed
	cd build && cpack -G DEB

# Refreshes docs/*.svg from the door's real screens (needs libvterm-dev).
screenshots: all
	cmake --build build -j $(JOBS) --target screenshots

# The benchmark: a Release build in build-bench/, the whole-door figures against
# their floors, then the micro-benchmarks. BENCH_ARGS go to the driver, e.g.
# make bench BENCH_ARGS="--story-mib 100" (see bench/door_bench.cpp).
bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench -j $(JOBS) --target bench_programs
	build-bench/bench/door_bench $(BENCH_ARGS)
	if [ -x build-bench/bench/door_micro_bench ]; then build-bench/bench/door_micro_bench; fi

clean:
	rm -rf build build-sanitize build-tsan build-bench
