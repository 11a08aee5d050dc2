# A thin front over CMake; see README.md.
# node, npm and npx: the Node.js scripts/setup installs here where the system's is too old comes
# first (scripts/node-env does the same for the scripts).
export PATH := $(CURDIR)/build/node/bin:$(PATH)
APP_BUILD  := build/app
TEST_BUILD := build/test

FUZZ_BUILD := build/fuzz
FUZZ_SECONDS ?= 60

# Releases: the minisign key pair that signs them (a development pair is made here when the folder
# has none), the address their archives are served from, and the version a package is built as.
RELEASE_KEY ?= build/release-key
RELEASE_URL ?= http://127.0.0.1:8787
RELEASE_NOTES ?=
RELEASE_VERSION ?= 1.0.0
PACKAGE_BUILD := build/package
RELEASE_DIR := build/release
DEB_ARCH = $(shell dpkg --print-architecture)
INSTALL_DIR ?= $(HOME)/.local/opt/Quorvel
INSTALL_BIN ?= $(HOME)/.local/bin
# What every install builds: the programs of the application folder and the desktop's icons.
INSTALLED_TARGETS := quorvel quorvel-osascript quorvel-server desktop_icons
PUBKEY = -DQUORVEL_UPDATE_PUBKEY=$$(scripts/release-key $(RELEASE_KEY))
# Warnings are errors in every build made here; a packager's plain build only warns.
WERROR := -DQUORVEL_WERROR=ON

.PHONY: run run-installed test build build-test unit-tests client-tests release-check e2e e2e-release lint format fuzz package install uninstall deb pictures bench bench-server bench-stream

run: build
	scripts/run $(APP_BUILD)/quorvel $(APP_BUILD)/server/quorvel-server

# The installed copy (make install), with the local server offering what `make package` last made.
# Only an installed copy: an update replaces the folder the program runs from.
run-installed: build
	QUORVEL_RELEASES=$(RELEASE_DIR)/releases scripts/run $(INSTALL_DIR)/quorvel $(APP_BUILD)/server/quorvel-server

test: build-test lint unit-tests client-tests release-check e2e

