# make run: install what is missing, build, start the master on port 8080 (open http://localhost:8080/).
# make test: install what is missing, build with the sanitizers, run every test.
JOBS ?= $(shell nproc)
PORT ?= 8080

.PHONY: deps build run test build-test clean

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLV_TESTS=OFF
	cmake --build build -j $(JOBS) --target olvane

# Route 6: the trace goes to standard error as well as to olv.log, so the
# start-up line and errors show on this terminal.
run: build
	./build/olvane /p $(PORT) /root-dir $(CURDIR) /debugroute 6

build-test: deps
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DOLV_SANITIZE=ON -DOLV_TESTS=ON
	cmake --build build-test -j $(JOBS)

test: build-test
	cd build-test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

clean:
	rm -rf build build-test
