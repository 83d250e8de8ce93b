# Two entry points for a fresh Debian 12 machine:
#   make run    installs what is missing, builds the window program and starts it
#   make test   installs what is missing, builds, and runs every test
# and, for installing the programs:
#   make install     both programs, their manual pages and desktop files under PREFIX
#                    (/usr/local; DESTDIR is honoured); make uninstall removes them again
#   make deb         a Debian package in build-deb/; make deb-check installs it, checks it and
#                    removes it again
# and, for other platforms (the batch command alone):
#   make arm64     for aarch64 in build-arm64/, run under qemu-aarch64
#   make wasm      for WebAssembly in build-wasm/, run under node
#   make keys-arm64, keys-wasm, keys-nofma   the answer keys there, and on x86-64 with the C
#                  library's AVX2 and FMA code paths disabled
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
SUDO = $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# The Debian packages each target installs before it runs: one list a target, each naming only
# what that target uses, installed by $(call install-packages,LIST). A new target adds its own
# list here and calls the helper first thing.
# The libraries and tools that every build of the programs needs.
BUILD_PACKAGES = cmake g++ make pkg-config librandom123-dev libpng-dev
# The window program: Qt, its translations and the SVG plugin that draws the window icon.
# Qt's private headers and xcb let the window ask the window manager for its frame; fontconfig's
# headers let it read the font configuration while it connects to the display.
RUN_PACKAGES = $(BUILD_PACKAGES) qt6-base-dev libgl-dev qt6-translations-l10n libqt6svg6 \
  qt6-base-private-dev libxcb1-dev libfontconfig-dev
# FreeType and the DejaVu Sans file only check the built-in glyphs (test_font) and regenerate
# them (make glyphs); the programs draw without them.
GLYPH_PACKAGES = libfreetype-dev fonts-dejavu-core
# What the test programs use beyond the build: gtest, the Russian locale, the recomputation of
# the answer keys, the completion test and the glyphs' check.
# The window's AT-SPI check needs a session bus, the accessibility bus, pyatspi and a window
# manager (it skips where one is missing); MPFR is the oracle of the ln and exp tests.
SUITE_PACKAGES = libgtest-dev libgmock-dev locales python3 bash-completion $(GLYPH_PACKAGES) \
  dbus-daemon at-spi2-core python3-pyatspi openbox x11-utils libmpfr-dev
# Every test and the benchmarks, the web edition's (emscripten builds its core, chromium runs it)
# among them.
TEST_PACKAGES = $(RUN_PACKAGES) $(SUITE_PACKAGES) libbenchmark-dev emscripten node-acorn nodejs \
  chromium python3-websocket
# The whole suite without the benchmarks under AddressSanitizer; the suite without the window
# under ThreadSanitizer.
SANITIZE_PACKAGES = $(RUN_PACKAGES) $(SUITE_PACKAGES)
TSAN_PACKAGES = $(BUILD_PACKAGES) $(SUITE_PACKAGES)
FUZZ_PACKAGES = $(BUILD_PACKAGES) clang-14 libclang-rt-14-dev
FORMAT_PACKAGES = clang-format
# The package is built with Debian's flags and tools (cpack runs file on what it packs).
DEB_PACKAGES = $(RUN_PACKAGES) dpkg-dev file git
# ... and checked with lintian, the desktop and metainfo validators and man.
DEB_CHECK_PACKAGES = $(DEB_PACKAGES) lintian desktop-file-utils appstream man-db

