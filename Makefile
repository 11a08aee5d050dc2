# A thin front over CMake; see README.md.
APP_BUILD  := build/app
TEST_BUILD := build/test

FUZZ_BUILD := build/fuzz
FUZZ_SECONDS ?= 60

.PHONY: run test build build-test unit-tests client-tests e2e lint format fuzz

run: build
	scripts/run $(APP_BUILD)/quorvel $(APP_BUILD)/server/quorvel-server

test: build-test lint unit-tests client-tests e2e

build:
	scripts/setup
	cmake -S . -B $(APP_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_TESTS=OFF
	cmake --build $(APP_BUILD)

# Tests build with sanitizers and with the automation switch that lets WebKitWebDriver drive the window.
# Their app talks to a local server of its own port, so tests never meet a server that make run started.
TEST_SERVER := http://127.0.0.1:8797
build-test:
	scripts/setup
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON -DQUORVEL_AUTOMATION=ON \
	  -DQUORVEL_SITE_URL=$(TEST_SERVER) -DQUORVEL_AUTH_URL=$(TEST_SERVER) -DQUORVEL_UPDATE_ENDPOINT=$(TEST_SERVER)/releases.json
	cmake --build $(TEST_BUILD)

unit-tests: build-test
	cd $(TEST_BUILD) && ctest --output-on-failure

client-tests:
	cd client && npx tsc -p . && npx eslint . && npx vitest run

# supabase-js makes a realtime client, which needs the WebSocket that Node 20 keeps behind a flag.
e2e: build-test
	QUORVEL_BINARY=$(abspath $(TEST_BUILD))/quorvel node --experimental-websocket --test --test-concurrency=1 e2e/

lint: build-test
	scripts/lint $(TEST_BUILD)

format:
	clang-format -i $$(git ls-files 'host/*.cpp' 'host/*.h' 'server/*.cpp' 'server/*.h')

# Builds every libFuzzer target with clang and runs each on its corpus for FUZZ_SECONDS.
fuzz:
	scripts/setup
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF
	scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)
