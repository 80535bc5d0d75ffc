# SPDX-License-Identifier: MIT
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
# make test then fails, naming the passes that did. A test that lacks a tool
# skips, and its message names the package that brings it back: each pass
# lists its skipped tests, and make test ends with all of them and the
# packages. make test-normal, test-sanitize and test-tsan run one pass.
# Then the Raspberry Pi's architectures, arm64 and armhf, each built with its
# cross compiler in build-ARCH/ and its tests run under qemu-user (make cross):
# each pass runs when its cross compiler and qemu are installed, and make test
# names it as skipped when they are not.
# Each pass is the workflow preset of its name in CMakePresets.json, run with
# JOBS jobs: cmake --workflow --preset normal does what make test-normal does
# but for the list of skipped tests.
TEST_PASSES = normal sanitize tsan
CROSS_ARCHS = arm64 armhf
TEST_DIR_normal = build
TEST_DIR_sanitize = build-sanitize
TEST_DIR_tsan = build-tsan
TEST_DIR_arm64 = build-arm64
TEST_DIR_armhf = build-armhf
# The architectures' triples, as the arm64 and armhf presets name them.
cross_triple_arm64 = aarch64-linux-gnu
cross_triple_armhf = arm-linux-gnueabihf
cross_qemu_arm64 = qemu-aarch64
cross_qemu_armhf = qemu-arm
# $(call cross_ready,ARCH): non-empty when ARCH's cross compiler, qemu and the googletest sources are there.
cross_ready = $(and $(shell command -v $(cross_triple_$(1))-g++),$(shell command -v $(cross_qemu_$(1))),$(wildcard /usr/src/googletest/CMakeLists.txt))
CROSS_PASSES = $(foreach arch,$(CROSS_ARCHS),$(if $(call cross_ready,$(arch)),$(arch)))
CROSS_SKIPPED = $(filter-out $(CROSS_PASSES),$(CROSS_ARCHS))

# make, make install and make package build in build/, or with ARCH=arm64 or
# ARCH=armhf for that architecture in build-ARCH/.
ARCH ?=
BUILD_DIR = $(if $(ARCH),build-$(ARCH),build)
ifneq ($(ARCH),)
ifeq ($(filter $(ARCH),$(CROSS_ARCHS)),)
$(error ARCH is one of $(CROSS_ARCHS), not $(ARCH))
endif
CROSS_OPTIONS = -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake -DYARNSPIN_CROSS_TRIPLE=$(cross_triple_$(ARCH))
endif

.PHONY: all test $(addprefix test-,$(TEST_PASSES) $(CROSS_ARCHS)) cross demo installed install uninstall package screenshots bench clean

all:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CROSS_OPTIONS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target yarnspin yarnspin-local yarnspin-board

test:
	@failed=; \
	for pass in $(TEST_PASSES) $(CROSS_PASSES); do \
	  $(MAKE) --no-print-directory test-$$pass || failed="$$failed $$pass"; \
	done; \
	skipped=$$(cat $(foreach p,$(TEST_PASSES) $(CROSS_PASSES),$(TEST_DIR_$(p))/skipped-tests.txt) 2>/dev/null || true); \
	if [ -n "$$skipped" ]; then \
	  echo "make test: $$(echo "$$skipped" | wc -l) tests were skipped:"; \
	  echo "$$skipped"; \
	  packages=$$(echo "$$skipped" | sed -n 's/.*apt install \([^)]*\)).*/\1/p' | tr ' ' '\n' | sort -u | paste -sd ' ' -); \
	  if [ -n "$$packages" ]; then echo "make test: apt install $$packages brings them back"; fi; \
	fi; \
	for arch in $(CROSS_SKIPPED); do \
	  echo "make test: the $$arch pass is skipped (it needs its cross compiler, qemu-user and the googletest sources: apt install g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user googletest)"; \
	done; \
	if [ -n "$$failed" ]; then echo "make test: these passes failed:$$failed"; exit 1; fi; \
	if [ -n "$$skipped$(CROSS_SKIPPED)" ]; then \
	  echo "make test: all passes passed ($(TEST_PASSES) $(CROSS_PASSES)), but not every test ran (skipped above)"; \
	else \
	  echo "make test: all passes passed ($(TEST_PASSES) $(CROSS_PASSES))"; \
	fi

# $(call test_pass,PASS): the pass's workflow preset (configure, build and run
# every test in the pass's directory, which the test preset logs in
# DIR/ctest-output.log), then the list of the tests it skipped
# (DIR/skipped-tests.txt).
define test_pass
	rm -f $(TEST_DIR_$(1))/skipped-tests.txt
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) CTEST_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset $(1)
	tools/skipped-tests $(1) $(TEST_DIR_$(1))/ctest-output.log \
	  $(TEST_DIR_$(1))/Testing/Temporary/LastTest.log > $(TEST_DIR_$(1))/skipped-tests.txt
	@cat $(TEST_DIR_$(1))/skipped-tests.txt
endef

# make cross ARCH=arm64|armhf: the door and its tests for that architecture in
# build-ARCH/, the tests run under qemu-user (qemu-aarch64 or qemu-arm, called
# directly with -L and the cross libraries).
cross:
	@[ -n "$(ARCH)" ] || { echo "make cross needs ARCH=arm64 or ARCH=armhf"; exit 1; }
	$(call test_pass,$(ARCH))

test-arm64 test-armhf:
	$(MAKE) --no-print-directory cross ARCH=$(@:test-%=%)

$(addprefix test-,$(TEST_PASSES)):
	$(call test_pass,$(@:test-%=%))

demo: all
	tools/demo-board demo
	cd demo && ../build/yarnspin-local

# What is installed: the three programs, their manual pages, the sample board
# and the README, under $(DESTDIR)$(PREFIX).
installed: all
	cmake --build $(BUILD_DIR) -j $(JOBS) --target sample-board

install: installed
	cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

uninstall:
	cmake -DYARNSPIN_BUILD_DIR=$(BUILD_DIR) -DYARNSPIN_PREFIX="$(PREFIX)" -P cmake/uninstall.cmake

# build/yarnspin_VERSION_ARCH.deb, or with ARCH=arm64|armhf that
# architecture's in build-ARCH/.
package: installed
	cd $(BUILD_DIR) && cpack -G DEB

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
	rm -rf build build-sanitize build-tsan build-bench $(addprefix build-,$(CROSS_ARCHS))