# Installs the packages of a list that are not installed yet (nothing at all when every one is).
define install-packages
	@missing=$$(for p in $(sort $(1)); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
endef
# The formatting and window tests also run under a Russian locale.
define russian-locale
	@locale -a 2>/dev/null | grep -qi '^ru_RU.utf8$$' || $(SUDO) localedef -i ru_RU -f UTF-8 ru_RU.UTF-8 || true
endef

FUZZ_SECONDS ?= 12
DEB_BUILD ?= $(BUILD)-deb
PREFIX ?= /usr/local
# The installed programs and what is made for them; `make run` builds only the window program.
APP_TARGETS = kvarteon kvarteon-cli kvarteon-docs
# Packages built from one commit are the same bytes: every time stamp in them is the commit's.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
export SOURCE_DATE_EPOCH

# The web edition: the core built for WebAssembly with Debian's emscripten (the batch command's
# WebAssembly configuration below), gathered with the page into one static folder; its tests
# drive Debian's chromium.
WEB_DIR ?= build-web
WEB_TEST_PACKAGES = chromium python3-websocket

.PHONY: deps configure build run test test-ext-software test-ext-full install uninstall install-check \
  deb deb-check sanitize tsan fuzz format format-check glyphs clean

# WERROR=OFF builds with a compiler whose warnings differ from Debian 12's g++.
WERROR ?= ON
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVARTEON_WERROR=$(WERROR)

# The programs alone, without the tests and benchmarks (and so without their packages).
configure:
	$(call install-packages,$(RUN_PACKAGES))
	$(CONFIGURE) -DBUILD_TESTING=OFF -DKVARTEON_BENCH=OFF

# Everything the build and the whole suite use, for the targets that build and test it all.
deps:
	$(call install-packages,$(TEST_PACKAGES))
	$(call russian-locale)

build: deps
	$(CONFIGURE) -DBUILD_TESTING=ON -DKVARTEON_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target kvarteon
	./$(BUILD)/app/qt/kvarteon

# sudo only for a system folder: a DESTDIR is the user's own.
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(APP_TARGETS)
	$(if $(DESTDIR),,$(SUDO)) packaging/install-tree install "$(DESTDIR)" "$(PREFIX)" $(BUILD)

# Removes what the latest `make install` from $(BUILD) installed, and each folder it made.
uninstall:
	$(if $(DESTDIR),,$(SUDO)) packaging/install-tree uninstall "$(DESTDIR)" "$(PREFIX)" $(BUILD)

# make install then make uninstall, staged and (as root) under PREFIX: nothing is left.
install-check: configure
	packaging/check-install $(BUILD) $(PREFIX)

# Built apart from the tests, with Debian's hardening flags, installed under /usr.
deb:
	$(call install-packages,$(DEB_PACKAGES))
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	  CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	  cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DBUILD_TESTING=OFF -DKVARTEON_BENCH=OFF -DKVARTEON_WERROR=$(WERROR)
	cmake --build $(DEB_BUILD) -j $(JOBS)
	rm -f $(DEB_BUILD)/*.deb
	cd $(DEB_BUILD) && cpack -G DEB
	@ls $(DEB_BUILD)/*.deb

# The round trip: lintian, dpkg -i, the installed programs and metadata, dpkg -r, nothing left.
# The installed batch command must print what the tested one in $(BUILD) prints.
deb-check: deb
	$(call install-packages,$(DEB_CHECK_PACKAGES))
	$(SUDO) packaging/check-deb $(DEB_BUILD)/*.deb $(wildcard $(BUILD)/cli/kvarteon-cli)

# Every test, the web edition's in a headless chromium (WebEdition) among them.
test: build web
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The folder in the WebAssembly build tree of the batch command, and the threaded core in one
# of its own (every library is built with threads there).
.PHONY: web web-serve test-web
web:
	$(call install-packages,$(WASM_PACKAGES) python3)
	cmake -S . -B $(WASM_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(CLI_ONLY) -DKVARTEON_WEB_DIR=$(abspath $(WEB_DIR))
	cmake --build $(WASM_BUILD) -j $(JOBS) --target web
	cmake -S . -B $(WASM_BUILD)-threads -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(CLI_ONLY) -DKVARTEON_WEB_THREADS=ON \
	  -DKVARTEON_WEB_DIR=$(abspath $(WEB_DIR))
	cmake --build $(WASM_BUILD)-threads -j $(JOBS) --target web
	@du -sh $(WEB_DIR)

# Serves the folder on http://127.0.0.1:8080/ for trying it (Ctrl-C stops it).
web-serve: web
	python3 app/web/serve.py $(WEB_DIR) 8080

# The web edition's test alone, with what it needs installed.
test-web: web build
	$(call install-packages,$(WEB_TEST_PACKAGES))
	cd $(BUILD) && ctest --output-on-failure -R '^WebEdition$$'

# The whole suite with the software backend of the extended type (the answer keys included),
# then a table of random command lines through both backends' batch commands: the same bytes.
EXT_SOFTWARE_BUILD ?= $(BUILD)-ext-software
test-ext-software: build
	cmake -S . -B $(EXT_SOFTWARE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVARTEON_WERROR=$(WERROR) \
	  -DKVARTEON_EXT=software -DKVARTEON_BENCH=OFF
	cmake --build $(EXT_SOFTWARE_BUILD) -j $(JOBS)
	cd $(EXT_SOFTWARE_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	python3 tests/compare_backends.py $(BUILD)/cli/kvarteon-cli $(EXT_SOFTWARE_BUILD)/cli/kvarteon-cli

# The software extended type against the x87 on 10^8 operands per operation (about a minute
# on six cores; the suite's test_ext runs 10^6).
test-ext-full: build
	KV_EXT_PAIRS=100000000 $(BUILD)/tests/test_ext

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(call install-packages,$(SANITIZE_PACKAGES))
	$(call russian-locale)
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DKVARTEON_SANITIZE=ON -DKVARTEON_BENCH=OFF
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The suite without the window under ThreadSanitizer: the histogram's worker pool and the
# batch command's ticker and cancel threads.
tsan:
	$(call install-packages,$(TSAN_PACKAGES))
	$(call russian-locale)
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVARTEON_WITH_QT=OFF \
	  -DKVARTEON_BENCH=OFF -DKVARTEON_WERROR=$(WERROR) \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
	cmake --build $(BUILD)-tsan -j $(JOBS)
	cd $(BUILD)-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS)

FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')

format:
	clang-format -i $(FORMAT_FILES)

# Fails when any source differs from what .clang-format makes of it.
format-check:
	$(call install-packages,$(FORMAT_PACKAGES))
	clang-format --dry-run --Werror $(FORMAT_FILES)

# A short run of every libFuzzer target on its corpus in tests/fuzz/corpus/<target>.
fuzz:
	$(call install-packages,$(FUZZ_PACKAGES))
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKVARTEON_FUZZ=ON -DKVARTEON_WITH_QT=OFF -DBUILD_TESTING=OFF -DKVARTEON_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_strtoint fuzz_floattostr fuzz_memo_add fuzz_canvas fuzz_cli_args
	@set -e; for t in fuzz_strtoint fuzz_floattostr fuzz_memo_add fuzz_canvas fuzz_cli_args; do \
	  mkdir -p $(BUILD)-fuzz/new-corpus/$$t; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  if ! ASAN_OPTIONS=detect_leaks=1 $(BUILD)-fuzz/tests/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -max_len=512 \
	      -print_final_stats=1 $(BUILD)-fuzz/new-corpus/$$t tests/fuzz/corpus/$$t > $(BUILD)-fuzz/$$t.log 2>&1; then \
	    tail -n 60 $(BUILD)-fuzz/$$t.log; exit 1; \
	  fi; \
	  grep -E '^(stat::number_of_executed_units|Done )' $(BUILD)-fuzz/$$t.log || true; \
	done

# Regenerates panes/glyphs.inc, the canvas font's glyphs, with FreeType from DejaVu Sans.
GLYPH_FONT ?= /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
glyphs:
	$(call install-packages,$(BUILD_PACKAGES) $(GLYPH_PACKAGES))
	cmake -S tools/glyphgen -B $(BUILD)-glyphgen -DGLYPH_FONT=$(GLYPH_FONT)
	cmake --build $(BUILD)-glyphgen --target glyphs

# The batch command on other platforms: no window, no tests, no benchmarks. The answer keys
# run there through the x86-64 test program of $(BUILD).
ARM64_BUILD ?= $(BUILD)-arm64
WASM_BUILD ?= $(BUILD)-wasm
ARM64_PACKAGES = g++-aarch64-linux-gnu qemu-user libpng-dev:arm64 zlib1g-dev:arm64
WASM_PACKAGES = emscripten node-acorn nodejs
QEMU_ARM64 = qemu-aarch64 -L /usr/aarch64-linux-gnu
CLI_ONLY = -DKVARTEON_WITH_QT=OFF -DBUILD_TESTING=OFF -DKVARTEON_BENCH=OFF -DKVARTEON_WERROR=$(WERROR)
KEYS_TEST = $(BUILD)/tests/test_answer_keys --gtest_filter=AnswerKeys.EveryKeyHolds

.PHONY: arm64 wasm keys-runner keys-arm64 keys-wasm keys-nofma

arm64:
	@dpkg --print-foreign-architectures | grep -qx arm64 || { $(SUDO) dpkg --add-architecture arm64 && $(SUDO) apt-get update -qq; }
	$(call install-packages,$(ARM64_PACKAGES))
	cmake -S . -B $(ARM64_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CLI_ONLY)
	cmake --build $(ARM64_BUILD) -j $(JOBS) --target kvarteon-cli

wasm:
	$(call install-packages,$(WASM_PACKAGES))
	cmake -S . -B $(WASM_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(CLI_ONLY)
	cmake --build $(WASM_BUILD) -j $(JOBS) --target kvarteon-cli

keys-runner: deps
	$(CONFIGURE) -DBUILD_TESTING=ON -DKVARTEON_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS) --target test_answer_keys kvarteon-cli

# Then a table of random command lines against the x86-64 command, through a script that
# runs the other platform's command as a program of its own.
keys-arm64: arm64 keys-runner
	KV_CLI=$(ARM64_BUILD)/cli/kvarteon-cli KV_CLI_PREFIX="$(QEMU_ARM64)" $(KEYS_TEST)
	printf '#!/bin/sh\nexec $(QEMU_ARM64) "%s" "$$@"\n' "$(abspath $(ARM64_BUILD))/cli/kvarteon-cli" \
	  > $(ARM64_BUILD)/run-kvarteon-cli && chmod +x $(ARM64_BUILD)/run-kvarteon-cli
	python3 tests/compare_backends.py $(BUILD)/cli/kvarteon-cli $(ARM64_BUILD)/run-kvarteon-cli \
	  --count 200 --jobs $(JOBS)

# keys-wasm first runs the kernel tests built for WebAssembly under node.
keys-wasm: wasm keys-runner
	cmake --build $(WASM_BUILD) -j $(JOBS) --target test_source_wasm
	node $(WASM_BUILD)/tests/wasm/test_source_wasm.js
	KV_CLI=$(WASM_BUILD)/cli/kvarteon-cli.js KV_CLI_PREFIX=node $(KEYS_TEST)
	printf '#!/bin/sh\nexec node "%s" "$$@"\n' "$(abspath $(WASM_BUILD))/cli/kvarteon-cli.js" \
	  > $(WASM_BUILD)/run-kvarteon-cli && chmod +x $(WASM_BUILD)/run-kvarteon-cli
	python3 tests/compare_backends.py $(BUILD)/cli/kvarteon-cli $(WASM_BUILD)/run-kvarteon-cli \
	  --count 200 --jobs $(JOBS)

# The C library then takes its code paths without AVX2 and FMA (its ln and exp among them).
keys-nofma: keys-runner
	GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4 KV_CLI=$(BUILD)/cli/kvarteon-cli $(KEYS_TEST)

clean:
	rm -rf $(BUILD) $(DEB_BUILD) $(ARM64_BUILD) $(WASM_BUILD) $(WASM_BUILD)-threads $(WEB_DIR)
