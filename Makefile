# Entry points: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
BUILD_TYPE ?= Debug
NINJA := $(shell command -v ninja 2>/dev/null)

.PHONY: all deps web build test test-native test-web test-browser test-e2e check-windows run bench clean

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

test-browser: build
	node tests/browser/run.mjs

test-e2e: build
	tests/desktop/session.sh node --test --test-concurrency=1 tests/e2e/

check-windows: deps
	@scripts/check-windows.sh

run: build
	@scripts/run.sh

bench: build
	@scripts/bench.sh

clean:
	rm -rf $(BUILD) dist
