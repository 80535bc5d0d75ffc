# The door's everyday commands: make, make test, make demo.
JOBS ?= $(shell nproc)

.PHONY: all test demo clean

all:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS) --target yarnspin yarnspin-local

test: all
	cmake -S . -B build -DYARNSPIN_WERROR=ON
	cmake --build build -j $(JOBS)
	ctest --test-dir build -j $(JOBS) --output-on-failure
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DYARNSPIN_SANITIZE=ON -DYARNSPIN_WERROR=ON
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize -j $(JOBS) --output-on-failure

demo: all
	tools/demo-board demo
	cd demo && ../build/yarnspin-local

clean:
	rm -rf build build-sanitize
