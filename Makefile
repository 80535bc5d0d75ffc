# The door's everyday commands: make, make test, make demo; and make install,
# make uninstall, make package, make screenshots.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
export DESTDIR

.PHONY: all test demo installed install uninstall package screenshots clean

all:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS) --target yarnspin yarnspin-local

test: all
	cmake --build build -j $(JOBS)
	ctest --test-dir build -j $(JOBS) --output-on-failure
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DYARNSPIN_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize -j $(JOBS) --output-on-failure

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

clean:
	rm -rf build build-sanitize