build:
	scripts/setup
	cmake -S . -B $(APP_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_TESTS=OFF $(WERROR) $(PUBKEY)
	cmake --build $(APP_BUILD)

# The application folder and a signed release of it: build/release/Quorvel, build/release/releases.
package:
	scripts/setup
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_TESTS=OFF $(WERROR) \
	  -DQUORVEL_VERSION=$(RELEASE_VERSION) $(PUBKEY)
	cmake --build $(PACKAGE_BUILD) --target $(INSTALLED_TARGETS)
	scripts/package $(PACKAGE_BUILD) $(RELEASE_DIR) $(RELEASE_URL) $(RELEASE_KEY) "$(RELEASE_NOTES)"

# A folder of the program's own, which updates can replace (its .quorvel-install lists what it
# holds), a link to the program where the shell looks for programs, and the menu entry, icons and
# AppStream description under XDG_DATA_HOME. Uninstall removes exactly these (and the start-at-login
# entry), never the user's data.
install: package
	INSTALL_DIR="$(INSTALL_DIR)" INSTALL_BIN="$(INSTALL_BIN)" scripts/user-install install $(RELEASE_DIR)/Quorvel $(PACKAGE_BUILD)

uninstall:
	INSTALL_DIR="$(INSTALL_DIR)" INSTALL_BIN="$(INSTALL_BIN)" scripts/user-install uninstall

# A Debian package of the packager's build below: build/release/quorvel_<version>_<arch>.deb.
deb: release-check
	scripts/deb $(RELEASE_CHECK_BUILD) $(RELEASE_DIR)

# Tests build with sanitizers and with the automation switch that lets WebKitWebDriver drive the window.
# Their app talks to a local server of its own port, so tests never meet a server that make run started.
# Another port (TEST_SERVER_PORT=...) lets two checkouts run their journeys side by side.
TEST_SERVER_PORT ?= 8797
TEST_SERVER := http://127.0.0.1:$(TEST_SERVER_PORT)
export QUORVEL_TEST_SERVER_PORT := $(TEST_SERVER_PORT)
build-test:
	scripts/setup
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON -DQUORVEL_AUTOMATION=ON $(WERROR) \
	  -DQUORVEL_SITE_URL=$(TEST_SERVER) -DQUORVEL_AUTH_URL=$(TEST_SERVER) -DQUORVEL_UPDATE_ENDPOINT=$(TEST_SERVER)/releases.json \
	  $(PUBKEY)
	cmake --build $(TEST_BUILD)

# The release the update journey installs: the same app as the test build, one version later.
E2E_RELEASE_BUILD := build/e2e-next
E2E_RELEASE := build/e2e-release
e2e-release: build-test
	cmake -S . -B $(E2E_RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_VERSION=1.0.1 $(WERROR) \
	  -DQUORVEL_SITE_URL=$(TEST_SERVER) -DQUORVEL_AUTH_URL=$(TEST_SERVER) -DQUORVEL_UPDATE_ENDPOINT=$(TEST_SERVER)/releases.json \
	  $(PUBKEY)
	cmake --build $(E2E_RELEASE_BUILD) --target $(INSTALLED_TARGETS)
	scripts/package $(E2E_RELEASE_BUILD) $(E2E_RELEASE) $(TEST_SERVER) $(RELEASE_KEY) "Faster rewrites."

# A packager's plain Release build (no -Werror) must compile; g++ at -O3 warns where -O2 does not.
# It is laid out as a distribution installs it, with no update endpoint (the package manager
# updates it) and Debian's hardening flags, and `make deb` packages it.
RELEASE_CHECK_BUILD := build/release-check
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
release-check:
	scripts/setup
	cmake -S . -B $(RELEASE_CHECK_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF \
	  -DQUORVEL_VERSION=$(RELEASE_VERSION) -DQUORVEL_UPDATE_ENDPOINT= -DCMAKE_INSTALL_PREFIX=/usr -DQUORVEL_APP_FOLDER=/opt/quorvel \
	  -DCMAKE_C_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" -DCMAKE_MODULE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)"
	cmake --build $(RELEASE_CHECK_BUILD) --target $(INSTALLED_TARGETS)

unit-tests: build-test
	cd $(TEST_BUILD) && ctest --output-on-failure

client-tests:
	cd client && npm run --silent generate && npx tsc -p . && npx eslint . && npx vitest run

# supabase-js makes a realtime client, which needs the WebSocket that Node 20 keeps behind a flag.
# The local server's own suite runs a second time with its data in PostgreSQL (a cluster per file);
# the journeys that use PostgreSQL in any case run once.
STAND_IN_TESTS := $(filter-out e2e/stand-in/shared-database.test.mjs e2e/stand-in/moving-to-postgres.test.mjs,\
  $(wildcard e2e/stand-in/*.test.mjs))
# The installed-app journey runs make install and make uninstall itself (on the package build) and
# reads the package that make deb wrote.
e2e: build-test e2e-release package deb
	QUORVEL_BINARY=$(abspath $(TEST_BUILD))/quorvel QUORVEL_RELEASE=$(abspath $(E2E_RELEASE)) \
	  QUORVEL_DEB=$(abspath $(RELEASE_DIR))/quorvel_$(RELEASE_VERSION)_$(DEB_ARCH).deb node --experimental-websocket --test --test-concurrency=1 e2e/
	QUORVEL_TEST_STORE=postgresql QUORVEL_BINARY=$(abspath $(TEST_BUILD))/quorvel node --experimental-websocket --test --test-concurrency=1 $(STAND_IN_TESTS)

# The walkthrough's pictures in assets/onboarding/, shot from the test build's real screens.
pictures: build-test
	QUORVEL_BINARY=$(abspath $(TEST_BUILD))/quorvel scripts/make-onboarding-pictures

lint: build-test
	scripts/lint $(TEST_BUILD)

format:
	clang-format -i $$(git ls-files 'base/*.cpp' 'base/*.h' 'host/*.cpp' 'host/*.h' 'server/*.cpp' 'server/*.h' \
	  'testing/*.cpp' 'testing/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'bench/*.cpp')

# Builds every libFuzzer target with clang and runs each on its corpus for FUZZ_SECONDS.
fuzz:
	scripts/setup
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF $(WERROR)
	scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The app beside the smallest program of its engine and a Chromium app window; one table, see
# bench/README.md. BENCH_ROUNDS runs (default 10); QUICK=1 is one round with short waits.
# The bridge and capture figures drive an automation build through WebDriver: build/bench-app is
# that build without sanitizers (so the figures are not AddressSanitizer's), made for the test server.
BENCH_BUILD := build/bench
BENCH_APP_BUILD := build/bench-app
BENCH_ROUNDS ?= 10
bench: build
	mkdir -p $(BENCH_BUILD)
	cc -O2 -Wall -Wextra -Werror bench/floor.c $$(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) -o $(BENCH_BUILD)/floor
	c++ -O2 -Wall -Wextra -Werror e2e/fixtures/close_window.cpp $$(pkg-config --cflags --libs x11) -o $(BENCH_BUILD)/close-window
	cmake --build $(APP_BUILD) --target reply_mechanisms_bench asset_handler_bench
	cp $(APP_BUILD)/reply_mechanisms_bench $(BENCH_BUILD)/reply-bench
	mkdir -p $(BENCH_BUILD)/extension
	cp $(APP_BUILD)/generated/libquorvel-page.so $(BENCH_BUILD)/extension/
	cmake -S . -B $(BENCH_APP_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_AUTOMATION=ON $(WERROR) \
	  -DQUORVEL_SITE_URL=$(TEST_SERVER) -DQUORVEL_AUTH_URL=$(TEST_SERVER) -DQUORVEL_UPDATE_ENDPOINT=$(TEST_SERVER)/releases.json
	cmake --build $(BENCH_APP_BUILD) --target quorvel quorvel-server
	c++ -O2 -Wall -Wextra -Werror e2e/fixtures/text_window.cpp $$(pkg-config --cflags --libs gtk+-3.0) -o $(BENCH_APP_BUILD)/quorvel-e2e-text-window
	BENCH_QUICK=$(if $(QUICK),1,0) BENCH_ROUNDS=$(BENCH_ROUNDS) BENCH_APP_BUILD=$(APP_BUILD) BENCH_BUILD=$(BENCH_BUILD) \
	  BENCH_DRIVEN_BUILD=$(BENCH_APP_BUILD) node --experimental-websocket bench/run.mjs

# What the server and the window add to a streamed rewrite, against a stand-in model of the bench's own
# (BENCH_FIRST_TOKEN_MS, 300; BENCH_TOKENS_PER_SECOND, 40) over BENCH_ROUNDS_STREAM rewrites (20), in
# build/bench-app (see bench); the table goes into bench/README.md.
BENCH_ROUNDS_STREAM ?= 20
BENCH_FIRST_TOKEN_MS ?= 300
BENCH_TOKENS_PER_SECOND ?= 40
bench-stream:
	scripts/setup
	cmake -S . -B $(BENCH_APP_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_AUTOMATION=ON $(WERROR) \
	  -DQUORVEL_SITE_URL=$(TEST_SERVER) -DQUORVEL_AUTH_URL=$(TEST_SERVER) -DQUORVEL_UPDATE_ENDPOINT=$(TEST_SERVER)/releases.json
	cmake --build $(BENCH_APP_BUILD) --target quorvel quorvel-server
	BENCH_ROUNDS=$(BENCH_ROUNDS_STREAM) BENCH_FIRST_TOKEN_MS=$(BENCH_FIRST_TOKEN_MS) BENCH_TOKENS_PER_SECOND=$(BENCH_TOKENS_PER_SECOND) QUORVEL_BINARY=$(abspath $(BENCH_APP_BUILD))/quorvel \
	  QUORVEL_SERVER_BINARY=$(abspath $(BENCH_APP_BUILD))/server/quorvel-server node --experimental-websocket bench/stream.mjs

# Rewrites per second and latency of the local server at a fixed concurrency: SQLite, PostgreSQL with
# one server, PostgreSQL with two, taking turns for BENCH_ROUNDS_SERVER rounds (3) of BENCH_SECONDS (10) each;
# the table goes into bench/README.md.
BENCH_SECONDS ?= 10
BENCH_ROUNDS_SERVER ?= 3
bench-server: build
	BENCH_SECONDS=$(BENCH_SECONDS) BENCH_ROUNDS=$(BENCH_ROUNDS_SERVER) QUORVEL_SERVER_BINARY=$(abspath $(APP_BUILD))/server/quorvel-server \
	  node --experimental-websocket bench/server.mjs
