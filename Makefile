# Entry points for people and CI; CMake does the building.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all deps test test-linux test-asan test-tsan tsan-build test-windows demo windows bench fuzz soak clean

all: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/install-deps.sh

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300
	@if [ -x scripts/test-wine.sh ]; then scripts/test-wine.sh; fi

# The same tests in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
# Frames that have returned stay poisoned, so that I/O completing into a
# finished call's buffers is caught as well.
test-asan: deps
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DJEX_SANITIZE=ON -DJEX_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS) --timeout 600

# Under ThreadSanitizer: the endurance area (open-print-close cycles, and two
# threads querying while a third prints on one context), and the print
# server's queues and pools (jobs handed between the network side, the disk
# threads and the printers' workers); only those tests are built.
tsan-build: deps
	cmake -S . -B $(BUILD_TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJEX_TSAN=ON -DJEX_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target endurance_test jexprint jexserial server_test

test-tsan: tsan-build
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(BUILD_TSAN) -R '^(Endurance|QueryWhilePrinting|PortRefresh|printer_pool|print_queue)\.' --output-on-failure -j $(JOBS) --timeout 600

demo: all
	@scripts/demo.sh $(BUILD)

windows: deps
	@scripts/build-windows.sh

bench: all
	@scripts/bench.sh $(BUILD)

fuzz: deps
	@scripts/fuzz.sh

# jexsoak, then the endurance cycles under AddressSanitizer and the queries
# while printing under ThreadSanitizer (scripts/soak.sh).
soak: all tsan-build
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DJEX_SANITIZE=ON -DJEX_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS) --target endurance_test
	@scripts/soak.sh $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) build-win build-fuzz
