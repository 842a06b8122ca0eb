# The only entry points: make deps | build | run | test | bench (and update-package for releases' tests)
SHELL := /bin/bash
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
BUILD_DIR ?= build
WINDOWS_DIR ?= build-windows
JOBS ?= $(shell nproc)

# Where the system's Node.js is older than the Page's build tools need (Debian 12 ships 18),
# scripts/node.sh puts one from the npm registry here; every npm and npx step finds it first.
NODE_DIR := $(CURDIR)/$(BUILD_DIR)/tools/node
export PATH := $(NODE_DIR)/node_modules/.bin:$(PATH)

# Three sets of Debian packages. Building and running the Linux program needs the first; the
# tests add the second; the Windows cross build needs the third (and Debian's source packages).
RUN_PACKAGES := build-essential cmake ninja-build pkg-config git ca-certificates curl \
  nlohmann-json3-dev libboost-dev libcurl4-openssl-dev libsecret-1-dev \
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev \
  libx11-dev libxtst-dev libpng-dev \
  libtesseract-dev tesseract-ocr-chi-sim tesseract-ocr-eng fonts-wqy-microhei \
  libsodium-dev libsqlite3-dev libcpp-httplib-dev libpq-dev \
  libatspi2.0-dev dbus gnome-keyring libglib2.0-bin
TEST_PACKAGES := libgtest-dev webkit2gtk-driver python3-gi clang-format postgresql \
  chromium xvfb xauth x11-utils dbus-x11 at-spi2-core
WINDOWS_PACKAGES := build-essential cmake ninja-build pkg-config git ca-certificates curl \
  nlohmann-json3-dev libboost-dev googletest \
  g++-mingw-w64-x86-64-posix wine wine64 autoconf automake libtool dpkg-dev nsis unzip openssl osslsigncode locales tcl

.PHONY: deps deps-test deps-windows build page host windows update-package run test test-host test-page \
  test-e2e test-windows bench clean

# What building and running needs: the first set, Node.js and the npm packages.
deps:
	@./scripts/apt-install.sh $(RUN_PACKAGES)
	@./scripts/node.sh $(NODE_DIR)

# What the tests add: the other two sets.
deps-test: deps
	@./scripts/apt-install.sh --sources $(TEST_PACKAGES) $(WINDOWS_PACKAGES)

deps-windows:
	@./scripts/apt-install.sh --sources $(WINDOWS_PACKAGES)
	@./scripts/node.sh $(NODE_DIR)

page:
	npx vite build --config page/vite.config.ts --logLevel warn

# The tests are built where GoogleTest is installed; a build tree set up before it was is set up
# again, so `make test` after `make run` finds its test programs.
host:
	@if [ ! -f $(BUILD_DIR)/build.ninja ] || \
	  { [ -f /usr/include/gtest/gtest.h ] && ! grep -q '^QV_TESTS:INTERNAL=ON' $(BUILD_DIR)/CMakeCache.txt; }; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; fi
	cmake --build $(BUILD_DIR) -j $(JOBS)

build: page host

# The Windows program, cross-compiled with mingw-w64: $(WINDOWS_DIR)/bin/quvera.exe beside the
# WebView2 loader, and its installer $(WINDOWS_DIR)/quvera-setup.exe. Libraries that must be compiled
# for Windows are built from Debian's source packages into $(WINDOWS_DIR)/deps; the WebView2 SDK
# is the NuGet package file, checked against its pinned hash.
windows: deps-windows
	@$(MAKE) --no-print-directory page
	@./scripts/windows-deps.sh $(WINDOWS_DIR)/deps
	@signer=$(abspath $(BUILD_DIR))/bin/quvera-sign; \
	if [ ! -f $(WINDOWS_DIR)/build.ninja ] || \
	  { [ -x $$signer ] && ! grep -q "^QUVERA_UPDATE_SIGNER:FILEPATH=$$signer$$" $(WINDOWS_DIR)/CMakeCache.txt; }; then \
	  cmake -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/windows-toolchain.cmake -DQV_WINDOWS_DEPS=$(abspath $(WINDOWS_DIR)/deps) \
	    $$([ -x $$signer ] && echo -DQUVERA_UPDATE_SIGNER=$$signer) >/dev/null; fi
	cmake --build $(WINDOWS_DIR) -j $(JOBS)

# A signed update (the next version, signed with a key made for this build tree) and the program
# that trusts that key, in $(BUILD_DIR)/update-test/; the update tests install one over the other.
update-package: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target update-package

run: deps
	@$(MAKE) --no-print-directory build
	@./scripts/run.sh

# A new machine gets its dependencies first, so `make test` is the whole CI run.
test: deps-test
	@$(MAKE) --no-print-directory update-package
	@$(MAKE) --no-print-directory windows
	cmake --build $(WINDOWS_DIR) -j $(JOBS) --target update-package
	@./scripts/test.sh

test-host: build
	@./scripts/test.sh host
test-page:
	@./scripts/test.sh page
test-e2e: update-package
	@./scripts/test.sh e2e
test-windows: update-package
	@$(MAKE) --no-print-directory windows
	cmake --build $(WINDOWS_DIR) -j $(JOBS) --target update-package
	@./scripts/test.sh windows

bench: build
	@./scripts/bench.sh

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_DIR) page/dist
