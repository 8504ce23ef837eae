# Entry points: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
BUILD_TYPE ?= Debug
NINJA := $(shell command -v ninja 2>/dev/null)

.PHONY: all deps web build test test-native test-web test-browser test-e2e check-windows run bench asan clean

all: build

deps:
	@scripts/deps.sh

web: deps
	npm run --silent build:web

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: web $(BUILD)/build.ninja
	cmake --build $(BUILD)

test: build
	@scripts/test-all.sh

test-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j$$(nproc)

test-web: deps
	npx vitest run

test-browser: deps
	node tests/browser/run.mjs
	node tests/browser/history-profiles.mjs

test-e2e: build
	tests/desktop/session.sh node --test --test-concurrency=1 tests/e2e/

check-windows: build
	@scripts/check-windows.sh

run: build
	@scripts/run.sh

bench: build
	@scripts/bench.sh

# Native tests under AddressSanitizer and UBSan, in their own build folder; not
# part of `make test`. Once outside the desktop, once inside it for the tests
# that need a display, keyring or bus. The executable itself: run the e2e suite
# with SORVEL_BINARY=$(ASAN_BUILD)/sorvel (leaks there come from WebKit and
# fontconfig, so pass ASAN_OPTIONS=detect_leaks=0 or read them).
ASAN_BUILD ?= build-asan
SANITIZE := -fsanitize=address,undefined
ASAN_ENV := ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

asan: web
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE) -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)"
	cmake --build $(ASAN_BUILD)
	$(ASAN_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure --no-tests=error -j$$(nproc)
	$(ASAN_ENV) tests/desktop/session.sh $(ASAN_BUILD)/sorvel_tests

clean:
	rm -rf $(BUILD) dist
