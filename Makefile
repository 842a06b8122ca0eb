# The only entry points: make deps | build | run | test | bench (and update-package for releases' tests)
SHELL := /bin/bash
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

APT_PACKAGES := build-essential cmake ninja-build pkg-config git ca-certificates curl \
  nlohmann-json3-dev libboost-dev libcurl4-openssl-dev libsecret-1-dev \
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libayatana-appindicator3-dev python3-gi \
  libx11-dev libxtst-dev libpng-dev \
  libtesseract-dev tesseract-ocr-chi-sim tesseract-ocr-eng fonts-wqy-microhei \
  libsodium-dev libsqlite3-dev libcpp-httplib-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  chromium xvfb xauth x11-utils dbus dbus-x11 gnome-keyring at-spi2-core \
  g++-mingw-w64-x86-64-posix wine wine64 autoconf automake libtool dpkg-dev nsis
# The Windows build compiles libraries from Debian's source packages: the same archive as the
# machine's own packages, with its source entries.
SRC_LIST := /etc/apt/sources.list.d/quvera-debian-src.sources

.PHONY: deps build page host windows update-package run test test-host test-page test-e2e test-windows bench clean

deps:
	@if [ ! -f $(SRC_LIST) ] && [ ! -f $(SRC_LIST:.sources=.list) ]; then \
	  if [ -f /etc/apt/sources.list.d/debian.sources ]; then f=$(SRC_LIST); else f=$(SRC_LIST:.sources=.list); fi; \
	  ./scripts/apt-source-entries.sh | $(SUDO) tee $$f >/dev/null; \
	  $(SUDO) apt-get update -q; \
	fi
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing: $$missing"; \
	  $(SUDO) apt-get update -q && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi
	@command -v dotnet >/dev/null || { echo "The .NET SDK (dotnet) is required: the Windows build fetches the WebView2 SDK with it"; exit 1; }
	@if ! node -e 'process.exit(+process.versions.node.split(".")[0] >= 20 ? 0 : 1)' 2>/dev/null; then \
	  echo "Node.js 20 or newer is required"; exit 1; fi
	@if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then \
	  npm ci --no-audit --no-fund; fi

page:
	npx vite build --config page/vite.config.ts --logLevel warn

host:
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

build: page host

# The Windows program, cross-compiled with mingw-w64: $(WINDOWS_DIR)/bin/quvera.exe beside the
# WebView2 loader, and its installer $(WINDOWS_DIR)/quvera-setup.exe. Libraries that must be compiled
# for Windows are built from Debian's source packages into $(WINDOWS_DIR)/deps; the WebView2 SDK
# comes from the NuGet registry through the .NET client.
WINDOWS_DIR ?= build-windows
windows: page
	@./scripts/windows-deps.sh $(WINDOWS_DIR)/deps
	@[ -f $(WINDOWS_DIR)/build.ninja ] || cmake -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/windows-toolchain.cmake -DQV_WINDOWS_DEPS=$(abspath $(WINDOWS_DIR)/deps)
	cmake --build $(WINDOWS_DIR) -j $(JOBS)

# A signed update (the next version, signed with a key made for this build tree) and the program
# that trusts that key, in $(BUILD_DIR)/update-test/; the update tests install one over the other.
update-package: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target update-package

run: deps
	@$(MAKE) --no-print-directory build
	@./scripts/run.sh

# A new machine gets its dependencies first, so `make test` is the whole CI run.
test: deps
	@$(MAKE) --no-print-directory update-package
	@$(MAKE) --no-print-directory windows
	@./scripts/test.sh

test-host: build
	@./scripts/test.sh host
test-page:
	@./scripts/test.sh page
test-e2e: update-package
	@./scripts/test.sh e2e
test-windows: windows
	@./scripts/test.sh windows

bench: build
	@./scripts/bench.sh

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_DIR) page/dist
